// The platform layer's promises that the rest of the program builds on: what a file is, which
// file a path or a handle leads to (also after another file was put in its place), that a
// replace is one step, that an open file can be replaced and removed, that an exclusive lock
// keeps a second one waiting, paths of the system, and text in UTF-8 and UTF-16.

#include "platform/fileio.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velmaro;

namespace {

using testsupport::writeFile;

std::string readFile(platform::FileHandle file) {
    std::string bytes(64, '\0');
    const std::int64_t got = platform::readFull(file, bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : std::size_t(got));
    return bytes;
}

// A directory with a file, a folder and, on POSIX, a FIFO and symbolic links.
struct Files {
    testsupport::TempDir dir;
    std::string path(const char* name) const { return dir.file(name); }
    Files() {
        REQUIRE(dir.isValid());
        REQUIRE(writeFile(path("file"), "old"));
        REQUIRE(platform::makeDirectory(path("folder"), 0700) == 0);
#ifndef _WIN32
        REQUIRE(::mkfifo(path("fifo").c_str(), 0600) == 0);
        REQUIRE(::symlink(path("file").c_str(), path("link").c_str()) == 0);
        REQUIRE(::symlink(path("nothing").c_str(), path("dangling").c_str()) == 0);
#endif
    }
};

} // namespace

TEST_CASE("kinds of files") {
    Files files;
    using T = platform::FileType;
    struct Case {
        const char* what;
        std::string at;
        bool followed;
        int type; // -1: nothing there
    };
    std::vector<Case> cases = {
        {"regular file", files.path("file"), true, int(T::Regular)},
        {"directory", files.path("folder"), true, int(T::Directory)},
        {"missing", files.path("nothing"), true, -1},
        {"missing directory on the way", files.path("nothing/file"), true, -1},
#ifdef _WIN32
        {"character device", "NUL", true, int(T::CharDevice)},
#else
        {"FIFO", files.path("fifo"), true, int(T::Fifo)},
        {"link, followed", files.path("link"), true, int(T::Regular)},
        {"link itself", files.path("link"), false, int(T::Symlink)},
        {"link to nothing, followed", files.path("dangling"), true, -1},
        {"link to nothing itself", files.path("dangling"), false, int(T::Symlink)},
        {"character device", "/dev/null", true, int(T::CharDevice)},
#endif
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        const auto info = c.followed ? platform::pathInfo(c.at) : platform::linkInfo(c.at);
        CHECK((info ? int(info->type) : -1) == c.type);
        if (!info) {
            CHECK(platform::lastError().notFound());
#ifdef _WIN32
            CHECK(!platform::reason(platform::lastError()).empty());
#else
            CHECK(platform::reason(platform::lastError()) == "No such file or directory");
#endif
        }
    }
}

// A handle keeps the file it opened; the path leads to whatever was put in its place.
TEST_CASE("identity and replace") {
    Files files;
    const platform::FileHandle open = platform::openFile(files.path("file"), platform::OpenRead);
    REQUIRE(open != platform::noFile);
    const auto before = platform::fileInfo(open);
    REQUIRE(before.has_value());
    CHECK(before->id != platform::FileId{});
    CHECK(platform::pathInfo(files.path("file"))->id == before->id);
    CHECK(platform::pathInfo(files.path("folder"))->id != before->id);
#ifndef _WIN32
    CHECK(platform::pathInfo(files.path("link"))->id == before->id);
    CHECK(platform::canonicalPath(files.path("link")) ==
          platform::canonicalPath(files.path("file")));
#endif

    REQUIRE(writeFile(files.path("file.new"), "new!"));
    CHECK(platform::fileIo().rename(files.path("file.new").c_str(), files.path("file").c_str()) ==
          0);
    const auto now = platform::pathInfo(files.path("file"));
    REQUIRE(now.has_value());
    CHECK(now->id != before->id);
    CHECK(now->size == 4);
    CHECK(!platform::pathInfo(files.path("file.new")));
    CHECK(readFile(open) == "old");
#ifndef _WIN32
    // Windows may go on counting the name of a replaced or removed file while it is open; the
    // identity tells that the path leads elsewhere.
    CHECK(platform::fileInfo(open)->links == std::uint64_t(0));
#endif
    CHECK(platform::closeFile(open) == 0);

    const platform::FileHandle reopened =
        platform::openFile(files.path("file"), platform::OpenRead);
    CHECK(readFile(reopened) == "new!");
    CHECK(platform::closeFile(reopened) == 0);
}

// What the save history is opened with: no symbolic link followed (not even to create the file
// where a link points), no wait for a pipe that no program reads, and the file's owner known.
TEST_CASE("opens that follow no link and wait for no pipe") {
    Files files;
    using platform::OpenNoFollow;
    using platform::OpenNoWait;
    const platform::FileHandle plain =
        platform::openFile(files.path("file"), platform::OpenReadWrite | OpenNoFollow | OpenNoWait);
    REQUIRE(plain != platform::noFile);
    CHECK(readFile(plain) == "old");
    CHECK(platform::ownedByUser(plain) == std::optional<bool>(true));
    // The open waits again for what is read or written: nothing here, but the handle works.
    CHECK(platform::fileIo().pwrite(plain, "new", 3, 0) == 3);
    char back[3] = {};
    CHECK(platform::fileIo().readFull(plain, back, 3, 0) == 3);
    CHECK(std::string(back, 3) == "new");
    CHECK(platform::closeFile(plain) == 0);
#ifndef _WIN32
    struct Case {
        const char* what;
        std::string at;
        unsigned flags;
    };
    const std::vector<Case> refused = {
        {"link to a file", files.path("link"), platform::OpenReadWrite},
        {"link to nothing, created", files.path("dangling"),
         platform::OpenReadWrite | platform::OpenCreate},
        {"link, cut", files.path("link"), platform::OpenWrite | platform::OpenTruncate},
    };
    for (const Case& c : refused) {
        CAPTURE(c.what);
        CHECK(platform::openFile(c.at, c.flags | OpenNoFollow) == platform::noFile);
        CHECK(platform::lastError() == platform::Error::tooManyLinks());
    }
    CHECK(!platform::pathInfo(files.path("nothing")));
    CHECK(testsupport::readFile(files.path("file")) == "new");
    // A pipe that nobody reads: refused at once instead of waiting for a reader.
    CHECK(platform::openFile(files.path("fifo"), platform::OpenWrite | OpenNoWait) ==
          platform::noFile);
    const platform::FileHandle reader =
        platform::openFile(files.path("fifo"), platform::OpenRead | OpenNoWait);
    REQUIRE(reader != platform::noFile);
    const platform::FileHandle writer =
        platform::openFile(files.path("fifo"), platform::OpenWrite | OpenNoWait);
    REQUIRE(writer != platform::noFile);
    CHECK(platform::writeAll(writer, "pipe", 4));
    char got[4] = {};
    CHECK(platform::read(reader, got, 4) == 4);
    CHECK(std::string(got, 4) == "pipe");
    platform::closeFile(writer);
    platform::closeFile(reader);
#endif
}

// The save history's promises: a file that is open (and locked) elsewhere can be replaced and
// removed, and a new one made in its place at once.
TEST_CASE("an open file is removed and made again") {
    Files files;
    const std::string path = files.path("history");
    REQUIRE(writeFile(path, "one"));
    const platform::FileHandle open = platform::openFile(path, platform::OpenReadWrite);
    REQUIRE(open != platform::noFile);
    REQUIRE(platform::lockFile(open, platform::Lock::Shared));
    CHECK(platform::fileIo().unlink(path.c_str()) == 0);
    CHECK(!platform::pathInfo(path));
    CHECK(platform::lastError().notFound());
    CHECK(readFile(open) == "one");
#ifndef _WIN32
    CHECK(platform::fileInfo(open)->links == std::uint64_t(0));
#endif
    REQUIRE(writeFile(path, "two"));
    const platform::FileHandle second = platform::openFile(path, platform::OpenRead);
    CHECK(readFile(second) == "two");
    CHECK(platform::fileIo().unlink(path.c_str()) == 0);
    CHECK(platform::fileIo().unlink(path.c_str()) != 0);
    CHECK(platform::lastError().notFound());
    CHECK(platform::closeFile(second) == 0);
    CHECK(platform::closeFile(open) == 0);
    std::vector<std::string> names;
    REQUIRE(platform::listDirectory(files.dir.path(), names));
    CHECK(std::find(names.begin(), names.end(), "history") == names.end());
}

// Writes and reads past 4 GiB: offsets are 64-bit everywhere (a sparse file on most systems).
TEST_CASE("offsets past 4 GiB") {
    Files files;
    const std::string path = files.path("large");
    const platform::FileHandle file =
        platform::fileIo().open(path.c_str(), platform::OpenReadWrite | platform::OpenCreate, 0600);
    REQUIRE(file != platform::noFile);
    const std::int64_t far = (std::int64_t(1) << 32) + 12345;
    CHECK(platform::fileIo().pwrite(file, "far", 3, far) == 3);
    CHECK(platform::fileInfo(file)->size == far + 3);
    std::string back(3, '\0');
    CHECK(platform::readAt(file, back.data(), 3, far) == 3);
    CHECK(back == "far");
    CHECK(platform::readAt(file, back.data(), 3, far + 3) == 0);
    CHECK(platform::fileIo().ftruncate(file, 10) == 0);
    CHECK(platform::fileInfo(file)->size == 10);
    CHECK(platform::closeFile(file) == 0);
}

// The save history's lock: readers share it, a writer waits until they are gone.
TEST_CASE("an exclusive lock waits") {
    Files files;
    const platform::FileHandle reader = platform::openFile(files.path("file"), platform::OpenRead);
    const platform::FileHandle other = platform::openFile(files.path("file"), platform::OpenRead);
    REQUIRE(platform::lockFile(reader, platform::Lock::Shared));
    REQUIRE(platform::lockFile(other, platform::Lock::Shared));
    platform::unlockFile(other);
    // The lock stops no read or write of others.
    CHECK(readFile(other) == "old");

    // Without waiting: refused at once while the shared lock is held, also to another handle of
    // this process.
    const platform::FileHandle hurried =
        platform::openFile(files.path("file"), platform::OpenReadWrite);
    CHECK(!platform::lockFile(hurried, platform::Lock::Exclusive, false));
    CHECK(platform::lastError() == platform::Error::busy());
    CHECK(platform::lockFile(hurried, platform::Lock::Shared, false));
    platform::closeFile(hurried);

    std::atomic<bool> locked = false;
    std::thread writer([&] {
        const platform::FileHandle file =
            platform::openFile(files.path("file"), platform::OpenReadWrite);
        locked = platform::lockFile(file, platform::Lock::Exclusive);
        platform::closeFile(file);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CHECK(!locked);
    platform::unlockFile(reader);
    writer.join();
    CHECK(locked);
    platform::closeFile(reader);
    platform::closeFile(other);
}

TEST_CASE("directory listing") {
    Files files;
    REQUIRE(writeFile(files.path("ø日本.txt"), "x"));
    std::vector<std::string> names;
    REQUIRE(platform::listDirectory(files.dir.path(), names));
    std::sort(names.begin(), names.end());
#ifdef _WIN32
    CHECK(names == std::vector<std::string>{"file", "folder", "ø日本.txt"});
#else
    CHECK(names ==
          std::vector<std::string>{"dangling", "fifo", "file", "folder", "link", "ø日本.txt"});
#endif
    CHECK(platform::pathInfo(files.path("ø日本.txt"))->size == 1);
    CHECK(!platform::listDirectory(files.path("nothing"), names));
    CHECK(platform::lastError().notFound());
    CHECK(!platform::canListDirectory(files.path("file")));
    CHECK(platform::canListDirectory(files.path("folder")));
}

TEST_CASE("absolute paths and separators") {
    struct Case {
        const char* path;
        bool posix;
        bool windows;
    };
    const Case cases[] = {
        {"/home/user", true, false}, {"relative/path", false, false},
        {"C:\\hist", false, true},   {"c:/hist", false, true},
        {"C:hist", false, false},    {"\\\\server\\share\\x", false, true},
        {"\\hist", false, false},    {"", false, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
#ifdef _WIN32
        CHECK(platform::isAbsolutePath(c.path) == c.windows);
#else
        CHECK(platform::isAbsolutePath(c.path) == c.posix);
#endif
    }
    CHECK(platform::joinPath("dir", "name") ==
          std::string("dir") + platform::pathSeparator() + "name");
    CHECK(platform::joinPath("dir/", "name") == "dir/name");
    CHECK(platform::lastSeparator("a/b/c") == 3);
    CHECK(platform::lastSeparator("abc") == std::string::npos);
#ifdef _WIN32
    CHECK(platform::joinPath("C:\\", "re2vada.ini") == "C:\\re2vada.ini");
    CHECK(platform::lastSeparator("C:\\a\\b/c\\d") == 8);
    CHECK(platform::settingsDirectories().front() == "C:\\");
    CHECK(platform::userDataDirectory().find("Local") != std::string::npos);
#else
    CHECK(platform::lastSeparator("a\\b") == std::string::npos);
#endif
}

// The form in which a path reaches the system's calls: on Windows one of 248 characters or more
// gets "\\?\" in front of its full path (Windows takes no longer path without it, unless it was
// told to); shorter ones, and every path elsewhere, go as they are.
TEST_CASE("long paths for the system") {
    const std::string name(60, 'n');
    std::string tail; // four names: 244 characters with their separators
    for (int i = 0; i < 4; ++i) {
        tail += "\\" + name;
    }
    struct Case {
        std::string path;
        std::string windows; // what Windows is given
    };
    const std::string shortPath = "C:\\Games\\players.db1";
    const Case cases[] = {
        {shortPath, shortPath},
        {"C:" + tail + "\\x", "\\\\?\\C:" + tail + "\\x"},
        {"C:" + tail, "C:" + tail}, // 246 characters: as it is
        {"C:/" + name + "/" + name + "/../" + name + "/" + name + "/" + name + "/x",
         "\\\\?\\C:" + tail + "\\x"},
        {"\\\\server\\share" + tail, "\\\\?\\UNC\\server\\share" + tail},
        {"\\\\?\\C:" + tail + "\\x", "\\\\?\\C:" + tail + "\\x"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CHECK_EQ(platform::systemPathForm(c.path),
                 platform::conventions().windows ? c.windows : c.path);
    }
}

// The path rules of both systems, whichever this one is: what the path dialog walks up and down
// (roots of drives and shares stay roots, ".." never leaves them, either separator is read).
TEST_CASE("clean paths, their parents and names, in both styles") {
    using platform::PathStyle;
    struct Case {
        PathStyle style;
        const char* path;
        const char* clean; // against the base below
        const char* root;
        const char* parent; // of the clean path
        const char* name;
    };
    const char* posixBase = "/home/ann";
    const char* windowsBase = "D:\\Games";
    const Case cases[] = {
        {PathStyle::Posix, "/", "/", "/", "/", "/"},
        {PathStyle::Posix, "/usr//games/./v2/", "/usr/games/v2", "/", "/usr/games", "v2"},
        {PathStyle::Posix, "/a/../../b", "/b", "/", "/", "b"},
        {PathStyle::Posix, "game/data", "/home/ann/game/data", "", "/home/ann/game", "data"},
        {PathStyle::Posix, "C:\\x", "/home/ann/C:\\x", "", "/home/ann", "C:\\x"},
        {PathStyle::Windows, "C:\\", "C:\\", "C:\\", "C:\\", "C:\\"},
        {PathStyle::Windows, "c:/Velmaro 2/Data/", "c:\\Velmaro 2\\Data", "c:\\", "c:\\Velmaro 2",
         "Data"},
        {PathStyle::Windows, "C:\\GAME", "C:\\GAME", "C:\\", "C:\\", "GAME"},
        {PathStyle::Windows, "C:\\a\\..\\..\\b", "C:\\b", "C:\\", "C:\\", "b"},
        {PathStyle::Windows, "\\\\nas\\games\\v2\\data", "\\\\nas\\games\\v2\\data",
         "\\\\nas\\games\\", "\\\\nas\\games\\v2", "data"},
        {PathStyle::Windows, "//nas/games", "\\\\nas\\games\\", "\\\\nas\\games\\",
         "\\\\nas\\games\\", "\\\\nas\\games\\"},
        {PathStyle::Windows, "\\\\nas\\games\\..\\..", "\\\\nas\\games\\", "\\\\nas\\games\\",
         "\\\\nas\\games\\", "\\\\nas\\games\\"},
        {PathStyle::Windows, "Data\\Saves", "D:\\Games\\Data\\Saves", "", "D:\\Games\\Data",
         "Saves"},
        {PathStyle::Windows, "\\Other", "D:\\Other", "", "D:\\", "Other"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        const std::string base = c.style == PathStyle::Posix ? posixBase : windowsBase;
        const std::string clean = platform::cleanPath(c.path, base, c.style);
        CHECK(clean == c.clean);
        CHECK(platform::pathRoot(c.path, c.style) == c.root);
        CHECK(platform::parentPath(clean, c.style) == c.parent);
        CHECK(platform::lastName(clean, c.style) == c.name);
    }
    CHECK(platform::directoryText("C:\\GAME", PathStyle::Windows) == "C:\\GAME\\");
    CHECK(platform::directoryText("D:\\", PathStyle::Windows) == "D:\\");
    CHECK(platform::directoryText("/srv/game", PathStyle::Posix) == "/srv/game/");
    CHECK(platform::joinPath("\\\\nas\\games\\", "v2", PathStyle::Windows) == "\\\\nas\\games\\v2");
    CHECK(platform::joinPath("C:\\GAME", "players.db1", PathStyle::Windows) ==
          "C:\\GAME\\players.db1");
    CHECK(platform::joinPath("/srv", "players.db1", PathStyle::Posix) == "/srv/players.db1");
#ifdef _WIN32
    CHECK(platform::pathStyle() == PathStyle::Windows);
#else
    CHECK(platform::pathStyle() == PathStyle::Posix);
#endif
}

TEST_CASE("UTF-8 and UTF-16") {
    const std::string text = "Jørn Bjø 日本 \xF0\x9F\x98\x80";
    const std::u16string wide = platform::utf16(text);
    CHECK(wide.size() == 14); // the last character is a surrogate pair
    CHECK(platform::utf8(wide) == text);
    CHECK(platform::utf16("a\xFF"
                          "b") == u"a\uFFFDb");
    CHECK(platform::utf16("\xC3") == u"\uFFFD");
    CHECK(platform::utf8(u"\xD800x") == "\xEF\xBF\xBDx");
}

// A child process started, killed and waited for (the kill tests), its output in a file.
TEST_CASE("child processes") {
    Files files;
    const std::string output = files.path("output");
#ifdef _WIN32
    const std::string shell =
        platform::environment("COMSPEC").value_or("C:\\windows\\system32\\cmd.exe");
    const platform::ProcessId done =
        platform::startProcess(shell, {"/c", "echo hello& exit 3"}, output);
#else
    const platform::ProcessId done =
        platform::startProcess("/bin/sh", {"-c", "echo hello; exit 3"}, output);
#endif
    REQUIRE(done != platform::noProcess);
    CHECK(platform::waitProcess(done) == 3);
    const platform::FileHandle file = platform::openFile(output, platform::OpenRead);
    CHECK(readFile(file).rfind("hello", 0) == 0);
    platform::closeFile(file);

#ifdef _WIN32
    const platform::ProcessId running =
        platform::startProcess(shell, {"/c", "ping -n 30 127.0.0.1 >NUL"}, output);
#else
    const platform::ProcessId running =
        platform::startProcess("/bin/sh", {"-c", "sleep 30"}, output);
#endif
    REQUIRE(running != platform::noProcess);
    platform::killProcess(running);
    CHECK(platform::waitProcess(running) == -1);
    CHECK(platform::startProcess(files.path("nothing"), {}, output) == platform::noProcess);
}

// A child's standard input from a file, its output and errors into files of their own, and a
// variable of its environment set for it alone (the tests that run the tools).
TEST_CASE("a child's streams and environment") {
    Files files;
    platform::ProcessSetup setup;
    setup.inputPath = files.path("in");
    setup.outputPath = files.path("out");
    setup.errorPath = files.path("err");
    setup.environment = {{"VELMARO_TEST_VALUE", "set"}};
    REQUIRE(writeFile(setup.inputPath, "line\n"));
#ifdef _WIN32
    const std::string shell =
        platform::environment("COMSPEC").value_or("C:\\windows\\system32\\cmd.exe");
    const platform::ProcessId child = platform::startProcess(
        shell, {"/c", "set /p read=& if defined read echo %VELMARO_TEST_VALUE%& echo oops 1>&2"},
        setup);
#else
    const platform::ProcessId child = platform::startProcess(
        "/bin/sh", {"-c", "read read && echo \"$VELMARO_TEST_VALUE\"; echo oops >&2"}, setup);
#endif
    REQUIRE(child != platform::noProcess);
    CHECK(platform::waitProcess(child) == 0);
    const auto firstLine = [&](const std::string& path) {
        const platform::FileHandle file = platform::openFile(path, platform::OpenRead);
        const std::string bytes = readFile(file);
        platform::closeFile(file);
        return bytes.substr(0, bytes.find_first_of(" \r\n"));
    };
    CHECK(firstLine(setup.outputPath) == "set");
    CHECK(firstLine(setup.errorPath) == "oops");
    CHECK(!platform::environment("VELMARO_TEST_VALUE"));
}
