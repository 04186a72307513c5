// velmaro-cli meeting files as other programs and the system leave them: a data file that another
// program holds open, paths longer than Windows' old limit of 260 characters, an export over a
// file marked read-only, and a save history whose folder can not be used.

#include "records/records.h"
#include "support/files.h"
#include "support/runprogram.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace velmaro;
using namespace testsupport;

namespace {

using Strings = std::vector<std::string>;

// A data directory with small data files, and user directories of the test's own (the save
// history is kept in the user's data directory).
struct Files {
    TempDir dir;
    std::string dataDir;
    std::string historyHome; // where the history's folder is made (%LOCALAPPDATA%, $XDG_DATA_HOME)

    Files() {
        REQUIRE(dir.isValid());
        historyHome = dir.file("share");
        useDataDirectory(dir.file("game"));
    }

    // Makes `directory` (every missing level, through the platform layer, so that a long path
    // is made as the program makes it) and puts the data files there.
    void useDataDirectory(const std::string& directory) {
        std::string made;
        for (std::size_t at = directory.find_first_not_of("/\\", dir.path().size());
             at != std::string::npos;) {
            const std::size_t end = directory.find_first_of("/\\", at);
            made = directory.substr(0, end);
            if (!platform::pathInfo(made)) {
                REQUIRE(platform::makeDirectory(made, 0755) == 0);
            }
            at = end == std::string::npos ? end : directory.find_first_not_of("/\\", end);
        }
        dataDir = directory;
        REQUIRE(writeFile(dataPath(RecordKind::Player), dataFile(samplePlayers(5))));
        REQUIRE(writeFile(dataPath(RecordKind::Team), dataFile(sampleTeams(3))));
    }

    std::string dataPath(RecordKind kind) const {
        return platform::joinPath(dataDir, dataFileName(kind));
    }

    std::vector<std::pair<std::string, std::string>> userDirectories() const {
#ifdef _WIN32
        return {{"USERPROFILE", dir.file("home")},
                {"APPDATA", dir.file("config")},
                {"LOCALAPPDATA", historyHome}};
#else
        return {{"HOME", dir.file("home")},
                {"XDG_CONFIG_HOME", dir.file("config")},
                {"XDG_DATA_HOME", historyHome}};
#endif
    }
    Run cli(const Strings& args) const {
        Strings all{"--dir", dataDir};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(VELMARO_CLI, all, userDirectories());
    }
};

#ifdef _WIN32
// A handle of another program's kind on `path`, shared as `share` says (FILE_SHARE_READ: others
// may read but not change it, as a spreadsheet does; 0: nobody else may open it).
struct HeldOpen {
    HANDLE handle;
    HeldOpen(const std::string& path, DWORD share)
        : handle(CreateFileW(
              std::filesystem::path(std::u8string(path.begin(), path.end())).wstring().c_str(),
              GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
              nullptr)) {}
    ~HeldOpen() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
#endif

} // namespace

#ifdef _WIN32
// The game or Excel may hold a data file open and let others read it but not change it: every
// command that only reads still works, and one that changes says that the file is in use, writing
// nothing. A program that lets nobody else open the file is named for reads too.
TEST_CASE_FIXTURE(Files, "a data file that another program holds open") {
    const std::string before = readFile(dataPath(RecordKind::Player));
    const std::string other = dir.file("other");
    REQUIRE(makeDirectories(other));
    REQUIRE(writeFile(platform::joinPath(other, "players.db1"), dataFile(samplePlayers(4))));
    const std::vector<Strings> reads = {{"show", "players", "1"},
                                        {"export", "players"},
                                        {"export", "players", "--format", "json"},
                                        {"find", "players", "a"},
                                        {"diff", "players", other},
                                        {"check"},
                                        {"set", "players", "2", "caps=9", "--dry-run"}};
    std::vector<Run> free;
    for (const Strings& args : reads) {
        free.push_back(cli(args));
    }

    {
        HeldOpen held(dataPath(RecordKind::Player), FILE_SHARE_READ);
        REQUIRE(held.handle != INVALID_HANDLE_VALUE);
        for (std::size_t i = 0; i < reads.size(); ++i) {
            CAPTURE(reads[i].front());
            const Run run = cli(reads[i]);
            CHECK_EQ(run.exitCode, free[i].exitCode);
            CHECK_EQ(run.out, free[i].out);
        }
        for (const Strings& change : {Strings{"set", "players", "2", "caps=9"},
                                      Strings{"set", "players", "--where", "caps>=0", "caps=+1"}}) {
            const Run run = cli(change);
            CHECK_EQ(run.exitCode, 1);
            CHECK_MESSAGE(contains(run.err, dataPath(RecordKind::Player) +
                                                ": it is in use by another program"),
                          run.err);
            CHECK_MESSAGE(contains(run.err, "which lets no other program change it"), run.err);
        }
        CHECK_EQ(readFile(dataPath(RecordKind::Player)), before);
    }
    {
        HeldOpen held(dataPath(RecordKind::Player), 0);
        REQUIRE(held.handle != INVALID_HANDLE_VALUE);
        const Run run = cli({"show", "players", "1"});
        CHECK_EQ(run.exitCode, 1);
        CHECK_MESSAGE(contains(run.err, "which lets no other program read it"), run.err);
    }
    // Nothing of the refused changes is in the history; once the file is free, a change goes in.
    CHECK(contains(cli({"history"}).out, "No changes"));
    CHECK_EQ(cli({"set", "players", "2", "caps=9"}).exitCode, 0);
    CHECK_NE(readFile(dataPath(RecordKind::Player)), before);
}
#endif

// A game directory deep enough that its paths are longer than 260 characters: every command works
// (Windows takes such paths only with "\\?\" in front, where long paths are not switched on).
TEST_CASE_FIXTURE(Files, "paths longer than 260 characters") {
    std::string deep = dir.path();
    while (deep.size() < 300) {
        deep = platform::joinPath(deep, "a-directory-with-a-rather-long-name");
    }
    useDataDirectory(deep);
    const std::string before = readFile(dataPath(RecordKind::Player));
    REQUIRE(platform::joinPath(dataDir, "players.db1").size() > 300);

    CHECK_EQ(cli({"set", "players", "1", "caps=42"}).exitCode, 0);
    const Run shown = cli({"show", "players", "1"});
    CHECK(contains(shown.out, "caps           42"));
    const std::string csv = platform::joinPath(dataDir, "players-export.csv");
    CHECK_EQ(cli({"export", "players", "--output", csv}).exitCode, 0);
    CHECK(contains(readFile(csv), "\r\n1,"));
    CHECK_EQ(cli({"export", "players", "--output", csv}).exitCode, 0); // over the first
    CHECK(contains(cli({"history"}).out, "record 1: caps 1 -> 42"));
    CHECK_EQ(cli({"undo"}).exitCode, 0);
    CHECK_EQ(readFile(dataPath(RecordKind::Player)), before);
    CHECK_EQ(filesIn(dataDir),
             (std::vector<std::string>{"players-export.csv", "players.db1", "tmdata.db1"}));
}

// An export over a file marked read-only: Windows keeps such a file from being replaced, and the
// export is refused there, leaving the file as it was; POSIX lets the directory's owner replace
// it. Either way nothing stays beside it (no half-written export, no old copy).
TEST_CASE_FIXTURE(Files, "an export over a file marked read-only") {
    const std::string target = dir.file("players.csv");
    REQUIRE(writeFile(target, "old"));
    const std::filesystem::path fsTarget(std::u8string(target.begin(), target.end()));
    std::filesystem::permissions(fsTarget,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    const Run run = cli({"export", "players", "--output", target});
    if (platform::conventions().windows) {
        CHECK_EQ(run.exitCode, 1);
        CHECK_MESSAGE(contains(run.err, "Could not write " + target + ": The "), run.err);
        CHECK_MESSAGE(contains(run.err, "read"), run.err);
        CHECK_EQ(readFile(target), "old");
    } else {
        CHECK_EQ(run.exitCode, 0);
        CHECK(contains(readFile(target), "record,"));
    }
    std::filesystem::permissions(fsTarget, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::vector<std::string> beside = filesIn(dir.path());
    CHECK_EQ(beside, std::vector<std::string>{"players.csv"});
}

// A data file marked read-only is read as ever; a change of it is refused with the reason and
// writes nothing: set says so with status 1, check --fix with 3 (a file that could not be
// written), not with the 1 of a fix refused for its values. Who may write any file (root on
// POSIX) can not see this.
TEST_CASE_FIXTURE(Files, "a data file marked read-only") {
    const std::string path = dataPath(RecordKind::Player);
    const std::string before = readFile(path);
    const Strings fix{"check", "--fix", "age-from-dob", "--season", "2090"};
    Strings dryRun = fix;
    dryRun.push_back("--dry-run");
    CHECK(contains(cli(dryRun).out, "Dry run: 5 records"));
    const std::filesystem::path fsPath(std::u8string(path.begin(), path.end()));
    std::filesystem::permissions(fsPath,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    if (std::FILE* writable = std::fopen(path.c_str(), "r+b")) {
        std::fclose(writable);
        MESSAGE("skipped: this user may write a file marked read-only");
    } else {
        CHECK_EQ(cli({"show", "players", "1"}).exitCode, 0);
        const Run set = cli({"set", "players", "1", "caps=9"});
        CHECK_EQ(set.exitCode, 1);
        CHECK_MESSAGE(contains(set.err, "Could not write " + path), set.err);
        const Run fixed = cli(fix);
        CHECK_EQ(fixed.exitCode, 3);
        CHECK_MESSAGE(contains(fixed.err, "Could not write " + path), fixed.err);
        CHECK_EQ(readFile(path), before);
    }
    std::filesystem::permissions(fsPath, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

#ifndef _WIN32
// A limit on the size of the files a process may write (ulimit -f, prlimit --fsize): an export or
// a change that would pass it is refused with the system's reason and leaves nothing behind,
// instead of the system's signal ending the tool half way.
TEST_CASE_FIXTURE(Files, "a limit on the size of files") {
    const std::string players = readFile(dataPath(RecordKind::Player));
    REQUIRE(players.size() > 1000);
    const std::string target = dir.file("players.csv");
    rlimit previous{};
    REQUIRE(getrlimit(RLIMIT_FSIZE, &previous) == 0);
    rlimit limited = previous;
    limited.rlim_cur = 1000;
    REQUIRE(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const Run exported = cli({"export", "players", "--output", target});
    const Run set = cli({"set", "players", "4", "caps=99"});
    REQUIRE(setrlimit(RLIMIT_FSIZE, &previous) == 0);

    for (const Run& run : {exported, set}) {
        CHECK_EQ(run.exitCode, 1);
        CHECK_MESSAGE(contains(run.err, std::strerror(EFBIG)), run.err);
    }
    CHECK_MESSAGE(contains(exported.err, "Could not write " + target), exported.err);
    CHECK_EQ(readFile(dataPath(RecordKind::Player)), players);
    const std::vector<std::string> left = filesIn(dir.path());
    CHECK(std::find(left.begin(), left.end(), "players.csv") == left.end());
    CHECK_EQ(std::count_if(left.begin(), left.end(),
                           [](const std::string& name) { return name.starts_with("players.csv"); }),
             0);
    CHECK(contains(cli({"show", "players", "4"}).out, "caps           4\n"));
}
#endif

// `history` with no change to list says why when the history's folder can not be used, instead
// of saying that there are no changes.
TEST_CASE_FIXTURE(Files, "history when its folder can not be used") {
    CHECK(contains(cli({"history"}).out, "No changes")); // no folder yet: nothing was changed

    REQUIRE(makeDirectories(historyHome));
    const std::string folder = platform::joinPath(historyHome, "velmaro-editor");
    REQUIRE(writeFile(folder, "a file in the folder's place"));
    Run run = cli({"history"});
    CHECK_EQ(run.exitCode, 1);
    CHECK_MESSAGE(contains(run.err, folder), run.err);
    CHECK(!contains(run.out, "No changes"));

#ifdef _WIN32
    // The user's data directory on a drive that is not there (a removed disk).
    historyHome = "Q:\\Users\\ann\\AppData\\Local";
    if (GetDriveTypeW(L"Q:\\") == DRIVE_NO_ROOT_DIR) {
        run = cli({"history"});
        CHECK_EQ(run.exitCode, 1);
        CHECK_MESSAGE(contains(run.err, "the drive Q:\\ is not there"), run.err);
    }
#endif
}
