#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Every call of the program to the operating system: files, locks, file identity, the user's
// directories, directory listings, large page buffers, the command line, the console and child
// processes. Plain C++, no Qt; the lowest layer, with one backend per system (platform_posix.cpp,
// platform_windows.cpp).
//
// Paths and texts are UTF-8 in std::string; offsets and sizes are 64-bit. A call that fails says
// so by its result (-1, noFile, false or nothing) and leaves the reason for lastError(), which
// stays until the next call of this layer on the same thread fails.
namespace velmaro::platform {

// ---------------------------------------------------------------------------------------------
// Errors

// A failure as the system reports it: the system's own code (errno on POSIX, GetLastError() on
// Windows), 0 for none.
struct Error {
    int code = 0;

    bool notFound() const;      // no such file or directory
    bool alreadyExists() const; // the name is taken
    // No permission to write, or a medium that can only be read.
    bool writeRefused() const;
    // Another program holds the file open in a way that shuts this open out: on Windows it lets no
    // other program write (or read) the file, or has locked it; on POSIX, whose opens do not shut
    // each other out, only a program being run or a busy device.
    bool inUse() const;

    static Error noSpace();      // the disk is full
    static Error io();           // an input/output error
    static Error badHandle();    // a file that is not open
    static Error tooManyLinks(); // symbolic links in a loop, or too many of them
    static Error busy();         // a lock that is held elsewhere

    bool operator==(const Error&) const = default;
};

// The error of the most recent call of this layer that failed on this thread.
Error lastError();
// lastError(), or `fallback` when no call left a code (the C library's streams need not set one).
Error lastErrorOr(Error fallback);
// Puts `error` in place for lastError(): for the test hook (FileIo) and for a caller that makes a
// failure out of a short result.
void setLastError(Error error);
// The system's text for `error` ("No space left on device").
std::string reason(Error error);

// ---------------------------------------------------------------------------------------------
// Open files

// An open file: on POSIX its descriptor, on Windows its HANDLE. noFile is none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle noFile = -1;

// How to open a file; or-ed together.
enum OpenFlags : unsigned {
    OpenRead = 0, // for reading only
    OpenReadWrite = 1u << 0,
    OpenWrite = 1u << 1,    // for writing only
    OpenCreate = 1u << 2,   // create it when it is missing
    OpenTruncate = 1u << 3, // cut it to nothing
    // A symbolic link at the path is not followed: the open fails with Error::tooManyLinks()
    // (O_NOFOLLOW; on Windows the link itself is opened, and refused).
    OpenNoFollow = 1u << 4,
    // The open does not wait for the other end of a pipe: a pipe that no program reads fails at
    // once (ENXIO) when opened for writing. Reads and writes of the open file wait as usual.
    OpenNoWait = 1u << 5
};

// Permissions of a file that open creates, as POSIX mode bits (before the user's mask): 0666 for
// everybody's files, 0600 for the user's own.
using Permissions = unsigned;

// Opens `path`; noFile on a failure. Handles are not inherited by programs the process starts.
// On Windows other handles may read, write, rename and delete the file while it is open, as on
// POSIX. Reads go here directly; what changes a file goes through fileIo() (platform/fileio.h).
FileHandle openFile(const std::string& path, unsigned flags, Permissions permissions = 0666);
// Creates a new file of its own beside others, readable and writable by the user only:
// `pathTemplate` ends in "XXXXXX", which becomes the part that makes the name unique.
FileHandle createUniqueFile(std::string& pathTemplate);
// 0, or -1 on a failure (the handle is closed either way).
int closeFile(FileHandle file);
// Sets the permissions of an open file (POSIX mode bits; where there are none, nothing).
void setPermissions(FileHandle file, Permissions permissions);
// Whether the open file belongs to the user this program runs as (its owner is the process's
// user; on Windows the owner is the user or the owner that the user's new files get, such as
// the Administrators group). True where the file system keeps no owners (FAT); nothing when it
// can not be told (the reason is left for lastError()).
std::optional<bool> ownedByUser(FileHandle file);
// The permissions that open gives a file it creates with `permissions`: without the bits of the
// user's mask (umask) on POSIX; as they are where there is none.
Permissions newFilePermissions(Permissions permissions);

// Reads up to `length` bytes at `offset`, in one call of the system (an interrupted call goes
// on): the bytes read, 0 at the end of the file, -1 on a failure.
std::int64_t readAt(FileHandle file, void* data, std::size_t length, std::int64_t offset);
// Reads `length` bytes at `offset`, fewer only at the end of the file: the bytes read, or -1 on
// a failure.
std::int64_t readFull(FileHandle file, void* data, std::size_t length, std::int64_t offset);
// Reads up to `length` bytes at the file's own position: as readAt. (On Windows readAt and
// fileIo().pwrite move that position; a file is read or written one way or the other, never
// both.)
std::int64_t read(FileHandle file, void* data, std::size_t length);
// Writes up to `length` bytes at the file's own position (an interrupted call goes on): the
// bytes written, or -1 on a failure.
std::int64_t write(FileHandle file, const void* data, std::size_t length);
// Writes all of `length` bytes at the file's own position, call after call: false on a failure.
bool writeAll(FileHandle file, const void* data, std::size_t length);

// Makes what was written to `file` durable (its content; fdatasync): 0, or -1 on a failure.
int flushData(FileHandle file);

// These change files directly; what changes the data files and the save history goes through
// fileIo() instead (platform/fileio.h), for the tests to watch.
// Puts the file at `from` in the place of the one at `to` in one step: 0, or -1 on a failure.
int replaceFile(const std::string& from, const std::string& to);
// Removes the name `path` of a file: 0, or -1 on a failure.
int removeFile(const std::string& path);

// The standard streams of the process, as handles (for writing without stdio's buffer).
FileHandle standardOutput();
FileHandle standardError();

// Takes a lock on a whole open file that other processes' locks respect, and other handles' of
// this process too: shared (readers) or exclusive (one writer), waiting for it unless `wait` is
// false (then a lock held elsewhere fails at once, with Error::busy()). Advisory: it stops no one
// who does not ask for it (on Windows a byte far past any end of file is locked, so reads and
// writes never meet it). A lock goes with the handle's close.
enum class Lock { Shared, Exclusive };
bool lockFile(FileHandle file, Lock lock, bool wait = true);
void unlockFile(FileHandle file);

// The programs that hold the file at `path` open, by the names the system gives them ("Microsoft
// Excel"), for a message about a file in use (this program left out); empty when the system can
// not tell. On Windows the Restart Manager says; POSIX has no such list.
std::vector<std::string> programsUsing(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Streams of the C library, for the readers and writers that want one (CSV files)

// std::fopen for a UTF-8 path; nullptr on a failure.
std::FILE* openStream(const std::string& path, const char* mode);
// Makes everything written to `stream` durable: its buffer to the system, then to the disk.
// 0, or -1 on a failure.
int flushStreamToDisk(std::FILE* stream);

// ---------------------------------------------------------------------------------------------
// File identity and kind

// Which file a path or a handle leads to; equal for the same file. On POSIX device and inode, on
// Windows the volume's serial number and the file index.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};

enum class FileType { Regular, Directory, Fifo, CharDevice, BlockDevice, Symlink, Other };

struct FileInfo {
    FileType type = FileType::Other;
    FileId id;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // the time of the last change of the content
    std::uint64_t links = 1;     // names the file has; 0 once every name is removed
};

// What is at `path`, after symbolic links; nothing on a failure.
std::optional<FileInfo> pathInfo(const std::string& path);
// The file at `path` itself: a symbolic link is one.
std::optional<FileInfo> linkInfo(const std::string& path);
// What an open file is.
std::optional<FileInfo> fileInfo(FileHandle file);
// Where the symbolic link at `path` points, as it is written in the link; nothing on a failure.
std::optional<std::string> readLink(const std::string& path);

// The absolute path of `path` without symbolic links, "." or ".."; nothing on a failure (the
// path must exist).
std::optional<std::string> canonicalPath(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Directories

// Creates one directory (its parent must exist): 0, or -1 on a failure.
int makeDirectory(const std::string& path, Permissions permissions);

// The names of the entries of `directory` without "." and "..", in the system's order: false on
// a failure, with the names read before it in `names`.
bool listDirectory(const std::string& directory, std::vector<std::string>& names);
// True when `directory` can be opened for listing.
bool canListDirectory(const std::string& directory);

// ---------------------------------------------------------------------------------------------
// The user's places

// An environment variable; nothing when it is not set.
std::optional<std::string> environment(const char* name);
// The user's home directory: HOME, else the account's; empty when there is none.
std::string homeDirectory();
// The directory of the user's data of programs ($XDG_DATA_HOME, else ~/.local/share), without a
// separator at its end; empty when there is no home. On Windows %LOCALAPPDATA%.
std::string userDataDirectory();
// The directory of the user's settings: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config (with HOME as it is set, empty when it is not). On Windows %APPDATA%.
std::string userConfigDirectory();
// The directories where the settings file re2vada.ini may be, in the order to try them: the
// user's settings directory on POSIX; on Windows the root of C:, which the game's other tools
// share, then %APPDATA%\velmaro-editor. Each ends in a separator.
std::vector<std::string> settingsDirectories();
// True when `path` is absolute: "/..." on POSIX; a drive letter with a separator ("C:\...",
// "C:/...") or a UNC path ("\\server\share") on Windows.
bool isAbsolutePath(const std::string& path);
// The separator that the system writes between a directory and a name.
char pathSeparator();
// True when `c` separates names in a path: '/', and also '\' on Windows.
bool isPathSeparator(char c);
// `directory` and `name` with the system's separator between them (none added when `directory`
// ends in one or is empty).
std::string joinPath(const std::string& directory, const std::string& name);
// The position of the last separator in `path`, or std::string::npos.
std::size_t lastSeparator(const std::string& path);

// How a system writes paths: POSIX ("/home/ann/game"), or Windows ("C:\Game",
// "\\server\share\Game",
// '/' read as '\'). The functions below take the style, so that each system's rules can be
// checked on the other; pathStyle() is this system's.
enum class PathStyle { Posix, Windows };
PathStyle pathStyle();
// The root of an absolute path as the style writes it, ending in its separator: "/"; "C:\" (the
// letter as given); "\\server\share\". Empty when `path` is not absolute.
std::string pathRoot(const std::string& path, PathStyle style);
// `path` made absolute against the absolute directory `base` when it is not ("\Game" on Windows
// against base's drive), without ".", "..", doubled separators or a separator at its end (a root
// keeps its own), every separator the style's. ".." never leaves the root.
std::string cleanPath(const std::string& path, const std::string& base, PathStyle style);
// The directory that holds a clean path; a root for itself.
std::string parentPath(const std::string& clean, PathStyle style);
// The last name of a clean path; a root is its own name.
std::string lastName(const std::string& clean, PathStyle style);
// A clean directory path with the style's separator at its end (a root has one already).
std::string directoryText(const std::string& clean, PathStyle style);
// `directory` and `name` with the style's separator between them, as joinPath does.
std::string joinPath(const std::string& directory, const std::string& name, PathStyle style);
// The form in which a path is handed to the system's calls: on Windows a path of 248 characters
// or more (more than a directory may have without it) becomes a full path with "\\?\" in front
// ("\\?\C:\...", "\\?\UNC\server\share\..."), with which the calls take paths of up to
// 32,767 characters, where Windows has not been told to take long paths anyway; any other path,
// and every path elsewhere, is left as it is.
std::string systemPathForm(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Text, the command line and the console

// UTF-8 and UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::u16string utf16(const std::string& text);
std::string utf8(const std::u16string& text);

// The program's arguments in UTF-8: argv on POSIX; on Windows the command line as UTF-16
// (whatever the code page), each argument converted.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Runs `program` as a program's main function with the arguments of commandLineArguments (UTF-8,
// argv[argc] null) and, while it runs, a StandardStreams: its exit status.
int runMain(int argc, char** argv, int (*program)(int, char**));

// For the time of its life, the standard streams carry bytes as they are: on Windows standard
// input and output are binary (no CR put before LF), and the UTF-8 text written to a console is
// shown through the console's UTF-16 calls, so that every name reads right whatever the code
// page. Nothing on POSIX. At most one at a time; its end flushes stdout and stderr.
class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
};

// How this system names its places and ways, for texts that tell the user about them (the
// tool's help texts name the Windows places in the Windows build).
struct Conventions {
    bool windows;                 // help also with /? and -?; a path can not hold '"'
    const char* historyDirectory; // where the save history is kept
    const char* settingsFile;     // where the directory the editor remembers is kept
    const char* nullDevice;       // the file that swallows what is written to it
    const char* exampleDirectory; // a game directory, for examples
};
const Conventions& conventions();

// What separates the cells of a list where the user lives: on Windows the list separator of the
// regional settings (what Excel puts between the cells of a CSV, ';' in Germany, France and many
// other countries) when it is one of , ; and tab; ',' otherwise and elsewhere.
char listSeparator();

// Whether the standard error stream leads to a terminal (a console on Windows) that a person
// watches, rather than a file or a pipe.
bool standardErrorIsTerminal();
// Whether standard output does.
bool standardOutputIsTerminal();

// From now on, text written to standard output through the C library's streams ends its lines as
// the system's text files do when it goes to a file or a pipe: CR LF on Windows, LF elsewhere
// (nothing changes on POSIX). A console is left as it is. Bytes written through standardOutput()
// (an export) are never changed. Call it once, inside runMain.
void useSystemLineEnds();

// ---------------------------------------------------------------------------------------------
// Child processes (for the tests that run a program, or kill one in the middle of its work)

using ProcessId = std::intptr_t;
inline constexpr ProcessId noProcess = -1;

// Where a started program's standard streams lead, and what its environment holds. Paths are
// UTF-8; an empty one leaves the stream where this process's own leads.
struct ProcessSetup {
    std::string inputPath;  // standard input, read from this file
    std::string outputPath; // standard output, into this file (created or cut)
    std::string errorPath;  // standard error, into this file (created or cut); when empty, where
                            // the output goes
    // Variables of its environment that take the place of this process's ones of the same name
    // (on Windows the names are compared without regard to case, as the system does).
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts `program` with `arguments` (UTF-8) as `setup` says: noProcess on a failure.
ProcessId startProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const ProcessSetup& setup);
// Starts `program` with `arguments`, its standard output and error going to the file at
// `outputPath` (created or cut), or to this process's own when `outputPath` is empty.
inline ProcessId startProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& outputPath = {}) {
    ProcessSetup setup;
    setup.outputPath = outputPath;
    return startProcess(program, arguments, setup);
}
// Ends the process at once, as a kill from outside or a power cut would (SIGKILL;
// TerminateProcess).
void killProcess(ProcessId process);
// Waits for the process to end: its exit status, or -1 when it was killed or can not be waited
// for.
int waitProcess(ProcessId process);

// ---------------------------------------------------------------------------------------------
// Time and process

// The local time of `seconds` since the epoch, broken down; false when it can not be known.
bool localTime(std::time_t seconds, std::tm& parts);
// Makes a write past the largest file size the process may write fail with an error to report,
// instead of a signal ending the program (SIGXFSZ; nothing where there is no such signal).
void ignoreFileSizeSignal();

// ---------------------------------------------------------------------------------------------
// Memory

// Reserves `bytes` of zero-filled memory in pages of its own, taken from the system only as it
// is written; nullptr when the system refuses. Large pages back it where the system has them.
void* reservePages(std::size_t bytes);
// Gives back memory of reservePages whole.
void releasePages(void* data, std::size_t bytes);
// Asks the system to back a large buffer about to be filled with large pages where it can:
// filled 4 KiB at a time, tens of megabytes cost thousands of page faults, which take longer than
// the filling itself.
void preferLargePages(const void* data, std::size_t bytes);
// Gives the memory that the allocator keeps without using it (in every thread's arena) back to
// the system, where the allocator can.
void giveBackFreeMemory();
// The memory the system could give the program now without swapping (free memory and caches it
// can drop), in bytes; nothing when it can not be known.
std::optional<std::uint64_t> availableMemory();

} // namespace velmaro::platform
