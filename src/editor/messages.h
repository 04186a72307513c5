#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmaro {

// Tells the user something went wrong (a warning box over `parent`). Tests replace the box with
// a handler that records the text.
void showWarning(QWidget* parent, const QString& text);

using WarningHandler = std::function<void(QWidget* parent, const QString& text)>;
void setWarningHandler(WarningHandler handler);

// The one search-error dialog ("Your search has not been found"): shown without waiting; showing
// it while it is shown leaves the one dialog on the screen.
void showSearchError();

} // namespace velmaro
