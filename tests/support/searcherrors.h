#pragma once

// The search-error windows ("Your search has not been found"), found among the top-level windows
// by their objectName.

class QWidget;

namespace velmaro::testing {

// How many are on the screen.
int searchErrors();

// The one on the screen, or null.
QWidget* shownSearchError();

// Closes every one and lets its deletion happen, so that one test's windows stay out of the next.
void closeSearchErrors();

} // namespace velmaro::testing
