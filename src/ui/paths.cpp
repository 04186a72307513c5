/*
 * Converts paths between Qt's strings and plain bytes; both text() overloads end in one decoder,
 * and native() swaps the separators before it encodes.
 */
#include "ui/paths.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace velmaro::paths {

QString text(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on the conversion to QString, so hasError() means something only after
    // this line.
    QString decoded = utf8(bytes);
    if (!utf8.hasError()) {
        return decoded;
    }
    return QString::fromLocal8Bit(bytes);
#else
    return QFile::decodeName(bytes);
#endif
}

QString text(const std::string& bytes) {
    return text(QByteArray::fromStdString(bytes));
}

std::string bytes(const QString& path) {
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

std::string native(const QString& qtPath) {
    return bytes(QDir::toNativeSeparators(qtPath));
}

QString directoryText(const QString& qtDirectory) {
    QString directory = QDir::toNativeSeparators(qtDirectory);
    // A root such as "/" already ends in the separator and stays as it is.
    if (!directory.endsWith(QDir::separator())) {
        directory += QDir::separator();
    }
    return directory;
}

} // namespace velmaro::paths
