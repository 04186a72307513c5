#pragma once

// Small helpers for tests that work on real files in a temporary directory.

#include "records/recordfile.h"

#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QString>

#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <sys/resource.h>

Q_DECLARE_METATYPE(velmaro::RecordKind)
Q_DECLARE_METATYPE(velmaro::OpenMode)

namespace fixtures {

// Bytes that differ from their neighbours and from zero, the same for the same seed.
inline QByteArray patternBytes(qsizetype size, std::uint32_t seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(1 + (x >> 24) % 255);
    }
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

inline QByteArray asBytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline qint64 headerOf(velmaro::RecordKind kind) {
    return velmaro::headerBytes(kind);
}
inline qint64 widthOf(velmaro::RecordKind kind) {
    return velmaro::layoutOf(kind).width;
}

// Sets the file size limit of this process (and of the programs it starts) for as long as it
// lives; a write beyond it then fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace fixtures
