#include "shell/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/appstate.h"
#include "history/historywindow.h"
#include "player/playerscreen.h"
#include "settings/settings.h"
#include "team/teamscreen.h"
#include "transfer/filetransfer.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>

#include <tuple>
#include <utility>

namespace velmaro {

namespace {

QString text(const std::string& bytes) {
    return paths::text(bytes);
}

// "players.db1 was not found in /dir/": the file name and the directory it was looked for in,
// also when the directory text did not end in a separator or was empty.
QString notFoundMessage(const std::string& dataPath) {
    const QFileInfo info(text(dataPath));
    return QStringLiteral("%1 was not found in %2")
        .arg(info.fileName(), paths::directoryText(info.absolutePath()));
}

} // namespace

MainWindow::MainWindow(AppState& state, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()), state_(state),
      transfer_(std::make_unique<FileTransfer>(state, this)) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(artwork::mainWindowIcon());
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    fonts::setPointSize(ui_->Command5, 9.75);
    fonts::applyBlackWeight(this);
    fonts::fitTexts(this);

    keys::pressButtonsOnEnter(this);

    connect(ui_->Command5, &QPushButton::clicked, this, &MainWindow::Command5_Click);
    connect(ui_->path, &QAction::triggered, this, &MainWindow::path_Click);
    connect(ui_->exit, &QAction::triggered, this, &MainWindow::Exit_Click);
    connect(ui_->Player, &QAction::triggered, this, &MainWindow::Player_Click);
    connect(ui_->Team, &QAction::triggered, this, &MainWindow::Team_Click);
    connect(ui_->aboutqx2e, &QAction::triggered, this, &MainWindow::aboutqx2e_Click);
    connect(ui_->browseplayers, &QAction::triggered, this, &MainWindow::browseplayers_Click);
    connect(ui_->browseteams, &QAction::triggered, this, &MainWindow::browseteams_Click);
    // Edit Managers and Edit Player History stay disabled and have no action.

    // The change history of the data files, below the items of the Edit menu.
    QAction* beforeHistory = ui_->Edit->addSeparator();
    QAction* history = ui_->Edit->addAction(QStringLiteral("Change Histor&y..."));
    history->setObjectName(QStringLiteral("changehistory"));
    history->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
    history->setStatusTip(QStringLiteral("Every saved change of the data files, with undo"));
    connect(history, &QAction::triggered, this, &MainWindow::showHistory);

    // The check of the game's data, after the browsers (which show what it finds).
    auto* check = new QMenu(QStringLiteral("Chec&k Data"), ui_->Edit);
    check->setObjectName(QStringLiteral("checkdata"));
    check->menuAction()->setObjectName(QStringLiteral("checkdata"));
    check->menuAction()->setStatusTip(
        QStringLiteral("Finds what the game would stumble over in the data files"));
    for (const auto& [caption, name, kind] :
         {std::tuple(QStringLiteral("&Players..."), "checkplayers", RecordKind::Player),
          std::tuple(QStringLiteral("&Teams..."), "checkteams", RecordKind::Team)}) {
        QAction* action = check->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, kind = kind] { browse(kind, true); });
    }
    ui_->Edit->insertMenu(beforeHistory, check);

    // Export and import of either data file, between Set Path and Exit.
    const auto addTransferMenu = [this](const QString& title, const char* name,
                                        void (MainWindow::*run)(RecordKind)) {
        auto* menu = new QMenu(title, ui_->File);
        menu->setObjectName(QLatin1String(name) + QStringLiteral("menu"));
        const std::pair<const char*, RecordKind> items[] = {{"players", RecordKind::Player},
                                                            {"teams", RecordKind::Team}};
        for (const auto& [what, kind] : items) {
            const QString caption = kind == RecordKind::Player ? QStringLiteral("&Players...")
                                                               : QStringLiteral("&Teams...");
            QAction* action = menu->addAction(caption);
            action->setObjectName(QLatin1String(name) + QLatin1String(what));
            connect(action, &QAction::triggered, this,
                    [this, run, kind = kind] { (this->*run)(kind); });
        }
        ui_->File->insertMenu(ui_->exit, menu);
    };
    ui_->File->insertSeparator(ui_->exit);
    addTransferMenu(QStringLiteral("&Export"), "export", &MainWindow::exportRecords);
    addTransferMenu(QStringLiteral("&Import"), "import", &MainWindow::importRecords);
    ui_->File->insertSeparator(ui_->exit);

    ui_->Command5->setFocus();
    Form_Load();
}

MainWindow::~MainWindow() = default;

void MainWindow::setDirectory(const std::string& bytes) {
    directory_ = bytes;
    ui_->qx2path->setText(text(bytes));
    // A directory longer than the box shows its beginning.
    ui_->qx2path->setCursorPosition(0);
}

std::string MainWindow::directory() const {
    // The box only changes through setDirectory; should its text ever differ, the text wins.
    if (ui_->qx2path->text() == text(directory_)) {
        return directory_;
    }
    return paths::bytes(ui_->qx2path->text());
}

void MainWindow::Form_Load() {
    RecordFile settingsFile;
    const Result<std::string> stored = settings::readDirectory(settingsFile, state_.settingsPath);
    if (!stored) {
        messages::warning(this, QStringLiteral("The data directory could not be read from the "
                                               "settings file.\n\n%1")
                                    .arg(QString::fromStdString(stored.error().message())));
    }
    setDirectory(stored ? *stored : std::string());
    // A directory chosen in the path dialog while no main window was open.
    if (state_.chosenDirectory) {
        setDirectory(*state_.chosenDirectory);
        state_.chosenDirectory.reset();
    }
}

void MainWindow::editPlayers() {
    state_.editMode = "player";
    openplayers();
}

void MainWindow::editTeams() {
    state_.editMode = "team";
    openteams();
}

void MainWindow::openplayers() {
    openEditor<PlayerScreen>(state_.currentPlayer);
}

void MainWindow::openteams() {
    openEditor<TeamScreen>(state_.currentTeam);
}

void MainWindow::savepath() {
    const std::string directory = this->directory();
    RecordFile settingsFile;
    if (Status status = settings::writeDirectory(settingsFile, state_.settingsPath, directory);
        !status) {
        messages::warning(this, QStringLiteral("The data directory could not be saved in the "
                                               "settings file.\n\n%1")
                                    .arg(QString::fromStdString(status.message())));
    }
    if (const auto path = settings::dataPathFor(directory, state_.editMode)) {
        state_.dataPath = *path;
    }
}

template <class Screen>
void MainWindow::openEditor(std::int32_t& currentNumber, std::int32_t number) {
    savepath();
    // The editor never creates a game file; one that is there but can not be opened is the
    // screen's to report.
    if (!QFileInfo::exists(text(state_.dataPath))) {
        messages::warning(this, notFoundMessage(state_.dataPath));
        return;
    }
    currentNumber = 0;
    auto* screen = new Screen(state_);
    if (!screen->isLoaded()) {
        // The screen has told the user why; the main window stays.
        delete screen;
        return;
    }
    if (number != 0) {
        currentNumber = number;
        screen->showRecord();
    }
    // The editor is shown before this window closes, so the program never has no window.
    emit editorOpened(screen);
    close();
}

void MainWindow::exitProgram() {
    close();
}

// The history window belongs to this window and keeps it waiting: an undo opens a data file, and
// no editor may have one open meanwhile.
void MainWindow::showHistory() {
    auto* window = new HistoryWindow(state_, this);
    window->setWindowFlag(Qt::Window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
}

void MainWindow::openRecord(RecordKind kind, std::int32_t number, const std::string& directory) {
    setDirectory(directory);
    if (kind == RecordKind::Player) {
        state_.editMode = "player";
        openEditor<PlayerScreen>(state_.currentPlayer, number);
    } else {
        state_.editMode = "team";
        openEditor<TeamScreen>(state_.currentTeam, number);
    }
}

void MainWindow::browse(RecordKind kind, bool check) {
    const std::string directory = this->directory();
    const auto path =
        settings::dataPathFor(directory, kind == RecordKind::Player ? "player" : "team");
    if (!path || !QFileInfo::exists(text(*path))) {
        messages::warning(this, notFoundMessage(path.value_or(directory)));
        return;
    }
    if (check) {
        emit checkRequested(kind, directory);
    } else {
        emit browserRequested(kind, directory);
    }
}

// The data file is opened in the program's one record file for the time of the command; the
// progress dialog keeps this window waiting meanwhile.
void MainWindow::exportRecords(RecordKind kind) {
    transfer_->exportRecords(kind, directory());
}

void MainWindow::importRecords(RecordKind kind) {
    transfer_->importRecords(kind, directory());
}

} // namespace velmaro
