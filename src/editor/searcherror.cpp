#include "editor/searcherror.h"

#include "ui_searcherror.h"

#include "ui/keys.h"

#include <QPointer>

namespace velmaro {

namespace {

class SearchError : public QWidget {
public:
    SearchError() {
        setAttribute(Qt::WA_DeleteOnClose);
        ui_.setupUi(this);
        keys::pressButtonsOnEnter(this);
        keys::closeOnEscape(this);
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

void showSearchError() {
    static QPointer<SearchError> dialog;
    if (!dialog) {
        dialog = new SearchError;
    }
    dialog->show();
    dialog->raise();
}

} // namespace velmaro
