#pragma once

#include "records/layout.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace Ui {
class ChangeRecordsDialog;
}

namespace velmaro::browser {

// "Change N Records...": one column of every row shown, or of the rows chosen, gets a value (or,
// for a number, a value added or taken away). The dialog only asks: the window works out the
// preview and writes the change when OK is pressed (changeRequested), and closes the dialog once
// it is written.
class ChangeRecordsDialog : public QDialog {
    Q_OBJECT
public:
    // `rows`: how many rows are shown; `chosen`: how many of them hold cells chosen (when more
    // than one, the dialog offers them and every row shown, the rows chosen first).
    ChangeRecordsDialog(RecordKind kind, std::int64_t rows, std::int64_t chosen = 0,
                        QWidget* parent = nullptr);
    ~ChangeRecordsDialog() override;

    // The field chosen (its control name) and the value typed.
    QString fieldName() const;
    QString value() const;
    // Whether the change covers only the rows chosen.
    bool chosenRowsOnly() const;
    void setPreview(const QString& text);

    QComboBox* column() const;
    QLineEdit* valueBox() const;
    QPushButton* previewButton() const;
    QPlainTextEdit* previewText() const;
    QRadioButton* chosenRowsButton() const;
    QRadioButton* shownRowsButton() const;

signals:
    void previewRequested();
    void changeRequested();

private:
    // The title and the text above the controls, for the rows the change covers.
    void showRows();

    std::unique_ptr<Ui::ChangeRecordsDialog> ui_;
    std::int64_t rows_;
    std::int64_t chosen_;
};

} // namespace velmaro::browser
