/*
 * Builds the form for changing one column over many records and passes the user's presses on as
 * signals, writing nothing itself. The constructor fills the column box and joins the controls;
 * after that the owner reads fieldName(), value() and chosenRowsOnly() when previewRequested or
 * changeRequested arrives, and hands the preview text back through setPreview(). Switching rows,
 * column or value clears that text, so a preview never stands beside inputs it was not worked out
 * from.
 */
#include "browser/changerecords.h"

#include "browser/rosterdata.h"
#include "records/fieldrules.h"
#include "ui_changerecords.h"

#include <QPushButton>
#include <QRadioButton>

namespace velmaro::browser {

// `chosen_` is 0 or at least 2: a count of 1 is stored as 0, which leaves the choice of rows out
// and makes the dialog cover every row shown.
ChangeRecordsDialog::ChangeRecordsDialog(RecordKind kind, std::int64_t rows, std::int64_t chosen,
                                         QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ChangeRecordsDialog>()), rows_(rows),
      chosen_(chosen > 1 ? chosen : 0) {
    ui_->setupUi(this);
    if (chosen_ > 0) {
        ui_->changechosen->setText(QStringLiteral("The %L1 rows cho&sen").arg(chosen_));
        ui_->changeshown->setText(rows == 1 ? QStringLiteral("Every &row shown (1)")
                                            : QStringLiteral("Every &row shown (%L1)").arg(rows));
        // Checked before the connection below is made, so the handler does not run here; the
        // showRows() after this block sets the first texts.
        ui_->changechosen->setChecked(true);
        ui_->changechosen->show();
        ui_->changeshown->show();
        connect(ui_->changechosen, &QRadioButton::toggled, this, [this] {
            ui_->previewtext->clear();
            showRows();
        });
    }
    showRows();
    // The table's columns, in its order; it opens on the first one that the screens let a user
    // change (not the id).
    int first = -1;
    for (const Column& column : columnsOf(kind)) {
        if (column.kind != ColumnKind::Field) {
            continue;
        }
        const FieldSpec& field = *column.field;
        // Taken before addItem, so count() is the index this column is about to get: with the id
        // as the first field column, the next one gives 1.
        if (first < 0 && !isRecordId(field)) {
            first = ui_->changecolumn->count();
        }
        // The caption is what the user sees; the name travels as the item's data, which
        // fieldName() returns.
        ui_->changecolumn->addItem(
            QString::fromUtf8(field.caption.data(), qsizetype(field.caption.size())),
            QString::fromUtf8(field.name.data(), qsizetype(field.name.size())));
    }
    ui_->changecolumn->setCurrentIndex(first);
    QPushButton* ok = ui_->changebuttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("C&hange"));
    ok->setObjectName(QStringLiteral("changeapply"));
    // Enter shows the preview; only a press of Change itself writes.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    ui_->changepreview->setDefault(true);
    ui_->changebuttons->button(QDialogButtonBox::Cancel)
        ->setObjectName(QStringLiteral("changecancel"));
    connect(ui_->changepreview, &QPushButton::clicked, this,
            &ChangeRecordsDialog::previewRequested);
    // Joined to the signal and not to accept(), so the dialog stays open after the press and a
    // refused change can be corrected.
    connect(ui_->changebuttons, &QDialogButtonBox::accepted, this,
            &ChangeRecordsDialog::changeRequested);
    connect(ui_->changebuttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The preview goes out of date with the column or the value.
    connect(ui_->changecolumn, &QComboBox::currentIndexChanged, this,
            [this] { ui_->previewtext->clear(); });
    connect(ui_->changevalue, &QLineEdit::textChanged, this, [this] { ui_->previewtext->clear(); });
}

ChangeRecordsDialog::~ChangeRecordsDialog() = default;

// The text for one row can say "shown" without looking at `chosen`, since `chosen_` is never 1.
void ChangeRecordsDialog::showRows() {
    const bool chosen = chosenRowsOnly();
    const std::int64_t rows = chosen ? chosen_ : rows_;
    setWindowTitle(rows == 1 ? QStringLiteral("Change 1 Record")
                             : QStringLiteral("Change %L1 Records").arg(rows));
    ui_->changeintro->setText(
        (rows == 1 ? QStringLiteral("The one row shown gets")
         : chosen  ? QStringLiteral("Every one of the %L1 rows chosen gets").arg(rows)
                   : QStringLiteral("Every one of the %L1 rows shown gets").arg(rows)) +
        QStringLiteral(" the value in the column chosen, all or none, as one change of the "
                       "history. For a number, +N or -N adds or takes away N."));
}

bool ChangeRecordsDialog::chosenRowsOnly() const {
    // The count is tested first, so the button's state in the form has no say when no choice was
    // offered.
    return chosen_ > 0 && ui_->changechosen->isChecked();
}

QRadioButton* ChangeRecordsDialog::chosenRowsButton() const {
    return ui_->changechosen;
}

QRadioButton* ChangeRecordsDialog::shownRowsButton() const {
    return ui_->changeshown;
}

QString ChangeRecordsDialog::fieldName() const {
    return ui_->changecolumn->currentData().toString();
}

QString ChangeRecordsDialog::value() const {
    return ui_->changevalue->text();
}

void ChangeRecordsDialog::setPreview(const QString& text) {
    ui_->previewtext->setPlainText(text);
}

QComboBox* ChangeRecordsDialog::column() const {
    return ui_->changecolumn;
}

QLineEdit* ChangeRecordsDialog::valueBox() const {
    return ui_->changevalue;
}

QPushButton* ChangeRecordsDialog::previewButton() const {
    return ui_->changepreview;
}

QPlainTextEdit* ChangeRecordsDialog::previewText() const {
    return ui_->previewtext;
}

} // namespace velmaro::browser
