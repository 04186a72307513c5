#pragma once

#include <QObject>
#include <QPointer>

#include <string>

namespace velmaro {

struct AppState;
class AboutBox;
class EditorScreen;
class MainWindow;
class PathDialog;
class SplashScreen;

// Where the settings file lives: re2vada.ini in the user's configuration directory, which is
// created when it is missing. The file system's bytes of the path.
std::string settingsFilePath();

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

    AppState& state() const { return state_; }

    // The windows that are open now, or null.
    SplashScreen* splashScreen() const;
    MainWindow* mainWindow() const;
    AboutBox* aboutBox() const;
    PathDialog* pathDialog() const;

private:
    // A directory chosen in the path dialog goes into the open main window's path box, or is
    // kept for the next main window.
    void useChosenDirectory(const QByteArray& directory);

    AppState& state_;
    QPointer<SplashScreen> splash_;
    QPointer<MainWindow> mainWindow_;
    QPointer<AboutBox> aboutBox_;
    QPointer<PathDialog> pathDialog_;
    QPointer<EditorScreen> editor_;
};

} // namespace velmaro
