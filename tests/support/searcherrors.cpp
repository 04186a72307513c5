/*
 * Walks the application's top-level windows and picks those whose object name is kSearchErrorName.
 * Counting and looking up want a visible window, while closing takes hidden ones too.
 */
#include "support/searcherrors.h"

#include "editor/searcherror.h"

#include <QApplication>
#include <QWidget>

namespace velmaro::testing {

namespace {

bool isSearchError(const QWidget* window) {
    return window->objectName() == QLatin1String(kSearchErrorName);
}

} // namespace

int searchErrors() {
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        shown += isSearchError(window) && window->isVisible();
    }
    return shown;
}

QWidget* shownSearchError() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (isSearchError(window) && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void closeSearchErrors() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (isSearchError(window)) {
            window->close();
        }
    }
    // Delivers deletions that close() may have posted, without waiting for an event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace velmaro::testing
