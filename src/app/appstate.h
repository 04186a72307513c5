#pragma once

#include "records/journal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmaro {

// The state shared by the main window and the two editors for as long as the program runs. One
// object, owned by the application and handed to every window that needs it.
struct AppState {
    // Where the settings file lives (chosen once at start).
    std::string settingsPath;

    // The full path of the open editor's data file, and the edit mode ("player" or "team").
    std::string dataPath;
    std::string editMode;

    std::int32_t currentPlayer = 0;
    std::int32_t currentTeam = 0;
    // Hold a current number while a command visits other records.
    std::int32_t savedPlayer = 0;
    std::int32_t savedTeam = 0;

    // 1 while a search runs; cleared by every display and by a search that reaches the end.
    std::int16_t searching = 0;
    // "yes" after a text search found a record: the next text search of either editor starts one
    // record further on. Empty when the program starts.
    std::string findNextMarker;

    // Where the change histories of the data files are kept, and how many changes each keeps.
    HistoryOptions history;
    // Whether changes go into the history. Always true in the program; a test that looks at how
    // the data file's own failures are met may turn it off, so that the history's writes (which
    // fail the same way and come first) do not hide them.
    bool keepHistory = true;

    // A directory chosen in the path dialog while no main window was open; the next main window
    // shows it in its path box (the file system's bytes of the path).
    std::optional<std::string> chosenDirectory;
};

} // namespace velmaro
