#pragma once

#include "records/fieldrules.h"
#include "records/records.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

class QWidget;
class QLineEdit;
class QCheckBox;

namespace velmaro {

// Binds each shown field of a record kind to the control of the same name on a screen and moves
// texts between the controls and the field rules (records/fieldrules.h), which alone decide what
// a field shows and which bytes a text becomes.
class FieldBindings {
public:
    // Finds the control of every field among the descendants of `screen`.
    FieldBindings(QWidget* screen, std::span<const FieldSpec> fields);

    // Fills every control from the record's bytes and remembers what each control then shows.
    void display(std::span<const std::uint8_t> record);

    // The fields whose controls no longer show what the last display put there, with the texts
    // they show now (a user's edit, a preset); every other field keeps its bytes on a save.
    std::vector<FieldChange> changes() const;

    // Takes what every control shows now as what the record shows (after a save wrote them).
    void rememberShown();

    // The control of a field.
    QWidget* controlOf(const FieldSpec* field) const;

private:
    struct Binding {
        const FieldSpec* field = nullptr;
        QLineEdit* edit = nullptr;
        QCheckBox* check = nullptr;
        int designMaxLength = 0;
        QString shownText;
        int shownState = 0;
    };
    std::vector<Binding> bindings_;
};

} // namespace velmaro
