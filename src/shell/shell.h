#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "records/layout.h"
#include "settings/settings.h"

#include <cstdint>
#include <string>

namespace velmaro {

struct AppState;
class AboutBox;
class EditorScreen;
class MainWindow;
class PathDialog;
class SplashScreen;
namespace browser {
class BrowserWindow;
}

// Where the settings file lives (settings::settingsPlace): re2vada.ini in the user's
// configuration directory on Linux; on Windows C:\re2vada.ini, else the user's own place. With
// `create`, trying a place creates a missing file, and the user's directory when it is missing.
// The file system's bytes of the path, and whether it is the user's own place because the shared
// one could not be used.
settings::SettingsPlace settingsPlace(bool create);
std::string settingsFilePath();

// What the program says once when the settings file is not in the shared place (on Windows
// C:\re2vada.ini, which the user may not write): where the settings are kept instead.
QString settingsPlaceNotice(const std::string& path);

// Starts the program and passes it from window to window: splash screen, main window, editor
// screens and back. Keeps track of the windows that exist once at most (main window, About box,
// path dialog) and answers their signals: no window reaches into another.
//
// Every window is deleted when it is closed. The program ends, through Qt's quit on last window
// closed, when the last window that counts is closed; the path dialog does not count. Each step
// from one window to the next shows the next window before it closes the previous one.
class Shell : public QObject {
    Q_OBJECT
public:
    // Registers the font substitutions and the program's icon, and fixes the settings file's
    // path in `state` unless one is set already. Reads no file.
    explicit Shell(AppState& state, QObject* parent = nullptr);
    ~Shell() override;

    // Shows the splash screen, the first window of the program.
    SplashScreen* start();

    // Creates a main window (its load step reads the settings file) and shows it.
    MainWindow* showMainWindow();

    // Shows the About box, creating it when none exists.
    AboutBox* showAboutBox();

    // Shows the path dialog, creating it when none exists.
    PathDialog* showPathDialog();

    // Takes over an editor screen that has loaded: sets its icon when it has none, brings back a
    // main window when its Exit is used, and shows it.
    void showEditor(EditorScreen* screen);

    // Shows the roster browser of a record kind over the data file in `directory`, creating it
    // when none is open for that directory. A browser stands beside the other windows and does
    // not keep the program running on its own.
    browser::BrowserWindow* showBrowser(RecordKind kind, const std::string& directory);

    // Shows record `number` of the data file in `directory` in its editor screen, for a row
    // chosen in a browser (`from`, where messages go). With no editor open, the main window opens
    // one as Edit Players or Edit Teams does; an open screen of that kind over that file moves to
    // the record; any other open screen is brought to the front with a message, since one
    // editor at a time holds the open record file.
    void openRecord(RecordKind kind, std::int32_t number, const std::string& directory,
                    QWidget* from);

    AppState& state() const { return state_; }

    // The windows that are open now, or null.
    SplashScreen* splashScreen() const;
    MainWindow* mainWindow() const;
    AboutBox* aboutBox() const;
    PathDialog* pathDialog() const;
    browser::BrowserWindow* browser(RecordKind kind) const;

private:
    // A directory chosen in the path dialog goes into the open main window's path box, or is
    // kept for the next main window.
    void useChosenDirectory(const QByteArray& directory);
    // Says where the settings are kept, the first time they are not in the shared place.
    void tellSettingsPlace(QWidget* window);

    AppState& state_;
    bool settingsFallback_ = false;
    bool historyLimitRead_ = false;
    QPointer<SplashScreen> splash_;
    QPointer<MainWindow> mainWindow_;
    QPointer<AboutBox> aboutBox_;
    QPointer<PathDialog> pathDialog_;
    QPointer<EditorScreen> editor_;
    QPointer<browser::BrowserWindow> playerBrowser_;
    QPointer<browser::BrowserWindow> teamBrowser_;
};

} // namespace velmaro
