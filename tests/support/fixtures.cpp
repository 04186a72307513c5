/*
 * Moves whole files between disk and memory for tests, and finds which data files the process
 * holds open by walking its handles or descriptors. Both platform branches pass each path through
 * one name filter, and its results take the same canonical form as a path a test converts itself,
 * so the two compare as equal strings.
 */
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace velmaro::testing {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList openDataFiles() {
    QStringList open;
    // The name must match exactly, case included. A file open through two handles is listed twice.
    const auto note = [&open](const QString& target) {
        const QString name = QFileInfo(target).fileName();
        if (name == QLatin1String("players.db1") || name == QLatin1String("tmdata.db1")) {
            open << QFileInfo(target).canonicalFilePath();
        }
    };
#ifdef Q_OS_WIN
    // A process's handles are small multiples of 4: each one that is a file on a disk says its
    // path ("\\?\C:\...").
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            continue;
        }
        wchar_t path[32768];
        const DWORD length = GetFinalPathNameByHandleW(handle, path, 32768, FILE_NAME_NORMALIZED);
        // Zero means failure; a result of 32768 or more is the size needed, with the buffer left
        // unusable.
        if (length == 0 || length >= 32768) {
            continue;
        }
        QString target = QString::fromWCharArray(path, int(length));
        // Drops four characters: "\\?\C:\d\players.db1" becomes "C:\d\players.db1".
        if (target.startsWith(QLatin1String("\\\\?\\"))) {
            target = target.mid(4);
        }
        note(QDir::fromNativeSeparators(target));
    }
#else
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System | QDir::Files)) {
        note(entry.symLinkTarget());
    }
#endif
    open.sort();
    return open;
}

QString canonical(const std::string& path) {
    // Gives an empty string when the file does not exist.
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).canonicalFilePath();
}

} // namespace velmaro::testing
