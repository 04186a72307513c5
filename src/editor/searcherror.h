#pragma once

namespace velmaro {

// The one search-error dialog ("Your search has not been found"): shown without waiting; showing
// it while it is shown leaves the one dialog on the screen.
void showSearchError();

} // namespace velmaro
