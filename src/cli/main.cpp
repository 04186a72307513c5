// velmaro-cli: export, import, show, set, find and compare records of the game's data files
// from the command line, with the same field rules and the same write route as the editor's
// screens. This file reads the tool's own options and hands the rest to the command (each in a
// file of its own, see cli/command.h).

#include "cli/command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::cli {
namespace {

constexpr const char* kToolHelp = R"(Usage: velmaro-cli [--dir DIR] [--quiet] COMMAND ...

Reads and changes the player file players.db1 and the team file tmdata.db1 of
Velmaro 2 with the same rules as the editor's screens.

Commands:
  export players|teams [--format csv|json] [--output FILE] [--separator SEP] [--encoding E] [--bom] [--keep-text] [--plain]
  import players|teams FILE [--dry-run] [--encoding E] [--separator SEP] [--force]
  show   players|teams N [--format text|json] [--at ID | --before ID]
  set    players|teams N FIELD=VALUE ...
  set    players|teams --where CONDITION ... FIELD=VALUE ... [--dry-run]
  find   players|teams TEXT
  find   players|teams --number N
  diff   OTHER_DIR players|teams [--output FILE]
  history [--limit N]
  log    players|teams N [--limit K] [--field NAME] [--format text|json]
  mark   NAME
  undo [ID] [--force]
  check  [players|teams] [--format text|csv|json] [--rule NAME] [--season YEAR]
  check  [players|teams] --list-rules
  check  --fix RULE [--season YEAR] [--dry-run]

Options (before or after the command):
  --dir DIR   the directory holding players.db1 and tmdata.db1; without it, the
              directory the editor remembers ({SETTINGS})
  --quiet     no progress line: a command that runs longer than about a second
              shows one on standard error when that is a terminal (never in a
              file or a pipe)
  --help      this text; COMMAND --help tells more about a command
  --version   the version of the tool
{WINDOWSHELP}
Field names (caps, Ability, firstname, ...) may be written in any letter case.

Exit status: 0 done, 1 refused (a bad value, a missing or unreadable file, a
failure to read or write; one message per problem on standard error), 2 wrong
usage. check: 0 nothing found, 1 findings, 2 wrong usage, 3 a file could not be
read (see velmaro-cli check --help).
)";

const Command* const kCommands[] = {
    &kExportCommand,  &kImportCommand, &kShowCommand, &kSetCommand,  &kFindCommand,  &kDiffCommand,
    &kHistoryCommand, &kLogCommand,    &kMarkCommand, &kUndoCommand, &kCheckCommand,
};

bool asksForHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h" ||
           (platform::conventions().windows && (arg == "/?" || arg == "-?"));
}

int version() {
    std::printf("velmaro-cli %s\n", VELMARO_VERSION);
    return kDone;
}

// The tool's own options, taken out of `args` wherever they stand (before the command or after
// it, up to a "--"); the rest, in order, in `rest`. Nothing when they are all good; else the
// exit status, the usage error printed.
std::optional<int> takeToolOptions(const std::vector<std::string>& args, GlobalOptions& options,
                                   std::vector<std::string>& rest, bool& wantsHelp,
                                   bool& wantsVersion) {
    bool commandSeen = false;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnd) {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = commandSeen;
            rest.push_back(arg);
            continue;
        }
        if (arg == "--dir" || arg.starts_with("--dir=")) {
            std::string value;
            if (arg == "--dir") {
                if (i + 1 >= args.size()) {
                    return usage("the option --dir needs a directory.");
                }
                value = args[++i];
            } else {
                value = arg.substr(6);
            }
            if (value.empty()) {
                return usage("the option --dir needs a directory.");
            }
            if (const std::optional<std::string> trap = quoteInPath(value, "--dir")) {
                return usage(*trap);
            }
            options.dir = std::move(value);
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
            continue;
        }
        if (arg == "--version") {
            wantsVersion = true;
            continue;
        }
        if (!commandSeen) {
            if (asksForHelp(arg)) {
                wantsHelp = true;
                continue;
            }
            if (arg.starts_with("-") && arg != "-") {
                static constexpr std::string_view kOptions[] = {"--dir", "--quiet", "--help",
                                                                "--version"};
                return usage(withHint("unknown option " + readableExcerpt(arg), arg, kOptions));
            }
            commandSeen = true;
        } else if (platform::conventions().windows && (arg == "/?" || arg == "-?")) {
            rest.push_back("--help");
            continue;
        }
        rest.push_back(arg);
    }
    return std::nullopt;
}

} // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    GlobalOptions options;
    std::vector<std::string> rest;
    bool wantsHelp = false;
    bool wantsVersion = false;
    if (const std::optional<int> refused =
            takeToolOptions(args, options, rest, wantsHelp, wantsVersion)) {
        return *refused;
    }
    if (wantsVersion) {
        return version();
    }
    if (rest.empty()) {
        return wantsHelp ? help(kToolHelp) : usage("a command is missing.");
    }
    setGlobalOptions(options);
    const std::string command = rest.front();
    const std::vector<std::string> commandArgs(rest.begin() + 1, rest.end());
    if (wantsHelp && command != "help") {
        // velmaro-cli --help export: the command's own help.
        for (const Command* known : kCommands) {
            if (command == known->name) {
                return help(known->help);
            }
        }
    }
    for (const Command* known : kCommands) {
        if (command == known->name) {
            return runCommand(*known, commandArgs, options.dir);
        }
    }
    if (command == "help") {
        if (!commandArgs.empty()) {
            for (const Command* known : kCommands) {
                if (commandArgs.front() == known->name) {
                    return help(known->help);
                }
            }
        }
        return help(kToolHelp);
    }
    std::vector<std::string_view> names{"help"};
    for (const Command* known : kCommands) {
        names.push_back(known->name);
    }
    return usage(withHint("unknown command \"" + readableExcerpt(command) + "\"", command, names));
}

} // namespace velmaro::cli

int main(int argc, char** argv) {
    // The arguments in UTF-8 and binary standard streams, whatever the system's code page; text
    // output with the system's line ends.
    return velmaro::platform::runMain(argc, argv, [](int count, char** arguments) {
        velmaro::platform::useSystemLineEnds();
        // A write past the size limit on files (ulimit -f) fails and is reported like any other.
        velmaro::platform::ignoreFileSizeSignal();
        return velmaro::cli::run(count, arguments);
    });
}
