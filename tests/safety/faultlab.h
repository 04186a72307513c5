#pragma once

// Ways to make the system fail under the editor, for a test program that runs as root (where file
// modes stop nothing):
//
// - file systems of its own (a tiny one that fills up, a read-only one): the program moves itself
//   into a user and mount namespace of its own at start, where it may mount a tmpfs, and its
//   mounts are seen by no other process;
// - a file-size limit (RLIMIT_FSIZE) with SIGXFSZ ignored, as the editor itself ignores it;
// - failure points in the C library's POSIX calls from libfiu (its fiu_posix_preload library,
//   loaded by running the program again with it preloaded);
// - a failing fdatasync of the program's own, since libfiu's fdatasync failure sets no errno.

#include <QString>
#include <QTemporaryDir>

#include <functional>

#include <sys/resource.h>

namespace velmaro::faults {

// Call first in main(), while the program has one thread. Runs the program again with libfiu's
// failure points loaded when they are installed and not loaded yet, then moves it into its own
// user and mount namespaces where it can. Either may fail; the tests that need it then skip.
void prepareProcess(char** argv);

// Empty when the program has its own mount namespace; else why not.
QString whyNoMounts();
// Empty when libfiu's failure points are loaded; else why not.
QString whyNoFailurePoints();

// A tmpfs of its own over a fresh temporary directory, unmounted when it goes.
class Mount {
public:
    // `options` as for mount -o: "size=64k".
    explicit Mount(const QString& options);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    // Empty when mounted; else what failed.
    const QString& error() const { return error_; }
    QString path() const { return directory_.path(); }
    QString filePath(const QString& name) const { return directory_.filePath(name); }

    // Mounts it again read-only: every later open for writing fails with EROFS.
    bool makeReadOnly();

    // Fills every byte that is still free with a file of its own; true when the file system is
    // then full (the next byte that needs a new block can not be written).
    bool fill();
    // Removes what fill() wrote.
    void unfill();

private:
    QTemporaryDir directory_;
    QString options_;
    QString error_;
    bool mounted_ = false;
};

// While it lives, the program may not make any file longer than `bytes` (a write beyond fails
// with EFBIG, a write across the limit is cut short there).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
};

// A libfiu failure point ("posix/io/rw/pwrite") that fails with `error` while it lives (only its
// first call when `once`).
class FailurePoint {
public:
    FailurePoint(const char* name, int error, bool once = false);
    ~FailurePoint();
    FailurePoint(const FailurePoint&) = delete;
    FailurePoint& operator=(const FailurePoint&) = delete;

    bool isEnabled() const { return enabled_; }

private:
    const char* name_;
    bool enabled_ = false;
};

// The next fdatasync of the program fails with `error`; the calls after it reach the system.
void failNextFlush(int error);
// The next `count` fdatasync calls fail with `error`.
void failFlushes(int error, int count);
// `action` runs inside the next fdatasync, before it reaches the system (another program acting
// while a flush is under way).
void duringNextFlush(std::function<void()> action);
// How many times the program has called fdatasync so far.
int flushCalls();

} // namespace velmaro::faults
