// The path dialog: where it starts, what its lists show, and what OK and the title bar do.

#include "editor/editorscreen.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shelltesting.h"
#include "shell/splashscreen.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

template <class T> T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QLatin1String(name));
    if (!found) {
        qFatal("no %s", name);
    }
    return found;
}

QString pathBox(QWidget* window) {
    return child<QLineEdit>(window, "qx2path")->text();
}

QStringList fileList(PathDialog* dialog) {
    QStringList names;
    auto* list = child<QListWidget>(dialog, "File1");
    for (int i = 0; i < list->count(); ++i) {
        names << list->item(i)->text();
    }
    return names;
}

// The item of the directory list that stands for `path`.
QTreeWidgetItem* directoryItem(PathDialog* dialog, const QString& path) {
    auto* list = child<QTreeWidget>(dialog, "Dir1");
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == path) {
            return *it;
        }
    }
    return nullptr;
}

void pressOk(PathDialog* dialog) {
    QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);
}

} // namespace

class PathDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensAtThePathBoxDirectory_data();
    void opensAtThePathBoxDirectory();
    void fileListShowsDb1FilesInAnyCase();
    void okPutsTheDirectoryWithOneSeparator_data();
    void okPutsTheDirectoryWithOneSeparator();
    void theOpenedDirectoryCountsNotTheHighlightedOne_data();
    void theOpenedDirectoryCountsNotTheHighlightedOne();
    void titleBarCloseChangesNothing();
    void longDirectoryIsWarnedAbout();
    void unreadableDriveGoesBack();
    void okWithoutMainWindowReachesTheNextOne();

private:
    QTemporaryDir temporary_;
    QString game_; // a directory with data files in it
    std::unique_ptr<Program> program_;
    MainWindow* window_ = nullptr;

    PathDialog* openDialog() {
        window_->findChild<QAction*>(QStringLiteral("path"))->trigger();
        return program_->shell.pathDialog();
    }
};

void PathDialogTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(temporary_.isValid());
    game_ = temporary_.path() + "/game";
    QVERIFY(QDir().mkpath(game_ + "/saves/season1"));
    QVERIFY(QDir().mkpath(game_ + "/pictures"));
    for (const char* name : {"players.db1", "tmdata.db1", "LEAGUE.DB1", "cups.Db1", "notes.txt",
                             "players.db1.bak", "db1"}) {
        QVERIFY(writeFile(game_ + '/' + name, "x"));
    }
}

void PathDialogTest::init() {
    QVERIFY(writeFile(settingsFile(), settingsRecord(QFile::encodeName(game_ + '/'))));
    program_ = std::make_unique<Program>();
    SplashScreen* splash = program_->shell.start();
    QTest::mouseClick(child<QPushButton>(splash, "Command1"), Qt::LeftButton);
    window_ = program_->shell.mainWindow();
    QVERIFY(window_);
}

void PathDialogTest::cleanup() {
    program_.reset();
    QFile::remove(settingsFile());
}

void PathDialogTest::opensAtThePathBoxDirectory_data() {
    QTest::addColumn<QString>("pathBox");
    QTest::addColumn<QString>("start");
    const QString game = temporary_.path() + "/game";
    QTest::newRow("directory") << game + '/' << game;
    QTest::newRow("without separator") << game << game;
    QTest::newRow("missing directory: nearest parent") << game + "/gone/deeper/" << game;
    QTest::newRow("a file: its directory") << game + "/notes.txt" << game;
    QTest::newRow("empty: home") << QString() << QDir::homePath();
    QTest::newRow("root") << "/"
                          << "/";
}

void PathDialogTest::opensAtThePathBoxDirectory() {
    QFETCH(QString, pathBox);
    QFETCH(QString, start);
    window_->setDirectory(QFile::encodeName(pathBox).toStdString());

    PathDialog* dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->currentDirectory(), start);
    QCOMPARE(child<QTreeWidget>(dialog, "Dir1")->currentItem()->data(0, Qt::UserRole).toString(),
             start);
    // The drive list shows the volume that holds the directory, "/" first.
    auto* drives = child<QComboBox>(dialog, "Drive1");
    QCOMPARE(drives->itemData(0).toString(), QStringLiteral("/"));
    QCOMPARE(drives->currentData().toString(), QStorageInfo(start).rootPath());
    QVERIFY(child<QRadioButton>(dialog, "Option2")->isChecked());
    QVERIFY(!child<QRadioButton>(dialog, "Option1")->isChecked());
    QCOMPARE(dialog->focusWidget(), drives);
    QVERIFY(!dialog->isModal());
    // Opening it again shows the same dialog.
    QCOMPARE(openDialog(), dialog);
    QCOMPARE(visibleWindows<PathDialog>().size(), 1);
}

void PathDialogTest::fileListShowsDb1FilesInAnyCase() {
    PathDialog* dialog = openDialog();
    QCOMPARE(fileList(dialog),
             (QStringList{"cups.Db1", "LEAGUE.DB1", "players.db1", "tmdata.db1"}));
    // The list follows the directory list; the subdirectories are listed to open.
    QVERIFY(directoryItem(dialog, game_ + "/saves"));
    QVERIFY(directoryItem(dialog, game_ + "/pictures"));
    QVERIFY(dialog->openDirectory(game_ + "/saves"));
    QVERIFY(fileList(dialog).isEmpty());
}

void PathDialogTest::okPutsTheDirectoryWithOneSeparator_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("savegame"); // the option buttons change nothing
    QTest::addColumn<QString>("expected");
    const QString game = temporary_.path() + "/game";
    QTest::newRow("directory gains a separator") << game << false << game + '/';
    QTest::newRow("with Edit a Savegame") << game << true << game + '/';
    QTest::newRow("root stays as it is") << "/" << false << "/";
    QTest::newRow("subdirectory") << game + "/saves/season1" << false << game + "/saves/season1/";
}

void PathDialogTest::okPutsTheDirectoryWithOneSeparator() {
    QFETCH(QString, directory);
    QFETCH(bool, savegame);
    QFETCH(QString, expected);
    const QByteArray settingsBefore = readFile(settingsFile());

    PathDialog* dialog = openDialog();
    QPointer<PathDialog> alive = dialog;
    QVERIFY(dialog->openDirectory(directory));
    if (savegame) {
        QTest::mouseClick(child<QRadioButton>(dialog, "Option1"), Qt::LeftButton);
    }
    pressOk(dialog);

    QCOMPARE(pathBox(window_), expected);
    QCOMPARE(window_->directory(), QFile::encodeName(expected).toStdString());
    QVERIFY(!dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
    // The settings file is written by the next opening of an editor, not here.
    QCOMPARE(readFile(settingsFile()), settingsBefore);
    QVERIFY(!program_->state.chosenDirectory);
    QVERIFY(program_->messages.texts.isEmpty());
}

void PathDialogTest::theOpenedDirectoryCountsNotTheHighlightedOne_data() {
    QTest::addColumn<QString>("how"); // how the highlighted directory is opened, or "none"
    QTest::newRow("highlighted only") << "none";
    QTest::newRow("double-click") << "double-click";
    QTest::newRow("Enter") << "enter";
}

void PathDialogTest::theOpenedDirectoryCountsNotTheHighlightedOne() {
    QFETCH(QString, how);
    PathDialog* dialog = openDialog();
    auto* list = child<QTreeWidget>(dialog, "Dir1");
    QTreeWidgetItem* saves = directoryItem(dialog, game_ + "/saves");
    QVERIFY(saves);
    list->scrollToItem(saves);
    const QRect place = list->visualItemRect(saves);
    QVERIFY(list->viewport()->rect().contains(place.center()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    QCOMPARE(list->currentItem(), saves);

    if (how == QLatin1String("double-click")) {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, place.center());
    } else if (how == QLatin1String("enter")) {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
    }
    const QString opened = how == QLatin1String("none") ? game_ : game_ + "/saves";
    QCOMPARE(dialog->currentDirectory(), opened);
    QCOMPARE(fileList(dialog).isEmpty(), how != QLatin1String("none"));
    pressOk(dialog);
    QCOMPARE(pathBox(window_), opened + '/');
}

void PathDialogTest::titleBarCloseChangesNothing() {
    const QString before = pathBox(window_);
    const QByteArray settingsBefore = readFile(settingsFile());
    PathDialog* dialog = openDialog();
    QVERIFY(dialog->openDirectory(game_ + "/pictures"));
    dialog->close();
    QCOMPARE(pathBox(window_), before);
    QCOMPARE(readFile(settingsFile()), settingsBefore);
    QVERIFY(!program_->state.chosenDirectory);
    // The next opening starts again from the path box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(openDialog()->currentDirectory(), game_);
}

void PathDialogTest::longDirectoryIsWarnedAbout() {
    const QString deep = game_ + "/saves/season1";
    const QString name = "a-directory-with-a-rather-long-name";
    QVERIFY(QDir(deep).mkpath(name));
    const QString chosen = deep + '/' + name + '/';
    QVERIFY(QFile::encodeName(chosen).size() > 50);

    PathDialog* dialog = openDialog();
    QVERIFY(dialog->openDirectory(deep + '/' + name));
    pressOk(dialog);
    QCOMPARE(program_->messages.texts.size(), 1);
    QVERIFY(program_->messages.texts.first().contains(chosen));
    QVERIFY(program_->messages.texts.first().contains(QStringLiteral("50 bytes")));
    // The whole directory goes into the path box all the same.
    QCOMPARE(pathBox(window_), chosen);
}

void PathDialogTest::unreadableDriveGoesBack() {
    PathDialog* dialog = openDialog();
    auto* drives = child<QComboBox>(dialog, "Drive1");
    const int before = drives->currentIndex();
    const QString gone = temporary_.path() + "/not-mounted";
    drives->addItem(gone, gone);
    drives->setCurrentIndex(drives->count() - 1);

    QCOMPARE(program_->messages.texts.size(), 1);
    QVERIFY(program_->messages.texts.first().contains(gone));
    QCOMPARE(drives->currentIndex(), before);
    QCOMPARE(dialog->currentDirectory(), game_);

    // A drive that can be read moves the directory list to its root.
    const QString volume = game_ + "/saves";
    drives->addItem(volume, volume);
    drives->setCurrentIndex(drives->count() - 1);
    QCOMPARE(dialog->currentDirectory(), volume);
    QCOMPARE(fileList(dialog), QStringList());
    QCOMPARE(program_->messages.texts.size(), 1);
}

// The dialog stays open while an editor replaces the main window: OK then keeps the directory
// for the main window that comes back, and leaves the editor's open file alone.
void PathDialogTest::okWithoutMainWindowReachesTheNextOne() {
    const QByteArray settingsBefore = readFile(settingsFile());
    PathDialog* dialog = openDialog();
    QVERIFY(dialog->openDirectory(game_ + "/pictures"));
    window_->findChild<QAction*>(QStringLiteral("Player"))->trigger();
    const QList<EditorScreen*> editors = visibleWindows<EditorScreen>();
    QCOMPARE(editors.size(), 1);
    QVERIFY(!program_->shell.mainWindow());
    QVERIFY(dialog->isVisible());
    const std::string dataPath = program_->state.dataPath;
    QCOMPARE(QString::fromStdString(dataPath), game_ + "/players.db1");
    const QByteArray settingsStored = readFile(settingsFile());
    QCOMPARE(settingsStored, settingsBefore); // opening the editor stored the same directory

    pressOk(dialog);
    QVERIFY(program_->state.file.isOpen());
    QCOMPARE(program_->state.file.path(), dataPath);
    QCOMPARE(QString::fromStdString(program_->state.chosenDirectory.value_or("")),
             game_ + "/pictures/");
    QCOMPARE(readFile(settingsFile()), settingsStored);

    EditorScreen* editor = editors.first();
    editor->close();
    (void)program_->state.file.closeAllFiles();
    emit editor->exited();
    MainWindow* next = program_->shell.mainWindow();
    QVERIFY(next);
    QCOMPARE(pathBox(next), game_ + "/pictures/");
    QVERIFY(!program_->state.chosenDirectory);
    QCOMPARE(readFile(settingsFile()), settingsStored);
}

QTEST_MAIN(PathDialogTest)
#include "tst_pathdialog.moc"
