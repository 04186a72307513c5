/*
 * Reads and writes whole test files through QFile, and finds the data files this process holds
 * open by following the links under /proc/self/fd, which ties that part to Linux.
 */
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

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
    // A failed write returns -1, which never equals the size, so it gives false too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList openDataFiles() {
    QStringList open;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System | QDir::Files)) {
        const QString target = entry.symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        // Only the last part of the target is compared, so the directory does not matter, and a
        // file open through two descriptors is listed twice.
        if (name == QLatin1String("players.db1") || name == QLatin1String("tmdata.db1")) {
            open << target;
        }
    }
    open.sort();
    return open;
}

QString canonical(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).canonicalFilePath();
}

} // namespace velmaro::testing
