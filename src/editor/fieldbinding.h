#pragma once

#include "records/records.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

class QWidget;
class QLineEdit;
class QCheckBox;

namespace velmaro {

// Binds each shown field of a record kind to the control of the same name on a screen. Display
// and save both walk the one table.
class FieldBindings {
public:
    // Finds the control of every field among the descendants of `screen`.
    FieldBindings(QWidget* screen, std::span<const FieldSpec> fields);

    // Fills every control from the record's bytes.
    void display(const std::uint8_t* record);

    // Why a control's content can not be stored.
    struct Refusal {
        QWidget* control = nullptr;
        QString message;
    };

    // Writes every field into `record` from its control, in table order, and stops at the first
    // control whose content can not be stored. `record` holds the stored record on entry: bytes of
    // no field keep their value, and a four-byte number whose box still shows the composition of
    // its stored bytes keeps those bytes.
    bool collect(std::uint8_t* record, Refusal& refusal) const;

private:
    struct Binding {
        const FieldSpec* field;
        QLineEdit* edit = nullptr;
        QCheckBox* check = nullptr;
        int designMaxLength = 0;
    };
    std::vector<Binding> bindings_;
};

} // namespace velmaro
