#include "shell/aboutbox.h"
#include "ui_aboutbox.h"

#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/keys.h"

namespace velmaro {

AboutBox::AboutBox(QWidget* parent) : QWidget(parent, Qt::Dialog), m_ui(new Ui::AboutBox) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->Image1->setPixmap(artwork::footballPicture());
    fonts::fitTexts(this);
    keys::pressButtonsOnEnter(this);
    keys::closeOnEscape(this);
    connect(m_ui->Command1, &QPushButton::clicked, this, &AboutBox::Command1_Click);
    m_ui->Command1->setFocus();
}

AboutBox::~AboutBox() = default;

void AboutBox::Command1_Click() {
    close();
}

} // namespace velmaro
