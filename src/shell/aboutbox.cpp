/*
 * Fills a dialog window from its generated form and closes it on a button click.
 */
#include "shell/aboutbox.h"
#include "ui_aboutbox.h"

#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/keys.h"

namespace velmaro {

AboutBox::AboutBox(QWidget* parent)
    : QWidget(parent, Qt::Dialog), ui_(std::make_unique<Ui::AboutBox>()) {
    ui_->setupUi(this);
    // Closing deletes the object, so create it with new, never on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    ui_->Image1->setPixmap(artwork::footballPicture());
    fonts::fitTexts(this);
    keys::pressButtonsOnEnter(this);
    keys::closeOnEscape(this);
    connect(ui_->Command1, &QPushButton::clicked, this, &AboutBox::Command1_Click);
    ui_->Command1->setFocus();
}

// Defaulted here, where Ui::AboutBox is complete; unique_ptr can't delete the header's
// forward-declared type.
AboutBox::~AboutBox() = default;

void AboutBox::Command1_Click() {
    close();
}

} // namespace velmaro
