#include "shell/shell.h"

#include "app/appstate.h"
#include "browser/browserwindow.h"
#include "editor/editorscreen.h"
#include "history/historywindow.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "shell/aboutbox.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shell/splashscreen.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "ui/paths.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace velmaro {

settings::SettingsPlace settingsPlace(bool create) {
    // The same place as velmaro-cli's. Under Qt's test mode only the user's own place counts, never
    // the one the game's other tools share (C:\re2vada.ini): the test programs move the user's
    // places to directories of their own (tests/support/testplaces.cpp).
    if (QStandardPaths::isTestModeEnabled()) {
        return settings::findSettingsFile({platform::settingsDirectories().back()}, create);
    }
    return settings::settingsPlace(create);
}

std::string settingsFilePath() {
    return settingsPlace(true).path;
}

QString settingsPlaceNotice(const std::string& path) {
    return QStringLiteral("The settings (the game directory) are kept in %1, because "
                          "C:\\re2vada.ini can not be written with your permissions. The game's "
                          "other tools that read C:\\re2vada.ini do not see them.")
        .arg(paths::text(path));
}

namespace {

void raise(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

Shell::Shell(AppState& state, QObject* parent) : QObject(parent), state_(state) {
    // Only what the splash screen needs comes before it: the fonts and the program's icon. The
    // number of changes the history keeps is read when the main window opens.
    fonts::registerSubstitutions();
    QApplication::setWindowIcon(artwork::programIcon());
}

// Most of these windows are created without a parent, so no parent would delete them. Those
// already gone have left a null pointer, and deleting null does nothing.
Shell::~Shell() {
    // Windows still open when the program ends (the path dialog, say) go before the state they
    // refer to.
    delete playerBrowser_.data();
    delete teamBrowser_.data();
    delete editor_.data();
    delete pathDialog_.data();
    delete aboutBox_.data();
    delete mainWindow_.data();
    delete splash_.data();
}

SplashScreen* Shell::start() {
    splash_ = new SplashScreen(state_);
    // The splash screen has closed itself when this signal arrives, and it holds off Qt's quit on
    // last window closed only until the slot returns. The main window must therefore be shown
    // within the call.
    connect(splash_, &SplashScreen::started, this, &Shell::showMainWindow);
    splash_->show();
    return splash_;
}

MainWindow* Shell::showMainWindow() {
    if (!historyLimitRead_) {
        historyLimitRead_ = true;
        state_.history.limit = storedHistoryLimit(state_.history.limit);
    }
    // Where the settings file is, found when the first main window reads it: trying the shared
    // place creates the file there, and nothing is written before Start.
    if (state_.settingsPath.empty()) {
        const settings::SettingsPlace place = settingsPlace(true);
        state_.settingsPath = place.path;
        settingsFallback_ = place.fallback;
    }
    auto* window = new MainWindow(state_);
    connect(window, &MainWindow::pathDialogRequested, this, &Shell::showPathDialog);
    connect(window, &MainWindow::aboutBoxRequested, this, &Shell::showAboutBox);
    connect(window, &MainWindow::editorOpened, this, &Shell::showEditor);
    connect(window, &MainWindow::browserRequested, this, &Shell::showBrowser);
    connect(window, &MainWindow::checkRequested, this,
            [this](RecordKind kind, const std::string& directory) {
                showBrowser(kind, directory)->startCheck();
            });
    mainWindow_ = window;
    window->show();
    tellSettingsPlace(window);
    return window;
}

void Shell::tellSettingsPlace(QWidget* window) {
    if (!settingsFallback_) {
        return;
    }
    settingsFallback_ = false;
    QSettings said(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmaro-editor"),
                   QStringLiteral("velmaro-editor"));
    const QString key = QStringLiteral("settings/placeTold");
    if (said.value(key).toString() == paths::text(state_.settingsPath)) {
        return;
    }
    said.setValue(key, paths::text(state_.settingsPath));
    messages::information(window, settingsPlaceNotice(state_.settingsPath));
}

AboutBox* Shell::showAboutBox() {
    if (!aboutBox_) {
        aboutBox_ = new AboutBox;
    }
    raise(aboutBox_);
    return aboutBox_;
}

PathDialog* Shell::showPathDialog() {
    if (!pathDialog_) {
        // Stays empty when there is neither an open main window nor a kept directory, and the
        // dialog then starts at the home directory. A dialog that is already open keeps its place,
        // as this runs only on creation.
        QByteArray pathText;
        if (MainWindow* window = mainWindow()) {
            pathText = QByteArray::fromStdString(window->directory());
        } else if (state_.chosenDirectory) {
            pathText = QByteArray::fromStdString(*state_.chosenDirectory);
        }
        pathDialog_ = new PathDialog(pathText);
        // Made once per dialog; connecting at each showing would deliver one choice several times.
        connect(pathDialog_, &PathDialog::directoryChosen, this, &Shell::useChosenDirectory);
    }
    raise(pathDialog_);
    return pathDialog_;
}

void Shell::showEditor(EditorScreen* screen) {
    // The attribute tells whether the screen has an icon of its own. windowIcon() would not, since
    // it falls back to the application's icon.
    if (!screen->testAttribute(Qt::WA_SetWindowIcon)) {
        const bool players = state_.editMode == "player";
        screen->setWindowIcon(players ? artwork::playerScreenIcon() : artwork::teamScreenIcon());
    }
    // The screen has closed itself and all files when it sends exited(); the new main window is
    // shown at once, before Qt can find that no window is left.
    connect(screen, &EditorScreen::exited, this, &Shell::showMainWindow);
    // The browsers read afresh when they are next in front.
    connect(screen, &EditorScreen::recordsChanged, this, [this] {
        // The pointers are read when the signal arrives, so browsers opened or closed after the
        // editor are handled too.
        for (browser::BrowserWindow* window : {playerBrowser_.data(), teamBrowser_.data()}) {
            if (window) {
                window->markChanged();
            }
        }
    });
    editor_ = screen;
    screen->show();
}

void Shell::useChosenDirectory(const QByteArray& directory) {
    // A closed main window awaiting deletion does not count here, so the choice is kept for the
    // next one instead of being lost with it.
    if (MainWindow* window = mainWindow()) {
        window->setDirectory(directory.toStdString());
    } else {
        state_.chosenDirectory = directory.toStdString();
    }
}

browser::BrowserWindow* Shell::showBrowser(RecordKind kind, const std::string& directory) {
    // A reference, so that the steps below replace the member for this kind.
    QPointer<browser::BrowserWindow>& slot =
        kind == RecordKind::Player ? playerBrowser_ : teamBrowser_;
    // Compared as plain text: "/srv/game" and "/srv/game/" count as two directories.
    if (slot && slot->directory() != directory) {
        slot->close(); // a browser over another directory makes way
        // Deleted at once so that `slot` is null for the next test. A deletion left for later
        // would keep the old browser in the slot and show it again.
        delete slot.data();
    }
    if (!slot) {
        slot = new browser::BrowserWindow(kind, directory);
        slot->setHistory(state_.history, state_.keepHistory);
        connect(slot, &browser::BrowserWindow::openRecordRequested, this,
                [this, window = slot.data()](RecordKind k, std::int32_t number) {
                    // The captured pointer is the sender itself, and the connection ends with it,
                    // so it is valid whenever this runs.
                    openRecord(k, number, window->directory(), window);
                });
    }
    raise(slot);
    return slot;
}

void Shell::openRecord(RecordKind kind, std::int32_t number, const std::string& directory,
                       QWidget* from) {
    const char* mode = kind == RecordKind::Player ? "player" : "team";
    if (editor_ && editor_->isVisible()) {
        const auto path = settings::dataPathFor(directory, mode);
        // Kind and data file must both match. With the team screen open, a player row leads to the
        // message below, and so does a directory for which no data path is found.
        if (state_.editMode == mode && path && *path == state_.dataPath) {
            // As Next or a search would: the screen reads the record afresh and shows it.
            (kind == RecordKind::Player ? state_.currentPlayer : state_.currentTeam) = number;
            editor_->showRecord();
            raise(editor_);
            return;
        }
        // Names the kind of the open screen, taken from the edit mode, not the kind that was asked
        // for.
        messages::information(
            from, QStringLiteral("The %1 screen is open. Use its Exit button first; one screen "
                                 "at a time edits the game's files.")
                      .arg(state_.editMode == "player" ? QStringLiteral("player")
                                                       : QStringLiteral("team")));
        raise(editor_);
        return;
    }
    MainWindow* window = mainWindow();
    // Opening an editor is the main window's work, so one is brought up even if it closes again as
    // soon as the editor has loaded.
    if (!window) {
        window = showMainWindow();
    }
    window->openRecord(kind, number, directory);
}

browser::BrowserWindow* Shell::browser(RecordKind kind) const {
    return kind == RecordKind::Player ? playerBrowser_.data() : teamBrowser_.data();
}

SplashScreen* Shell::splashScreen() const {
    // The splash screen hides before it announces the start, so this is already null while the
    // main window is being created.
    return splash_ && splash_->isVisible() ? splash_.data() : nullptr;
}

MainWindow* Shell::mainWindow() const {
    // A closed main window lingers until its deletion; it is no longer the one open.
    return mainWindow_ && mainWindow_->isVisible() ? mainWindow_.data() : nullptr;
}

AboutBox* Shell::aboutBox() const {
    return aboutBox_;
}

PathDialog* Shell::pathDialog() const {
    return pathDialog_;
}

} // namespace velmaro
