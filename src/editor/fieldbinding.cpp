/*
 * Ties each field of a record to the form control that bears the field's name, and reports which
 * ones the user has edited. Construction looks the controls up once; display() then fills them and
 * keeps what each one showed as a baseline. changes() compares the controls with that baseline,
 * and rememberShown() moves the baseline to their present content without touching any record.
 */
#include "editor/fieldbinding.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>
#include <stdexcept>

namespace velmaro {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Shows `text` whole, even where it is longer than the box's designed maximum (a skill of 120 in
// a two-character box), so that an unchanged save writes the same value back.
void showText(QLineEdit* edit, int designMaxLength, const QString& text) {
    // The limit must be raised before the text is set, since QLineEdit cuts text to its maximum
    // length. With a design maximum of 2, "120" raises it to 3 and a following "85" brings it back
    // to 2.
    edit->setMaxLength(std::max(designMaxLength, int(text.size())));
    edit->setText(text);
    edit->setCursorPosition(0);
}

Qt::CheckState stateOf(const std::string& text) {
    // Any text but "1" or "0" shows grey; left alone, it is not among the changes.
    return text == "1" ? Qt::Checked : text == "0" ? Qt::Unchecked : Qt::PartiallyChecked;
}

std::string textOfState(Qt::CheckState state) {
    // A box made grey by a command is saved clear, as every state but ticked is.
    return state == Qt::Checked ? "1" : "0";
}

} // namespace

FieldBindings::FieldBindings(QWidget* screen, std::span<const FieldSpec> fields) {
    for (const FieldSpec& field : fields) {
        const QString name = QString::fromUtf8(field.name.data(), qsizetype(field.name.size()));
        Binding binding;
        // Keeps the address of the caller's element, so the field table must outlive the bindings.
        binding.field = &field;
        if (field.kind == FieldKind::PositionFlag || field.kind == FieldKind::FlagByte) {
            binding.check = screen->findChild<QCheckBox*>(name);
        } else {
            binding.edit = screen->findChild<QLineEdit*>(name);
            if (binding.edit) {
                binding.designMaxLength = binding.edit->maxLength();
            }
        }
        if (!binding.edit && !binding.check) {
            throw std::logic_error("the screen has no control named " + name.toStdString());
        }
        bindings_.push_back(binding);
    }
}

void FieldBindings::display(std::span<const std::uint8_t> record) {
    for (Binding& b : bindings_) {
        const std::string text = fieldText(*b.field, record);
        if (b.edit) {
            showText(b.edit, b.designMaxLength, fromUtf8(text));
            // Read back from the box, so that changes() compares like with like.
            b.shownText = b.edit->text();
        } else {
            b.check->setCheckState(stateOf(text));
            b.shownState = b.check->checkState();
        }
    }
}

std::vector<FieldChange> FieldBindings::changes() const {
    std::vector<FieldChange> changed;
    for (const Binding& b : bindings_) {
        if (b.edit && b.edit->text() != b.shownText) {
            const QByteArray text = b.edit->text().toUtf8();
            changed.push_back({b.field, std::string(text.constData(), std::size_t(text.size()))});
        } else if (b.check && b.check->checkState() != b.shownState) {
            changed.push_back({b.field, textOfState(b.check->checkState())});
        }
    }
    return changed;
}

void FieldBindings::rememberShown() {
    for (Binding& b : bindings_) {
        if (b.edit) {
            b.shownText = b.edit->text();
        } else {
            b.shownState = b.check->checkState();
        }
    }
}

QWidget* FieldBindings::controlOf(const FieldSpec* field) const {
    for (const Binding& b : bindings_) {
        // Matches by address: an equal copy of a field finds nothing and yields null.
        if (b.field == field) {
            return b.edit ? static_cast<QWidget*>(b.edit) : b.check;
        }
    }
    return nullptr;
}

} // namespace velmaro
