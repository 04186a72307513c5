#pragma once

// What the shell tests share: a program started the way main() starts it, the messages it gave,
// the settings file, and small data directories.

#include "app/appstate.h"
#include "shell/shell.h"
#include "support/messagecatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmaro::testing {

// One run of the program: its state and its shell, as main() makes them.
struct Program {
    AppState state;
    Shell shell{state};
    MessageCatcher messages;

    ~Program() {
        // Windows closed in the test are deleted later; let that happen before the state goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Where the program keeps its settings file in the tests: the user's own place, which the test
// program has moved to a directory of its own.
inline QString settingsFile() {
    return QString::fromStdString(settingsPlace(false).path);
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings record for a directory: its bytes, then NUL bytes up to 50.
inline QByteArray settingsRecord(const QByteArray& directory) {
    QByteArray record = directory.left(50);
    record.append(50 - record.size(), '\0');
    return record;
}

// A data file with its header and one record of zero bytes.
inline bool writeDataFile(const QString& path) {
    const bool players = path.endsWith(QLatin1String("players.db1"));
    return writeFile(path, QByteArray(players ? 666 + 215 : 4579 + 776, '\0'));
}

// The windows on the screen that are of type T.
template <class T> QList<T*> visibleWindows() {
    QList<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible()) {
            found << window;
        }
    }
    return found;
}

// Runs the event loop as the program's main() does, with `steps` run first. True when the
// program ended by itself (its last window closed) within the time limit.
inline bool runsToItsEnd(const std::function<void()>& steps, int limitMs = 10000) {
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    limit.start(limitMs);
    QTimer::singleShot(0, steps);
    QApplication::exec();
    return !timedOut;
}

} // namespace velmaro::testing
