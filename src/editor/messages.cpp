/*
 * Shows warnings, or passes them to an installed handler instead of opening a box, and keeps at
 * most one search-error window alive.
 */
#include "messages.h"

#include "ui_searcherror.h"

#include <QMessageBox>
#include <QPointer>

namespace velmaro {

namespace {

// A function-local static exists from its first use, so no other file's start-up order matters.
WarningHandler& warningHandler() {
    static WarningHandler handler;
    return handler;
}

class SearchError : public QWidget {
public:
    SearchError() {
        setAttribute(Qt::WA_DeleteOnClose);
        ui_.setupUi(this);
        connect(ui_.Command1, &QPushButton::clicked, this, &SearchError::Command1_Click);
    }

private:
    void Command1_Click() {
        hide();
        close();
    }

    Ui::SearchError ui_;
};

} // namespace

void showWarning(QWidget* parent, const QString& text) {
    if (warningHandler()) {
        warningHandler()(parent, text);
        return;
    }
    QMessageBox::warning(parent, QStringLiteral("Velmaro 2e Editor"), text);
}

void setWarningHandler(WarningHandler handler) {
    warningHandler() = std::move(handler);
}

void showSearchError() {
    // Closing deletes the widget and QPointer then reads as null, so the next call builds a new
    // one.
    static QPointer<SearchError> dialog;
    if (!dialog) {
        dialog = new SearchError;
    }
    dialog->show();
    dialog->raise();
}

} // namespace velmaro
