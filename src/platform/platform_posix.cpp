// The platform layer on POSIX systems (Linux).

#include "platform/fileio.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmaro::platform {

namespace {

// Puts the platform layer's calls on top of POSIX ones: handles are file descriptors and an Error
// is an errno value. A call that fails says so in its return value and leaves the cause in errno,
// where lastError picks it up, so a function that cleans up after a failure saves errno first and
// restores it. Reads, writes, opens, locks and waits start again when a signal interrupts them.
// The FileIo methods at the end mostly forward to the free functions above them.
int fd(FileHandle file) {
    return int(file);
}

FileInfo infoOf(const struct stat& st) {
    // A kind that none of the branches names, such as a socket, keeps the type that FileInfo
    // starts with.
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.type = FileType::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.type = FileType::Directory;
    } else if (S_ISFIFO(st.st_mode)) {
        info.type = FileType::Fifo;
    } else if (S_ISCHR(st.st_mode)) {
        info.type = FileType::CharDevice;
    } else if (S_ISBLK(st.st_mode)) {
        info.type = FileType::BlockDevice;
    } else if (S_ISLNK(st.st_mode)) {
        info.type = FileType::Symlink;
    }
    // An inode number is unique only within its file system, so the device is part of the
    // identity.
    info.id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    info.size = std::int64_t(st.st_size);
    // The seconds are widened to 64 bits before the multiplication, which would overflow 32 bits:
    // 2 s and 5 ns become 2000000005.
    info.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.links = std::uint64_t(st.st_nlink);
    return info;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Errors

bool Error::notFound() const {
    return code == ENOENT;
}

bool Error::alreadyExists() const {
    return code == EEXIST;
}

// Covers missing permission, a read-only file system, and an operation that is refused whatever
// the mode bits say.
bool Error::writeRefused() const {
    return code == EACCES || code == EROFS || code == EPERM;
}

bool Error::inUse() const {
    return code == ETXTBSY || code == EBUSY;
}

Error Error::noSpace() {
    return {ENOSPC};
}

Error Error::io() {
    return {EIO};
}

Error Error::badHandle() {
    return {EBADF};
}

Error Error::tooManyLinks() {
    return {ELOOP};
}

// The code that flock gives when LOCK_NB meets a held lock, so an Error made here equals the one
// after a failed lockFile without waiting.
Error Error::busy() {
    return {EWOULDBLOCK};
}

Error lastError() {
    return {errno};
}

// A successful call need not reset errno, so the fallback is reached only if errno was zero
// beforehand and nothing has set it since.
Error lastErrorOr(Error fallback) {
    return errno != 0 ? Error{errno} : fallback;
}

void setLastError(Error error) {
    errno = error.code;
}

std::string reason(Error error) {
    return std::strerror(error.code);
}

// ---------------------------------------------------------------------------------------------
// Open files

FileHandle openFile(const std::string& path, unsigned flags, Permissions permissions) {
    // OpenReadWrite wins over OpenWrite; with neither flag the file is opened for reading only.
    int how = (flags & OpenReadWrite) ? O_RDWR : (flags & OpenWrite) ? O_WRONLY : O_RDONLY;
    // Keeps the descriptor out of programs started by startProcess. Setting it within the open
    // leaves no moment at which another thread could start a child that inherits it.
    how |= O_CLOEXEC;
    if (flags & OpenCreate) {
        how |= O_CREAT;
    }
    if (flags & OpenTruncate) {
        how |= O_TRUNC;
    }
    // Makes the open fail with ELOOP if the last part of the path is a symbolic link; links in the
    // directories before it are still followed.
    if (flags & OpenNoFollow) {
        how |= O_NOFOLLOW;
    }
    // Without this, opening a FIFO for reading would block until a writer appears.
    if (flags & OpenNoWait) {
        how |= O_NONBLOCK;
    }
    int result;
    do {
        // The permissions matter only when O_CREAT makes a new file, and the process's umask is
        // taken off them.
        result = ::open(path.c_str(), how, mode_t(permissions));
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return noFile;
    }
    // Only the open itself does not wait.
    if ((flags & OpenNoWait) &&
        ::fcntl(result, F_SETFL, ::fcntl(result, F_GETFL) & ~O_NONBLOCK) != 0) {
        // close may overwrite errno, and the caller needs the error of fcntl.
        const int error = errno;
        ::close(result);
        errno = error;
        return noFile;
    }
    return FileHandle(result);
}

// The template must end in "XXXXXX". mkstemp overwrites those characters in place, so on success
// the string holds the name of the new file, which is open for reading and writing.
FileHandle createUniqueFile(std::string& pathTemplate) {
    const int result = ::mkstemp(pathTemplate.data());
    return result < 0 ? noFile : FileHandle(result);
}

// Not repeated on EINTR, unlike the reads and writes: Linux has released the descriptor by then,
// and a second close could hit a file that another thread has just opened under the same number.
int closeFile(FileHandle file) {
    return ::close(fd(file));
}

// fchmod applies the bits without the umask; newFilePermissions works out what a newly created
// file would get.
void setPermissions(FileHandle file, Permissions permissions) {
    (void)::fchmod(fd(file), mode_t(permissions));
}

// An empty result means that the owner could not be read, which is different from a file that
// belongs to someone else.
std::optional<bool> ownedByUser(FileHandle file) {
    struct stat st {};
    if (::fstat(fd(file), &st) != 0) {
        return std::nullopt;
    }
    return st.st_uid == ::geteuid();
}

Permissions newFilePermissions(Permissions permissions) {
    // The mask can only be read by setting it: set it back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, 0666 becomes 0644.
    return permissions & ~Permissions(mask);
}

// Leaves the file's own position alone, so reads at different offsets can share a handle. One call
// may return fewer bytes than asked; 0 is the end of the file and -1 an error.
std::int64_t readAt(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd(file), data, length, off_t(offset));
    } while (n < 0 && errno == EINTR);
    return std::int64_t(n);
}

// Reads at the file's current position and moves it on, so it also works on pipes, which have no
// offsets.
std::int64_t read(FileHandle file, void* data, std::size_t length) {
    ssize_t n;
    do {
        n = ::read(fd(file), data, length);
    } while (n < 0 && errno == EINTR);
    return std::int64_t(n);
}

// May write only part of the data; the caller has to go on from the returned count.
std::int64_t write(FileHandle file, const void* data, std::size_t length) {
    ssize_t n;
    do {
        n = ::write(fd(file), data, length);
    } while (n < 0 && errno == EINTR);
    return std::int64_t(n);
}

// Also writes the metadata needed to read the data back, such as a new size, but may leave out the
// times.
int flushData(FileHandle file) {
    return ::fdatasync(fd(file));
}

// An existing `to` is replaced in one step, so others see either the old file or the new one. Both
// paths must be on the same file system. FileIo::syncDirectory makes the new name last through a
// crash.
int replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str());
}

// Removes only the name: the contents stay until the last link and the last open handle are gone.
int removeFile(const std::string& path) {
    return ::unlink(path.c_str());
}

FileHandle standardOutput() {
    return STDOUT_FILENO;
}

FileHandle standardError() {
    return STDERR_FILENO;
}

// The lock belongs to the opened file, not to the process: two separate opens of one file exclude
// each other even within one process. It binds only those who also call flock. With `wait` false,
// a lock held elsewhere fails at once with EWOULDBLOCK.
bool lockFile(FileHandle file, Lock lock, bool wait) {
    int result;
    do {
        result =
            ::flock(fd(file), (lock == Lock::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlockFile(FileHandle file) {
    (void)::flock(fd(file), LOCK_UN);
}

// ---------------------------------------------------------------------------------------------
// Streams

std::FILE* openStream(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

int flushStreamToDisk(std::FILE* stream) {
    // The order matters: fflush hands the stream's buffer to the system, and fsync then puts it on
    // the disk. If the first fails, the second is skipped and errno keeps the first error.
    if (std::fflush(stream) != 0 || ::fsync(::fileno(stream)) != 0) {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// File identity and kind

std::optional<FileInfo> pathInfo(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so the result describes the target, and a link whose target is
    // gone gives nothing.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return infoOf(st);
}

std::optional<FileInfo> linkInfo(const std::string& path) {
    struct stat st {};
    // lstat describes the link itself, so a dangling link still has a result, with type Symlink.
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return infoOf(st);
}

std::optional<FileInfo> fileInfo(FileHandle file) {
    struct stat st {};
    if (::fstat(fd(file), &st) != 0) {
        return std::nullopt;
    }
    return infoOf(st);
}

std::optional<std::string> readLink(const std::string& path) {
    std::string link(256, '\0');
    while (true) {
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) {
            return std::nullopt;
        }
        // readlink cuts a long target short without an error, so a full buffer may hold only part
        // of it. A target of 256 bytes fills the first buffer and is read again with 512; one of
        // 255 is taken at once.
        if (std::size_t(length) < link.size()) {
            link.resize(std::size_t(length));
            return link;
        }
        link.resize(link.size() * 2);
    }
}

std::optional<std::string> canonicalPath(const std::string& path) {
    // Every part of the path must exist. Given no buffer, realpath allocates the result, which has
    // to be freed here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    std::string canonical(resolved);
    std::free(resolved);
    return canonical;
}

std::string systemPathForm(const std::string& path) {
    return path; // the system takes a path as long as its file system does
}

std::vector<std::string> programsUsing(const std::string&) {
    return {}; // opens do not shut each other out, and no list of who has a file open is kept
}

// ---------------------------------------------------------------------------------------------
// Directories

int makeDirectory(const std::string& path, Permissions permissions) {
    // Makes the last directory only: the parent must exist, and a name already taken fails with
    // EEXIST.
    return ::mkdir(path.c_str(), mode_t(permissions));
}

bool listDirectory(const std::string& directory, std::vector<std::string>& names) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        return false;
    }
    int error = 0;
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because the work on the previous entry may have changed
        // it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name(entry->d_name);
        // Names are added to what the vector already holds, in the file system's order; those read
        // before an error stay in it.
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // Puts back the result of the reading, since closedir may have changed errno.
    errno = error;
    return error == 0;
}

bool canListDirectory(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        return false;
    }
    ::closedir(dir);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The user's places

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        // A variable that is set but empty gives an empty string, not an empty optional.
        return std::nullopt;
    }
    return std::string(value);
}

std::string homeDirectory() {
    // An empty HOME counts as unset, and the user database is asked instead.
    if (const char* h = std::getenv("HOME"); h && h[0] != '\0') {
        return h;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return {};
}

std::string userDataDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative value would depend on the current directory, so it is passed over for the
    // default.
    if (data && data[0] == '/') {
        return data;
    }
    return homeDirectory() + "/.local/share";
}

std::string userConfigDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

std::vector<std::string> settingsDirectories() {
    // The slash at the end lets a file name be appended directly.
    return {userConfigDirectory() + "/"};
}

bool isAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

char pathSeparator() {
    return '/';
}

bool isPathSeparator(char c) {
    return c == '/';
}

// ---------------------------------------------------------------------------------------------
// The command line and the console

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// Nothing to switch: POSIX streams do not tell text from binary.
void useSystemLineEnds() {}

StandardStreams::StandardStreams() = default;

StandardStreams::~StandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------------------------
// Child processes

ProcessId startProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const ProcessSetup& setup) {
    std::vector<char*> argv;
    // By convention the first argument is the program itself. The casts only satisfy posix_spawn's
    // signature; the pointers lead into the caller's strings, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // This process's environment, with the variables of `setup` in place of their namesakes.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        // "LANG=C" gives the name "LANG"; an entry without '=' is taken whole as its name.
        const std::string_view name = variable.substr(0, variable.find('='));
        if (std::none_of(setup.environment.begin(), setup.environment.end(),
                         [&](const auto& set) { return set.first == name; })) {
            variables.emplace_back(variable);
        }
    }
    for (const auto& [name, value] : setup.environment) {
        variables.push_back(name + "=" + value);
    }
    // The pointers are taken only once `variables` is complete, because a later push_back could
    // move the strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child, in the order they are added, before the program starts. A
    // stream with an empty path is inherited from this process.
    if (!setup.inputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, setup.inputPath.c_str(), O_RDONLY,
                                         0);
    }
    if (!setup.outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!setup.errorPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (!setup.outputPath.empty()) {
        // Must come after the action that opens standard output, since it copies that descriptor.
        // Sharing one open file means sharing one position, so the two streams do not overwrite
        // each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, so it is stored there for lastError.
    // It takes `program` as a path and does not search PATH.
    if (error != 0) {
        errno = error;
        return noProcess;
    }
    return ProcessId(pid);
}

// The child cannot catch this signal. It still has to be collected with waitProcess, or its entry
// stays in the process table.
void killProcess(ProcessId process) {
    ::kill(pid_t(process), SIGKILL);
}

int waitProcess(ProcessId process) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_t(process), &status, 0);
    } while (result < 0 && errno == EINTR);
    // -1 stands both for a failed wait and for a child ended by a signal, as after killProcess; a
    // normal exit gives 0 to 255.
    if (result < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// ---------------------------------------------------------------------------------------------
// Time and process

bool localTime(std::time_t seconds, std::tm& parts) {
    return ::localtime_r(&seconds, &parts) != nullptr;
}

// With the signal ignored, a write past the file size limit fails with EFBIG instead of ending the
// process.
void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// ---------------------------------------------------------------------------------------------
// Memory

void* reservePages(std::size_t bytes) {
    // The pages read as zero and take up memory only once touched; MAP_NORESERVE asks the system
    // not to set swap aside for the whole range.
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    preferLargePages(data, bytes);
    return data;
}

void releasePages(void* data, std::size_t bytes) {
    ::munmap(data, bytes);
}

// glibc may keep freed memory for later allocations; this asks it to return what it can to the
// system. Without glibc nothing happens.
void giveBackFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

std::optional<std::uint64_t> availableMemory() {
    // Linux says it in /proc/meminfo ("MemAvailable:   123456 kB").
    if (const FileHandle info = openFile("/proc/meminfo", OpenRead); info != noFile) {
        char text[4096];
        // One byte is left for the terminator that strstr and strtoull rely on.
        const std::int64_t got = readFull(info, text, sizeof text - 1, 0);
        closeFile(info);
        if (got > 0) {
            text[got] = '\0';
            if (const char* line = std::strstr(text, "MemAvailable:")) {
                char* end = nullptr;
                // 13 is the length of "MemAvailable:", and strtoull skips the spaces after it.
                // 123456 kB gives 126418944 bytes. If no digits follow, `end` does not move and
                // the fallback below is used.
                const unsigned long long kib = std::strtoull(line + 13, &end, 10);
                if (end != line + 13) {
                    return std::uint64_t(kib) * 1024;
                }
            }
        }
    }
    // This counts free pages only, not cache that could be reclaimed, so it tends to be lower than
    // MemAvailable.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) {
        return std::nullopt;
    }
    return std::uint64_t(pages) * std::uint64_t(size);
}

void preferLargePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start is rounded up and end down, so only whole 2 MiB blocks inside the range are advised.
    // From 3 MiB with 6 MiB of length, that is 4 to 8 MiB; with 2 MiB of length both ends land on
    // 4 MiB and nothing is done.
    const std::uintptr_t begin = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kLarge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------------------------------------
// The system's FileIo

FileHandle FileIo::open(const char* path, unsigned flags, Permissions permissions) {
    return openFile(path, flags, permissions);
}

std::int64_t FileIo::pread(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    return readAt(file, data, length, offset);
}

// May write less than `length`, like write, but at the given offset and without moving the file's
// position.
std::int64_t FileIo::pwrite(FileHandle file, const void* data, std::size_t length,
                            std::int64_t offset) {
    ssize_t n;
    do {
        n = ::pwrite(fd(file), data, length, off_t(offset));
    } while (n < 0 && errno == EINTR);
    return std::int64_t(n);
}

int FileIo::fdatasync(FileHandle file) {
    return flushData(file);
}

// A longer length extends the file with zeros.
int FileIo::ftruncate(FileHandle file, std::int64_t length) {
    return ::ftruncate(fd(file), off_t(length));
}

int FileIo::rename(const char* from, const char* to) {
    return replaceFile(from, to);
}

int FileIo::unlink(const char* path) {
    return removeFile(path);
}

// Creating, renaming or removing a file changes its directory, and that change survives a crash
// for certain only after the directory itself is synced.
int FileIo::syncDirectory(const char* path) {
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    const int result = ::fsync(dir);
    // close could replace the error of fsync.
    const int error = errno;
    ::close(dir);
    errno = error;
    return result;
}

} // namespace velmaro::platform
