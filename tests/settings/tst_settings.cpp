// The settings file (the data directory in 50 bytes), where it is, and the data path built from
// it.

#include "platform/platform.h"
#include "records/recordfile.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmaro;

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Anything pathInfo can describe counts, a directory as well as a file, so the tests below use it
// for both.
bool exists(const std::string& path) {
    return platform::pathInfo(path).has_value();
}

// The names of the files (not directories) in `directory`, sorted.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    platform::listDirectory(directory, names);
    // An entry without path information is dropped along with the directories. This is how a
    // directory named re2vada-fullpath stays out of the list in wholeDirectoryThatCanNotBeWritten.
    std::erase_if(names, [&](const std::string& name) {
        const auto info = platform::pathInfo(platform::joinPath(directory, name));
        return !info || info->type != platform::FileType::Regular;
    });
    // The callers compare the list element by element, so its order must not hang on how the
    // system lists a directory. Bytes decide: "re2vada-fullpath" comes before "re2vada.ini", as
    // '-' (0x2D) is less than '.' (0x2E).
    std::sort(names.begin(), names.end());
    return names;
}

// Cuts first and pads afterwards, so the result has exactly `width` bytes for any text: "/g/"
// gives 3 bytes and 47 NULs, a text of 50 bytes comes back unchanged, and a longer one loses its
// end. NULs inside the text are kept.
std::string nulPadded(const std::string& text, std::size_t width = 50) {
    std::string padded = text.substr(0, width);
    padded.resize(width, '\0');
    return padded;
}

// Fills the settings record to its last byte, leaving no room for a NUL. Text added behind it
// makes a longer directory whose first 50 bytes are still this one, which the rows about the kept
// whole path rely on.
const std::string kFifty = "/games/velmaro/second-edition/data/files/original/"; // 50 bytes

} // namespace

// doctest builds a new fixture each time it enters a test case, and it enters the case again for
// each SUBCASE. So each row starts in a temporary directory of its own, without the settings file
// or the kept path of the row before.
struct SettingsFixture {
    std::string settingsPath() const { return dir_->file("re2vada.ini"); }
    // The place beside the settings file for a directory that does not fit its 50 bytes.
    std::string wholePath() const { return dir_->file("re2vada-fullpath"); }
    std::unique_ptr<testsupport::TempDir> dir_;
    SettingsFixture() {
        dir_ = std::make_unique<testsupport::TempDir>();
        REQUIRE(dir_->isValid());
        // The expected values count on this length. A changed text of 49 or 51 bytes stops here
        // and not in some row with a puzzling difference.
        REQUIRE_EQ(kFifty.size(), std::size_t(50));
    }
};

// No settings file: the read creates it with 0 bytes and gives an empty directory; opening an
// editor then writes 50 NUL bytes.
TEST_CASE_FIXTURE(SettingsFixture, "firstRunCreatesAnEmptyFile") {
    RecordFile file;
    const Result<std::string> directory = settings::readDirectory(file, (settingsPath()));
    REQUIRE(directory.has_value());
    REQUIRE_EQ(*directory, std::string());
    // The read has to leave the RecordFile closed: the write below uses the same object, and
    // writeDirectory refuses to work while it has a file open.
    REQUIRE(!file.isOpen());
    REQUIRE(exists(settingsPath()));
    REQUIRE_EQ(platform::pathInfo(settingsPath())->size, 0);

    REQUIRE(settings::writeDirectory(file, (settingsPath()), *directory).ok());
    // writeDirectory leaves the settings file open, so it is closed before its bytes are compared.
    REQUIRE(file.closeAllFiles().ok());
    REQUIRE_EQ(readFile(settingsPath()), std::string(50, '\0'));
}

// The directory ends at the first NUL, after 50 bytes or at the end of the file, whichever comes
// first. No re2vada-fullpath exists in these rows, so the result comes from the settings file
// alone.
TEST_CASE_FIXTURE(SettingsFixture, "readDirectory") {
    struct Row {
        std::string name;
        std::string content;
        std::string directory;
    };
    std::vector<Row> rows;

    rows.push_back(
        {"directory then NULs", nulPadded("/games/velmaro/"), std::string("/games/velmaro/")});
    rows.push_back({"empty file", std::string(), std::string()});
    rows.push_back({"50 NULs", std::string(50, '\0'), std::string()});
    rows.push_back({"50 bytes without NUL, read whole", kFifty, kFifty});
    rows.push_back({"bytes after the 50th are not read", kFifty + "/more/and/more", kFifty});
    // The length 18 (7 bytes, the NUL, 10 bytes) is needed, as a std::string made from the bare
    // literal would end at the NUL and the row would test nothing. The old path behind the NUL
    // must not show up in the result.
    rows.push_back({"other bytes after the first NUL",
                    nulPadded(std::string("/games/\0/old/path/", 18)), std::string("/games/")});
    // Only 9 bytes and no NUL: the end of the file ends the directory, and a short file is no
    // error.
    rows.push_back(
        {"shorter file without NUL", std::string("/games/v/"), std::string("/games/v/")});
    // 0xF6 followed by 'r' is not valid UTF-8. The row shows that the bytes pass through
    // unchanged, with no conversion on the way.
    rows.push_back({"8-bit bytes of a path", nulPadded("/home/j\xF6rg/spiele/"),
                    std::string("/home/j\xF6rg/spiele/")});
    rows.push_back({"spaces kept", nulPadded(" /my games/ "), std::string(" /my games/ ")});

    for (const Row& row : rows) {
        // doctest runs one of these per pass through the test case and tells them apart by name,
        // as file and line are the same for all rows. Two rows with equal names would count as
        // one, and the second would not run.
        SUBCASE(row.name.c_str()) {

            const std::string content = row.content;
            const std::string directory = row.directory;

            REQUIRE(writeFile(settingsPath(), content));
            RecordFile file;
            const Result<std::string> read = settings::readDirectory(file, (settingsPath()));
            REQUIRE(read.has_value());
            REQUIRE_EQ(*read, directory);
            REQUIRE(!file.isOpen());
            REQUIRE_EQ(readFile(settingsPath()), content); // reading changes nothing
        }
    }
}

// Each row writes over a given state of the settings file, compares the raw bytes, then reads the
// directory back through readDirectory. The bytes and the directory read back are separate columns
// because they differ in meaning: the bytes stop at 50, the directory does not.
TEST_CASE_FIXTURE(SettingsFixture, "writeDirectory") {
    struct Row {
        std::string name;
        // No value means that there is no settings file at all; an empty string means a file of 0
        // bytes.
        std::optional<std::string> before;
        std::string directory;
        std::string after;
        std::string readBack;
    };
    std::vector<Row> rows;

    rows.push_back({"no file yet", std::optional<std::string>(), std::string("/games/v/"),
                    nulPadded("/games/v/"), std::string("/games/v/")});
    // All 50 bytes are written, not just the new text. With only 3 bytes written over the old
    // path, the file would begin "/g/mes/velmaro/".
    rows.push_back({"shorter than before: old bytes become NUL", std::optional<std::string>(kFifty),
                    std::string("/g/"), nulPadded("/g/"), std::string("/g/")});
    rows.push_back({"exactly 50 bytes: no NUL", std::optional<std::string>(std::string()), kFifty,
                    kFifty, kFifty});
    // The directory has 57 bytes. The settings file takes the first 50, and the read can give all
    // 57 only because the whole path is kept in a second file.
    rows.push_back({"longer: its first 50 bytes, read back whole",
                    std::optional<std::string>(std::string()), kFifty + "/extra/", kFifty,
                    kFifty + "/extra/"});
    // The write replaces the first 50 bytes in place and does not shorten the file, so what
    // follows them survives.
    rows.push_back({"bytes after the 50th are left alone",
                    std::optional<std::string>(std::string(50, 'x') + "tail that stays"),
                    std::string("/g/"), nulPadded("/g/") + "tail that stays", std::string("/g/")});
    rows.push_back({"empty directory", std::optional<std::string>(nulPadded("/old/")),
                    std::string(), std::string(50, '\0'), std::string()});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::optional<std::string> before = row.before;
            const std::string directory = row.directory;
            const std::string after = row.after;
            const std::string readBack = row.readBack;

            if (before) {
                REQUIRE(writeFile(settingsPath(), *before));
            }
            RecordFile file;
            REQUIRE(settings::writeDirectory(file, (settingsPath()), directory).ok());
            REQUIRE(file.isOpen()); // the caller's next step closes it
            REQUIRE(file.closeAllFiles().ok());
            REQUIRE_EQ(readFile(settingsPath()), after);

            // The same RecordFile serves again once it is closed, now for reading.
            const Result<std::string> read = settings::readDirectory(file, (settingsPath()));
            REQUIRE(read.has_value());
            REQUIRE_EQ(*read, readBack);
        }
    }
}

// Writes two directories one after the other to the same place and checks the state after each.
// The second file must follow each change: made for more than 50 bytes, replaced by the next long
// directory, and gone once the directory fits the settings file again.
TEST_CASE_FIXTURE(SettingsFixture, "wholeDirectoryKeptBeside") {
    struct Row {
        std::string name;
        std::string first;
        std::string second;
    };
    std::vector<Row> rows;

    const std::string longer = kFifty + "deeper/and/deeper/";
    rows.push_back({"longer, then short", longer, std::string("/g/")});
    // The settings file holds the same 50 bytes after both writes, so only the removal of the kept
    // path tells the two apart. If it stayed, the second read would still give the 68 bytes of
    // `longer`.
    rows.push_back({"longer, then exactly its first 50 bytes", longer, kFifty});
    // Again the 50 stored bytes do not change between the writes, so the read shows whether the
    // kept path was replaced.
    rows.push_back({"longer, then another longer", longer, kFifty + "elsewhere/"});
    rows.push_back({"short, then longer", std::string("/g/"), longer});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string first = row.first;
            const std::string second = row.second;
            RecordFile file;
            for (const std::string& directory : {first, second}) {
                REQUIRE(settings::writeDirectory(file, (settingsPath()), directory).ok());
                REQUIRE(file.closeAllFiles().ok());
                REQUIRE_EQ(readFile(settingsPath()), nulPadded(directory.substr(0, 50)));
                // The limit is exact: a directory of 50 bytes needs no second file, one of 51
                // does.
                REQUIRE_EQ(exists(wholePath()), directory.size() > 50);
                if (directory.size() > 50) {
                    REQUIRE_EQ(readFile(wholePath()), directory);
                }
                const Result<std::string> read = settings::readDirectory(file, (settingsPath()));
                REQUIRE(read.has_value());
                REQUIRE_EQ(*read, directory);
            }
            // Nothing else is left in the settings file's directory (no half-written copies).
            std::vector<std::string> expected{"re2vada.ini"};
            if (second.size() > 50) {
                // Goes to the front because filesIn sorts its names.
                expected.insert(expected.begin(), "re2vada-fullpath");
            }
            REQUIRE(filesIn(dir_->path()) == expected);
        }
    }
}

// Both files are written directly here, as if something else had changed one of them. The kept
// path is used only when it is longer than the stored directory, begins with it and has no NUL;
// otherwise the 50 bytes of the settings file decide.
TEST_CASE_FIXTURE(SettingsFixture, "wholeDirectoryCountsWhileItBeginsAsStored") {
    struct Row {
        std::string name;
        std::string settingsFile;
        // The content of re2vada-fullpath.
        std::string beside;
        std::string directory;
    };
    std::vector<Row> rows;

    const std::string longer = kFifty + "deeper/";
    rows.push_back({"begins as stored", kFifty, longer, longer});
    rows.push_back({"bytes after the 50th in the settings file", kFifty + "tail", longer, longer});
    rows.push_back({"settings file changed to a short directory", nulPadded("/other/"), longer,
                    std::string("/other/")});
    std::string changed = kFifty;
    // Turns "/games/velmaro/" into "/games/velXaro/" and keeps the length at 50. Comparing lengths
    // would not notice it, only comparing the bytes does.
    changed[10] = 'X';
    rows.push_back({"settings file changed, same length", changed, longer, changed});
    // Every path begins with an empty one, so the comparison of beginnings alone would bring the
    // kept path back here. An empty settings file has to mean an empty directory.
    rows.push_back({"empty settings file", std::string(), longer, std::string()});
    rows.push_back({"kept path no longer than the stored one", kFifty, kFifty, kFifty});
    // The kept path is longer and begins as stored, so the NUL alone rules it out. The length 3
    // keeps the NUL and the 'b' in the string.
    rows.push_back({"kept path with a NUL", kFifty, kFifty + std::string("a\0b", 3), kFifty});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string settingsFile = row.settingsFile;
            const std::string beside = row.beside;
            const std::string directory = row.directory;
            REQUIRE(writeFile(settingsPath(), settingsFile));
            REQUIRE(writeFile(wholePath(), beside));
            RecordFile file;
            const Result<std::string> read = settings::readDirectory(file, (settingsPath()));
            REQUIRE(read.has_value());
            REQUIRE_EQ(*read, directory);
            REQUIRE(!file.isOpen());
            // A kept path that does not count is passed over, not deleted or corrected: reading
            // leaves both files as they were.
            REQUIRE_EQ(readFile(settingsPath()), settingsFile);
            REQUIRE_EQ(readFile(wholePath()), beside);
        }
    }
}

TEST_CASE_FIXTURE(SettingsFixture, "wholeDirectoryThatCanNotBeWritten") {
    // A directory stands where the whole path belongs.
    REQUIRE(platform::makeDirectory(dir_->file("re2vada-fullpath"), 0700) == 0);
    // 57 bytes, so that the write needs the second file. With 50 or fewer it would have no whole
    // path to store.
    const std::string longer = kFifty + "deeper/";
    RecordFile file;
    const Status status = settings::writeDirectory(file, (settingsPath()), longer);
    REQUIRE(!status.ok());
    REQUIRE_MESSAGE(status.message().find(wholePath()) != std::string::npos,
                    status.message().c_str());
    // A failed write may leave the settings file open, so it is closed here too before its bytes
    // are read.
    REQUIRE(file.closeAllFiles().ok());
    // The settings file has its 50 bytes all the same.
    REQUIRE_EQ(readFile(settingsPath()), kFifty);
    // filesIn leaves out the directory that is in the way, so this also shows that no partly
    // written file stayed behind.
    REQUIRE(filesIn(dir_->path()) == std::vector<std::string>{"re2vada.ini"});
}

// readDirectory creates a missing settings file, but not the directory it belongs in. Both calls
// must fail with the path in the message, and neither may create "missing".
TEST_CASE_FIXTURE(SettingsFixture, "settingsInADirectoryThatDoesNotExist") {
    const std::string path = dir_->file("missing") + "/re2vada.ini";
    RecordFile file;
    const Result<std::string> directory = settings::readDirectory(file, (path));
    REQUIRE(!directory.has_value());
    REQUIRE_MESSAGE(directory.error().message().find(path) != std::string::npos,
                    directory.error().message().c_str());
    REQUIRE(!file.isOpen());

    const Status status = settings::writeDirectory(file, (path), "/games/");
    REQUIRE(!status.ok());
    REQUIRE_MESSAGE(status.message().find(path) != std::string::npos, status.message().c_str());
    REQUIRE(!exists(dir_->file("missing")));
}

TEST_CASE_FIXTURE(SettingsFixture, "writeNeedsEveryFileClosed") {
    // 881 bytes are the size that writeDataFile in the shell tests gives a players file: 666 +
    // 215.
    const std::string other = dir_->file("players.db1");
    REQUIRE(writeFile(other, std::string(881, 'p')));
    REQUIRE(writeFile(settingsPath(), nulPadded("/old/")));
    RecordFile file;
    REQUIRE(file.openRecordFile((other)).ok());
    // The write is refused because this RecordFile still has players.db1 open. The checks below
    // show that neither the settings nor the open file was touched.
    REQUIRE(!settings::writeDirectory(file, (settingsPath()), "/new/").ok());
    REQUIRE(file.closeAllFiles().ok());
    REQUIRE_EQ(readFile(settingsPath()), nulPadded("/old/"));
    REQUIRE_EQ(readFile(other), std::string(881, 'p'));
}

// The path is the directory and a file name chosen by the mode, joined as they are. A mode other
// than exactly "player" or "team" gives no path.
TEST_CASE_FIXTURE(SettingsFixture, "dataPath") {
    struct Row {
        std::string name;
        std::string directory;
        std::string mode;
        std::optional<std::string> path;
    };
    std::vector<Row> rows;

    using Path = std::optional<std::string>;
    rows.push_back(
        {"player", std::string("/games/v/"), std::string("player"), Path("/games/v/players.db1")});
    rows.push_back(
        {"team", std::string("/games/v/"), std::string("team"), Path("/games/v/tmdata.db1")});
    // The directory must bring its own separator at the end; without one its last part runs into
    // the file name.
    rows.push_back({"no separator is added", std::string("/games/v"), std::string("player"),
                    Path("/games/vplayers.db1")});
    rows.push_back(
        {"empty directory: relative path", std::string(), std::string("team"), Path("tmdata.db1")});
    const std::string longer = kFifty + "/deeper/";
    rows.push_back({"a directory longer than the settings keep is used whole", longer,
                    std::string("player"), Path(longer + "players.db1")});
    rows.push_back({"another mode", std::string("/games/v/"), std::string("coach"), Path()});
    rows.push_back({"mode in capitals", std::string("/games/v/"), std::string("Player"), Path()});
    rows.push_back({"no mode", std::string("/games/v/"), std::string(), Path()});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string directory = row.directory;
            const std::string mode = row.mode;
            const std::optional<std::string> path = row.path;

            const std::optional<std::string> result = settings::dataPathFor(directory, mode);
            // Whether there is a path is compared first, so that the values are only read when
            // both are there.
            REQUIRE_EQ(result.has_value(), path.has_value());
            if (path) {
                REQUIRE_EQ(*result, *path);
            }
        }
    }
}

// Where the settings file is. On Linux in the user's settings directory; on Windows C:\re2vada.ini
// where it can be read and written, else the user's own one under %APPDATA%.
TEST_CASE("the settings file's place") {
    // The places come in the order in which they are tried, with the user's own one last.
    const std::vector<std::string> places = platform::settingsDirectories();
    REQUIRE(!places.empty());
    const std::string last = platform::joinPath(places.back(), "re2vada.ini");
#ifdef _WIN32
    REQUIRE_EQ(places.size(), std::size_t(2));
    REQUIRE_EQ(places.front(), std::string("C:\\"));
    REQUIRE_EQ(last, platform::userConfigDirectory() + "\\velmaro-editor\\re2vada.ini");
    // Without creating anything, a C:\re2vada.ini that is not there does not count.
    const bool shared = exists("C:\\re2vada.ini");
    REQUIRE_EQ(settings::settingsFilePath(false), shared ? std::string("C:\\re2vada.ini") : last);
    // With creating, the root of C: wins where the user may write there (Wine's C: is the
    // prefix's own); the file made for it is empty, as the first read would make it.
    REQUIRE_EQ(settings::settingsFilePath(true), std::string("C:\\re2vada.ini"));
    REQUIRE(exists("C:\\re2vada.ini"));
    // The file is removed only if this test made it; one that was there before stays.
    if (!shared) {
        REQUIRE_EQ(platform::pathInfo("C:\\re2vada.ini")->size, 0);
        REQUIRE(platform::removeFile("C:\\re2vada.ini") == 0);
    }
#else
    REQUIRE_EQ(places.size(), std::size_t(1));
    REQUIRE_EQ(last, platform::userConfigDirectory() + "/re2vada.ini");
    REQUIRE_EQ(settings::settingsFilePath(false), last);
    // The path is the same with and without creating; the difference is that this call makes the
    // directory, which is checked next.
    REQUIRE_EQ(settings::settingsFilePath(true), last);
    REQUIRE(exists(platform::userConfigDirectory())); // made for it
#endif
}

// A shared place that can not be used (here a folder that is not there) gives the user's own, and
// says so, so that the program can tell the user once; the first place that works is no fallback.
TEST_CASE_FIXTURE(SettingsFixture,
                  "the settings file's place when the shared one can not be used") {
    const std::string shared = platform::joinPath(dir_->path(), "missing");
    const std::string own = platform::joinPath(dir_->path(), "own");
    const settings::SettingsPlace fallback = settings::findSettingsFile({shared, own}, true);
    REQUIRE_EQ(fallback.path, platform::joinPath(own, "re2vada.ini"));
    REQUIRE(fallback.fallback);
    REQUIRE(exists(own)); // made for it

    // The same two places the other way round: `own` works as the first one, so the missing
    // directory behind it does not matter and nothing is reported as a fallback.
    const settings::SettingsPlace first = settings::findSettingsFile({own, shared}, true);
    REQUIRE_EQ(first.path, platform::joinPath(own, "re2vada.ini"));
    REQUIRE(!first.fallback);
    REQUIRE(!settings::findSettingsFile({own}, true).fallback);
}

// The number of changes a history keeps, as the editor's own settings file holds it (written by
// Qt's settings): the editor and velmaro-cli read it the same way.
TEST_CASE("history limit in the editor's settings") {
    testsupport::TempDir dir;
    REQUIRE(dir.isValid());
    const std::string path = settings::editorSettingsPath(dir.path());
    REQUIRE(path == platform::joinPath(platform::joinPath(dir.path(), "velmaro-editor"),
                                       "velmaro-editor.ini"));
    // 77 is the value to fall back on. It stands in none of the files below, so a result of 77
    // means that no usable limit was found there.
    CHECK_EQ(settings::historyLimit(77, path), std::size_t(77)); // no file
    // Made only now, as the check above needs the file to be missing.
    REQUIRE(testsupport::makeDirectories(platform::joinPath(dir.path(), "velmaro-editor")));
    struct Case {
        const char* what;
        const char* text;
        std::size_t limit;
    };
    // A limit counts only inside [history], and spaces, quotes and Windows line ends around it do
    // no harm. Zero, a fraction and a number that is too large all give 77. 99999999999 would
    // still fit in 64 bits, so it is refused for its size and not because it overflows there.
    const std::vector<Case> cases = {
        {"as Qt writes it", "[history]\nlimit=20000\n", 20000},
        {"line ends of Windows", "[settings]\r\nplaceTold=C:\\\\x\r\n[history]\r\nlimit=3\r\n", 3},
        {"among other groups and keys", "[a]\nlimit=5\n[history]\nother=1\nlimit = 12 \n[b]\n", 12},
        {"quoted", "[history]\nlimit=\"40\"\n", 40},
        {"the last one counts", "[history]\nlimit=4\nlimit=6\n", 6},
        {"zero", "[history]\nlimit=0\n", 77},
        {"not a whole number", "[history]\nlimit=1.5\n", 77},
        {"too large", "[history]\nlimit=99999999999\n", 77},
        {"in another group only", "[General]\nlimit=9\n", 77},
        {"empty", "", 77},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. CHECK_EQ lets the loop go on, so one run reports
        // every case that fails.
        CAPTURE(c.what);
        REQUIRE(testsupport::writeFile(path, c.text));
        CHECK_EQ(settings::historyLimit(77, path), c.limit);
    }
}
