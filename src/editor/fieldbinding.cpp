#include "editor/fieldbinding.h"

#include "records/numbers.h"
#include "editor/recordtext.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmaro {

namespace {

QString quoted(const QString& text) {
    return QStringLiteral("\"") + text + QStringLiteral("\"");
}

QString caption(const FieldSpec& field) {
    return QString::fromUtf8(field.caption.data(), qsizetype(field.caption.size()));
}

FourBytes fourBytesAt(const std::uint8_t* record, const FieldSpec& field) {
    FourBytes digits;
    std::memcpy(digits.data(), record + field.offset, digits.size());
    return digits;
}

QString composedText(const std::uint8_t* record, const FieldSpec& field) {
    return QString::number(composeFourBytes(fourBytesAt(record, field)));
}

// Shows `text` whole, even where it is longer than the box's designed maximum (a skill of 120 in
// a two-character box), so that an unchanged save writes the same value back.
void showText(QLineEdit* edit, int designMaxLength, const QString& text) {
    edit->setMaxLength(std::max(designMaxLength, int(text.size())));
    edit->setText(text);
    edit->setCursorPosition(0);
}

} // namespace

FieldBindings::FieldBindings(QWidget* screen, std::span<const FieldSpec> fields) {
    for (const FieldSpec& field : fields) {
        const QString name = QString::fromUtf8(field.name.data(), qsizetype(field.name.size()));
        Binding binding{&field};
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

void FieldBindings::display(const std::uint8_t* record) {
    for (const Binding& b : bindings_) {
        const FieldSpec& f = *b.field;
        const std::uint8_t* bytes = record + f.offset;
        switch (f.kind) {
        case FieldKind::Text:
            showText(b.edit, b.designMaxLength,
                     textFromRecordBytes(textOf(std::span<const std::uint8_t>(bytes, f.width))));
            break;
        case FieldKind::ByteNumber:
            showText(b.edit, b.designMaxLength, QString::number(bytes[0]));
            break;
        case FieldKind::FourByte:
            showText(b.edit, b.designMaxLength, composedText(record, f));
            break;
        case FieldKind::PositionFlag:
            b.check->setChecked(bytes[0] == 2);
            break;
        case FieldKind::FlagByte:
            b.check->setCheckState(bytes[0] == 0   ? Qt::Unchecked
                                   : bytes[0] == 1 ? Qt::Checked
                                                   : Qt::PartiallyChecked);
            break;
        }
    }
}

bool FieldBindings::collect(std::uint8_t* record, Refusal& refusal) const {
    for (const Binding& b : bindings_) {
        const FieldSpec& f = *b.field;
        std::uint8_t* bytes = record + f.offset;
        const QString text = b.edit ? b.edit->text() : QString();
        const auto refuse = [&](const QString& why) {
            refusal.control = b.edit ? static_cast<QWidget*>(b.edit) : b.check;
            refusal.message =
                caption(f) + QStringLiteral(": ") + why + QStringLiteral(" Nothing was saved.");
            return false;
        };
        switch (f.kind) {
        case FieldKind::Text: {
            QString rejected;
            const auto encoded = recordBytesFromText(text, &rejected);
            if (!encoded) {
                return refuse(quoted(text) + QStringLiteral(" holds the character ") +
                              quoted(rejected) +
                              QStringLiteral(", which the game's files can not store."));
            }
            setText(std::span<std::uint8_t>(bytes, f.width), *encoded);
            break;
        }
        case FieldKind::ByteNumber: {
            const auto value = readNumberText(text.toStdString());
            if (!value || *value < 0 || *value > 255) {
                return refuse(quoted(text) +
                              QStringLiteral(" is not a whole number from 0 to 255."));
            }
            bytes[0] = std::uint8_t(*value);
            break;
        }
        case FieldKind::FourByte: {
            if (text == composedText(record, f)) {
                break; // unchanged: the stored bytes stay as they are
            }
            const auto value = readNumberText(text.toStdString());
            const auto digits = value ? splitFourBytes(*value) : std::nullopt;
            if (!digits) {
                return refuse(quoted(text) +
                              QStringLiteral(" can not be stored: it must be a whole number from 0 "
                                             "to 2147483647 whose remainder after division by "
                                             "268435456 is below 4194304."));
            }
            std::memcpy(bytes, digits->data(), digits->size());
            break;
        }
        case FieldKind::PositionFlag:
            bytes[0] = b.check->isChecked() ? 2 : 0;
            break;
        case FieldKind::FlagByte:
            bytes[0] = b.check->checkState() == Qt::Checked ? 1 : 0;
            break;
        }
    }
    return true;
}

} // namespace velmaro
