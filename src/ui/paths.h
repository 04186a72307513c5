#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace velmaro::paths {

// Paths between the windows (QString) and the platform layer (bytes: the file system's own on
// Linux, so that a name that is not UTF-8 keeps its bytes; UTF-8 on Windows, whose names are
// UTF-16, where bytes that are not UTF-8 are read in the ANSI code page as the platform layer
// reads them).
QString text(const std::string& bytes);
QString text(const QByteArray& bytes);
std::string bytes(const QString& path);

// A path as Qt gives it (a file dialog's, QFileInfo's: '/' between the names) in the system's
// own form, as bytes: "C:\Games\players.csv" on Windows.
std::string native(const QString& qtPath);

// A directory of Qt's as the user reads it: the system's separators and one at its end
// ("C:\GAME\", "/srv/game/").
QString directoryText(const QString& qtDirectory);

} // namespace velmaro::paths
