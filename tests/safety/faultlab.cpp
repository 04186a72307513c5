/*
 * Lets tests make system calls fail on demand: full or read-only file systems, file size limits,
 * failing POSIX calls and failing flushes. prepareProcess sets up the process first, and what
 * could not be set up is kept as a reason text, empty once that part works. Mount depends on the
 * namespace set up there, FailurePoint on the libfiu functions found there; both undo their effect
 * when destroyed, as FileSizeLimit does. Flush failures need no preparation, because the program's
 * own fdatasync reads the counters and the action that the tests set.
 */
#include "safety/faultlab.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace velmaro::faults {

namespace {

constexpr const char* kPosixFailurePoints = "/usr/lib/fiu/fiu_posix_preload.so";
// Set before the program runs itself again, so that the second run goes on instead of starting a
// third.
constexpr const char* kRunAgainMark = "VELMARO_FAULTS_PREPARED";
constexpr unsigned kFiuOnetime = 1; // FIU_ONETIME of fiu-control.h

using FiuInit = int (*)(unsigned);
using FiuEnable = int (*)(const char*, int, void*, unsigned);
using FiuDisable = int (*)(const char*);

// Both texts start as reasons, so a test that asks before prepareProcess has run is told no. Empty
// means ready.
QString noMounts = QStringLiteral("the program was not prepared for mounts");
QString noFailurePoints = QStringLiteral("the program was not prepared for failure points");
FiuEnable fiuEnable = nullptr;
FiuDisable fiuDisable = nullptr;

std::atomic<int> pendingFlushError{0};
std::atomic<int> flushes{0};
std::atomic<int> pendingFlushFailures{0};
// Built on first use, so a flush during static initialisation already finds it.
std::function<void()>& flushAction() {
    static std::function<void()> action;
    return action;
}

QString systemError(const char* what, int error) {
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(error));
}

// The text goes out in one write, because the kernel takes an ID map only as a single write.
bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Returns when there is nothing to do or execv failed; otherwise the program starts afresh with
// the same arguments.
void runAgainWithFailurePoints(char** argv) {
    if (std::getenv(kRunAgainMark) || ::access(kPosixFailurePoints, R_OK) != 0) {
        return;
    }
    ::setenv(kRunAgainMark, "1", 1);
    std::string preload = kPosixFailurePoints;
    // libfiu wraps malloc and mmap too: an AddressSanitizer runtime of its own library must come
    // before it, to keep the memory to itself (its own wrappers of the POSIX calls then reach
    // libfiu's).
    Dl_info sanitizer{};
    // A sanitizer linked into the program itself gives a file name without ".so" and needs no
    // preloading.
    if (void* init = ::dlsym(RTLD_DEFAULT, "__asan_init");
        init && ::dladdr(init, &sanitizer) && sanitizer.dli_fname &&
        std::string(sanitizer.dli_fname).find(".so") != std::string::npos) {
        preload = std::string(sanitizer.dli_fname) + ":" + preload;
    }
    if (const char* other = std::getenv("LD_PRELOAD"); other && *other) {
        preload += std::string(":") + other;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Could not run again: go on without failure points.
}

void findFailurePoints() {
    const auto init = reinterpret_cast<FiuInit>(::dlsym(RTLD_DEFAULT, "fiu_init"));
    fiuEnable = reinterpret_cast<FiuEnable>(::dlsym(RTLD_DEFAULT, "fiu_enable"));
    fiuDisable = reinterpret_cast<FiuDisable>(::dlsym(RTLD_DEFAULT, "fiu_disable"));
    if (!init || !fiuEnable || !fiuDisable) {
        noFailurePoints = QStringLiteral("libfiu's POSIX failure points are not loaded (%1 from "
                                         "Debian's libfiu0 is needed)")
                              .arg(QLatin1String(kPosixFailurePoints));
        return;
    }
    if (init(0) != 0) {
        noFailurePoints = QStringLiteral("libfiu could not be initialised");
        return;
    }
    noFailurePoints.clear();
    // The programs that the tests start run without them.
    ::unsetenv("LD_PRELOAD");
}

// The IDs are read before unshare, since afterwards they show as unmapped until the maps are
// written.
void enterOwnNamespaces() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        noMounts =
            systemError("a user and mount namespace of its own is not permitted (unshare)", errno);
        return;
    }
    (void)writeProcFile("/proc/self/setgroups", "deny");
    // User 1000 gives "0 1000 1": root inside stands for 1000 outside, for one ID. Without
    // privileges the kernel accepts gid_map only after setgroups is denied.
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        noMounts = systemError("the user namespace could not be set up", errno);
        return;
    }
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        noMounts = systemError("the mount namespace could not be made private", errno);
        return;
    }
    noMounts.clear();
}

} // namespace

// Call it before any thread starts: unshare refuses a new user namespace to a process with several
// threads. Running again comes first, as it discards the function pointers found so far.
void prepareProcess(char** argv) {
    runAgainWithFailurePoints(argv);
    findFailurePoints();
    enterOwnNamespaces();
}

QString whyNoMounts() {
    return noMounts;
}

QString whyNoFailurePoints() {
    return noFailurePoints;
}

Mount::Mount(const QString& options) : options_(options) {
    if (!noMounts.isEmpty()) {
        error_ = noMounts;
        return;
    }
    if (!directory_.isValid()) {
        error_ = directory_.errorString();
        return;
    }
    const QByteArray where = QFile::encodeName(path());
    const QByteArray how = options.toLatin1();
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, how.constData()) != 0) {
        error_ = systemError("mount tmpfs", errno);
        return;
    }
    mounted_ = true;
}

// Detaching works even while files in the mount are still open.
Mount::~Mount() {
    if (mounted_) {
        (void)::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
}

// A remount replaces the flags, so those of the first mount are repeated. It fails while a file
// there is open for writing.
bool Mount::makeReadOnly() {
    const QByteArray where = QFile::encodeName(path());
    const QByteArray how = options_.toLatin1();
    return mounted_ && ::mount(nullptr, where.constData(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, how.constData()) == 0;
}

bool Mount::fill() {
    const QByteArray filler = QFile::encodeName(filePath(QStringLiteral(".filler")));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Short writes fill the last block; the write after them fails.
    const std::string block(4096, 'F');
    while (::write(fd, block.data(), block.size()) >= 0) {
    }
    // Kept before close can change it; only a full file system counts as success, not another
    // write error.
    const int error = errno;
    ::close(fd);
    return error == ENOSPC;
}

void Mount::unfill() {
    QFile::remove(filePath(QStringLiteral(".filler")));
}

FileSizeLimit::FileSizeLimit(qint64 bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Only the soft limit changes, so the old one can be restored without privileges. Writing past
    // it raises SIGXFSZ, which ends the process unless ignored or handled.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
}

// The error number travels in the pointer value itself. Without libfiu nothing is enabled, and the
// destructor then leaves it alone.
FailurePoint::FailurePoint(const char* name, int error, bool once) : name_(name) {
    enabled_ = fiuEnable && fiuEnable(name, 1, reinterpret_cast<void*>(std::intptr_t(error)),
                                      once ? kFiuOnetime : 0) == 0;
}

FailurePoint::~FailurePoint() {
    if (enabled_) {
        fiuDisable(name_);
    }
}

void failNextFlush(int error) {
    failFlushes(error, 1);
}

// Replaces what was pending instead of adding to it. With a count of 3, three flushes fail with
// this error and the fourth reaches the system; 0 calls off the failures.
void failFlushes(int error, int count) {
    pendingFlushError = error;
    pendingFlushFailures = count;
}

void duringNextFlush(std::function<void()> action) {
    flushAction() = std::move(action);
}

// Counts failed flushes too, from the start of the program, so compare two readings.
int flushCalls() {
    return flushes;
}

} // namespace velmaro::faults

// The program's fdatasync: fails once when a test has asked for it, else the system's.
extern "C" int fdatasync(int fd) {
    using velmaro::faults::flushes;
    using velmaro::faults::pendingFlushError;
    ++flushes;
    // Taken out before it runs, so an action that flushes does not call itself. As it runs before
    // the check below, it can still make this very flush fail.
    if (auto action = std::exchange(velmaro::faults::flushAction(), {})) {
        action();
    }
    if (velmaro::faults::pendingFlushFailures > 0) {
        if (--velmaro::faults::pendingFlushFailures == 0) {
            const int error = pendingFlushError.exchange(0);
            errno = error;
            return -1;
        }
        errno = pendingFlushError;
        return -1;
    }
    using Flush = int (*)(int);
    // RTLD_NEXT skips this definition; a plain lookup could find this function again and recurse
    // without end.
    static const auto system = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    return system(fd);
}
