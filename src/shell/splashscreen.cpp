#include "shell/splashscreen.h"
#include "ui_splashscreen.h"

#include "app/appstate.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "shell/shell.h"

namespace velmaro {

SplashScreen::SplashScreen(Shell& shell, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::SplashScreen), shell_(shell) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The back colour is the desktop's colour behind document windows (as in QMdiArea).
    QPalette back = palette();
    back.setColor(QPalette::Window, back.color(QPalette::Dark));
    setPalette(back);
    m_ui->Image1->setPixmap(artwork::splashPicture());
    fonts::setPointSize(m_ui->Command1, 20.25);
    connect(m_ui->Command1, &QPushButton::clicked, this, &SplashScreen::Command1_Click);
    m_ui->Command1->setFocus();
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::Command1_Click() {
    if (Status status = shell_.state().file.closeAllFiles(); !status) {
        messages::warning(this, QString::fromStdString(status.message()));
    }
    // The main window is shown before the splash screen closes, so the program never has no
    // window in between.
    shell_.showMainWindow();
    close();
}

} // namespace velmaro
