#pragma once

namespace velmaro {

// The dialog's objectName, by which it can be found among the top-level windows.
inline constexpr const char* kSearchErrorName = "SearchError";

// The one search-error dialog ("Your search has not been found"): shown without waiting; showing
// it while it is shown leaves the one dialog on the screen.
void showSearchError();

} // namespace velmaro
