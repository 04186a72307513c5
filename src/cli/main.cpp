// velmaro-cli: export, import, show, set, find and compare records of the game's data files
// from the command line, with the same field rules and the same write route as the editor's
// screens. This file reads the tool's own options and hands the rest to the command (each in a
// file of its own, see cli/command.h).

#include "cli/command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::cli {
namespace {

constexpr const char* kToolHelp = R"(Usage: velmaro-cli [--dir DIR] COMMAND ...

Reads and changes the player file players.db1 and the team file tmdata.db1 of
Velmaro 2 with the same rules as the editor's screens.

Commands:
  export players|teams [--format csv|json] [--output FILE] [--bom]
  import players|teams FILE [--dry-run]
  show   players|teams N [--format text|json]
  set    players|teams N FIELD=VALUE ...
  set    players|teams --where CONDITION ... FIELD=VALUE ... [--dry-run]
  find   players|teams TEXT
  find   players|teams --number N
  diff   OTHER_DIR players|teams [--output FILE]
  history [--limit N]
  undo [ID] [--force]

Options:
  --dir DIR   the directory holding players.db1 and tmdata.db1; without it, the
              directory the editor remembers (~/.config/re2vada.ini; on
              Windows C:\re2vada.ini, or %APPDATA%\velmaro-editor\re2vada.ini)
  --help      this text; COMMAND --help tells more about a command

Exit status: 0 done, 1 refused (a bad value, a missing or unreadable file, a
failure to read or write; one message per problem on standard error), 2 wrong
usage.
)";

} // namespace

int run(int argc, char** argv) {
    std::optional<std::string> dir;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return help(kToolHelp);
        }
        if (arg == "--dir") {
            if (i + 1 >= argc) {
                return usage("the option --dir needs a directory.");
            }
            dir = argv[++i];
        } else if (arg.starts_with("--dir=")) {
            dir = std::string(arg.substr(6));
        } else if (arg.starts_with("-")) {
            return usage("unknown option " + std::string(arg) + ".");
        } else {
            break;
        }
        if (dir->empty()) {
            return usage("the option --dir needs a directory.");
        }
    }
    if (i >= argc) {
        return usage("a command is missing.");
    }
    const std::string command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    static const Command* const kCommands[] = {
        &kExportCommand, &kImportCommand, &kShowCommand,    &kSetCommand,
        &kFindCommand,   &kDiffCommand,   &kHistoryCommand, &kUndoCommand,
    };
    for (const Command* known : kCommands) {
        if (command == known->name) {
            return runCommand(*known, args, dir);
        }
    }
    if (command == "help") {
        return help(kToolHelp);
    }
    return usage("unknown command \"" + command + "\".");
}

} // namespace velmaro::cli

int main(int argc, char** argv) {
    // The arguments in UTF-8 and binary standard streams, whatever the system's code page.
    return velmaro::platform::runMain(argc, argv, velmaro::cli::run);
}
