/*
 * Shows a single search-error window that deletes itself when closed and is built again on the
 * next request.
 */
#include "editor/searcherror.h"

#include "ui_searcherror.h"

#include "ui/keys.h"

#include <QPointer>

#include <memory>

namespace velmaro {

namespace {

class SearchError : public QWidget {
public:
    SearchError() : ui_(std::make_unique<Ui::SearchError>()) {
        setAttribute(Qt::WA_DeleteOnClose);
        ui_->setupUi(this);
        // Set after setupUi, so that this name is the one that stays.
        setObjectName(QString::fromLatin1(kSearchErrorName));
        keys::pressButtonsOnEnter(this);
        keys::closeOnEscape(this);
        connect(ui_->Command1, &QPushButton::clicked, this, &SearchError::Command1_Click);
    }

private:
    void Command1_Click() {
        hide();
        close();
    }

    std::unique_ptr<Ui::SearchError> ui_;
};

} // namespace

void showSearchError() {
    // Turns null once the closed widget is deleted, so no call reaches a dead window.
    static QPointer<SearchError> dialog;
    if (!dialog) {
        dialog = new SearchError;
    }
    dialog->show();
    dialog->raise();
}

} // namespace velmaro
