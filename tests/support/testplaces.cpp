// Linked into every QtTest program: before main(), the user's places move to a temporary
// directory of this process, removed when it ends — where the save history is (%LOCALAPPDATA% on
// Windows, $XDG_DATA_HOME on Linux), where the settings file is when it is the user's own
// (%APPDATA%, $XDG_CONFIG_HOME) and Qt's own settings; and Qt's test mode is on. So no test reads
// or writes the user's settings or history, also when it is started by hand, and tests running side
// by side (in one Wine prefix, or on a real Windows machine) never share them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <qpa/qwindowsysteminterface.h>
#endif

namespace {

struct TestPlaces {
    QTemporaryDir root;

    TestPlaces() {
        if (!root.isValid()) {
            qFatal("no temporary directory for the test's settings and history");
        }
        const QString data = root.filePath(QStringLiteral("data"));
        const QString config = root.filePath(QStringLiteral("config"));
        QDir().mkpath(data);
        QDir().mkpath(config);
#ifdef Q_OS_WIN
        qputenv("LOCALAPPDATA", QDir::toNativeSeparators(data).toUtf8());
        qputenv("APPDATA", QDir::toNativeSeparators(config).toUtf8());
#else
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
#endif
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        // And the program keeps to the user's own place (never C:\re2vada.ini, see Shell).
        QStandardPaths::setTestModeEnabled(true);
    }
};

const TestPlaces places;

#ifdef Q_OS_WIN
// The "minimal" platform runs on Windows' plain event dispatcher, which never hands on what the
// platform queues for the windows (activation, exposure): the "windows" platform's own dispatcher
// does that each time it has sent the posted events. Here it is done whenever the event loop waits
// or wakes, so that a window asked to come to the front comes there, as on the other platforms.
void deliverWindowSystemEvents() {
    if (QGuiApplication::platformName() != QLatin1String("minimal")) {
        return;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto send = [] { QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents); };
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, send);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, send);
}
Q_COREAPP_STARTUP_FUNCTION(deliverWindowSystemEvents)
#endif

} // namespace
