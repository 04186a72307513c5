#pragma once

#include "records/layout.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class ChangeRecordsDialog;
}

namespace velmaro::browser {

// "Change N Records...": one column of every row shown gets a value (or, for a number, a value
// added or taken away). The dialog only asks: the window works out the preview and writes the
// change when OK is pressed (changeRequested), and closes the dialog once it is written.
class ChangeRecordsDialog : public QDialog {
    Q_OBJECT
public:
    // `rows`: how many rows the change covers.
    ChangeRecordsDialog(RecordKind kind, std::int64_t rows, QWidget* parent = nullptr);
    ~ChangeRecordsDialog() override;

    // The field chosen (its control name) and the value typed.
    QString fieldName() const;
    QString value() const;
    void setPreview(const QString& text);

    QComboBox* column() const;
    QLineEdit* valueBox() const;
    QPushButton* previewButton() const;
    QPlainTextEdit* previewText() const;

signals:
    void previewRequested();
    void changeRequested();

private:
    std::unique_ptr<Ui::ChangeRecordsDialog> ui_;
};

} // namespace velmaro::browser
