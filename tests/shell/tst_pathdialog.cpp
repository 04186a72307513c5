// The path dialog: where it starts, what its lists show, and what OK and the title bar do.

#include "editor/editorscreen.h"
#include "platform/platform.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shell/shelltesting.h"
#include "shell/splashscreen.h"
#include "support/fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// Drives the path dialog through the running shell. Before each test init() stores the game
// directory in the settings file, starts a Program and clicks through the splash screen, so that a
// main window is there. openDialog() triggers its "path" action; the tests then work on the
// dialog's widgets, found by object name, and check the path box, the settings file, the program's
// state and its messages. A closed dialog is deleted only when the deferred deletions are sent, so
// tests send them before they check that it is gone or open a new one.
template <class T> T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QLatin1String(name));
    if (!found) {
        // A QVERIFY here would return without a value, which only a void function allows. Ending
        // the run with the widget's name also spares the callers a null check.
        qFatal("no %s", name);
    }
    return found;
}

// This is the decoded text. For names that are not valid UTF-8 compare window_->directory(), which
// has the bytes.
QString pathBox(QWidget* window) {
    return child<QLineEdit>(window, "qx2path")->text();
}

// The names come in the order the dialog shows them, so a comparison with a QStringList checks the
// sorting too.
QStringList fileList(PathDialog* dialog) {
    QStringList names;
    auto* list = child<QListWidget>(dialog, "File1");
    for (int i = 0; i < list->count(); ++i) {
        names << list->item(i)->text();
    }
    return names;
}

// A path of the test's (Qt's '/') as the dialog shows it: with the system's separators.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The root of the drive of the working directory ("/" on Linux, "Z:/" say on Windows).
QString rootOfWorkingDirectory() {
#ifdef Q_OS_WIN
    return QDir::currentPath().left(3);
#else
    return QStringLiteral("/");
#endif
}

// The item of the directory list that stands for `path`.
QTreeWidgetItem* directoryItem(PathDialog* dialog, const QString& path) {
    auto* list = child<QTreeWidget>(dialog, "Dir1");
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == native(path)) {
            return *it;
        }
    }
    return nullptr;
}

// The item of the directory list whose path is exactly these bytes.
QTreeWidgetItem* directoryItem(PathDialog* dialog, const QByteArray& path) {
    auto* list = child<QTreeWidget>(dialog, "Dir1");
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        // Compares without decoding, so two names that look the same as text but differ in their
        // bytes stay apart.
        if ((*it)->data(0, Qt::UserRole).toByteArray() == path) {
            return *it;
        }
    }
    return nullptr;
}

// Opens an item of the directory list as the user does: highlight it, then Enter.
void activate(PathDialog* dialog, QTreeWidgetItem* item) {
    auto* list = child<QTreeWidget>(dialog, "Dir1");
    list->setCurrentItem(item);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
}

// The system's errors for a directory that is missing, or is a file, or may not be read.
#ifdef Q_OS_WIN
constexpr int kMissing = 3;        // ERROR_PATH_NOT_FOUND
constexpr int kNotDirectory = 267; // ERROR_DIRECTORY
constexpr int kRefused = 5;        // ERROR_ACCESS_DENIED
#else
constexpr int kMissing = ENOENT;
constexpr int kNotDirectory = ENOTDIR;
constexpr int kRefused = EACCES;
#endif

QString reason(int error) {
    return QString::fromLocal8Bit(platform::reason({error}));
}

// The messages given, but for the note that a chosen directory of more than 50 bytes is kept whole
// beside the settings file: a Windows user's temporary directory is long enough for it.
QStringList messagesBesidesLongDirectoryNote(const QStringList& texts, const QString& chosen) {
    QStringList left;
    for (const QString& text : texts) {
        if (QFile::encodeName(chosen).size() <= 50 ||
            !text.contains(QStringLiteral("The settings file keeps only its first 50 bytes"))) {
            left << text;
        }
    }
    return left;
}

// OK hides the dialog at once, but the object lives on until the deferred deletions are sent.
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
    void hiddenAndUndecodableDirectoriesAreChosen_data();
    void hiddenAndUndecodableDirectoriesAreChosen();
    void directoryThatCanNotBeOpened_data();
    void directoryThatCanNotBeOpened();
    void enterPressesOkAndEscapeCloses_data();
    void enterPressesOkAndEscapeCloses();
    void unreadableDriveGoesBack();
    void drivesAreTheSystemsRoots();
    void okWithoutMainWindowReachesTheNextOne();

private:
    // Lives for the whole run, so directories that one test makes are still there for the next; a
    // test that would disturb others has to remove its own.
    QTemporaryDir temporary_;
    QString game_; // a directory with data files in it
    std::unique_ptr<Program> program_;
    // Not owned here. It dangles once an editor replaces the main window, and after cleanup()
    // until the next init().
    MainWindow* window_ = nullptr;

    // Needs a live window_. If the dialog is already open, the same one is returned.
    PathDialog* openDialog() {
        window_->findChild<QAction*>(QStringLiteral("path"))->trigger();
        return program_->shell.pathDialog();
    }
};

void PathDialogTest::initTestCase() {
    // Must come before the first use of settingsFile(): from here on Qt gives its test locations,
    // not the user's real settings directory.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(temporary_.isValid());
    game_ = temporary_.path() + "/game";
    QVERIFY(QDir().mkpath(game_ + "/saves/season1"));
    QVERIFY(QDir().mkpath(game_ + "/pictures"));
    // The first four names end in ".db1" in some mix of capitals and must be listed. The last
    // three must not: another ending, ".bak" after ".db1", and "db1" without the dot.
    for (const char* name : {"players.db1", "tmdata.db1", "LEAGUE.DB1", "cups.Db1", "notes.txt",
                             "players.db1.bak", "db1"}) {
        QVERIFY(writeFile(game_ + '/' + name, "x"));
    }
}

void PathDialogTest::init() {
    QVERIFY(writeFile(settingsFile(), settingsRecord(QFile::encodeName(native(game_ + '/')))));
    program_ = std::make_unique<Program>();
    SplashScreen* splash = program_->shell.start();
    QTest::mouseClick(child<QPushButton>(splash, "Command1"), Qt::LeftButton);
    window_ = program_->shell.mainWindow();
    QVERIFY(window_);
}

void PathDialogTest::cleanup() {
    // The program ends before its settings file is removed, and the next test begins with neither
    // of them.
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
    // (On Windows "\\" is the root of the working directory's drive.)
    QTest::newRow("root") << "/" << rootOfWorkingDirectory();
}

void PathDialogTest::opensAtThePathBoxDirectory() {
    QFETCH(QString, pathBox);
    QFETCH(QString, start);
    window_->setDirectory(QFile::encodeName(pathBox).toStdString());

    PathDialog* dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->currentDirectory(), native(start));
    QCOMPARE(
        native(child<QTreeWidget>(dialog, "Dir1")->currentItem()->data(0, Qt::UserRole).toString()),
        native(start));
    // The drive list shows the volume that holds the directory, "/" first.
    auto* drives = child<QComboBox>(dialog, "Drive1");
#ifndef Q_OS_WIN
    QCOMPARE(drives->itemData(0).toString(), QStringLiteral("/"));
#endif
    QCOMPARE(drives->currentData().toString(), native(QStorageInfo(start).rootPath()));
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
    // The order ignores case. Sorted by bytes, "LEAGUE.DB1" would come before "cups.Db1".
    QCOMPARE(fileList(dialog),
             (QStringList{"cups.Db1", "LEAGUE.DB1", "players.db1", "tmdata.db1"}));
    // The list follows the directory list; the subdirectories are listed to open.
    QVERIFY(directoryItem(dialog, game_ + "/saves"));
    QVERIFY(directoryItem(dialog, game_ + "/pictures"));
    // "saves" holds a subdirectory but no files, so an empty list shows that the file list
    // followed.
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
    QTest::newRow("root stays as it is")
        << rootOfWorkingDirectory() << false << native(rootOfWorkingDirectory());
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

    QCOMPARE(pathBox(window_), native(expected));
    QCOMPARE(window_->directory(), native(expected).toStdString());
    QVERIFY(!dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
    // The settings file is written by the next opening of an editor, not here.
    QCOMPARE(readFile(settingsFile()), settingsBefore);
    QVERIFY(!program_->state.chosenDirectory);
    QCOMPARE(messagesBesidesLongDirectoryNote(program_->messages.texts, native(expected)),
             QStringList());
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
    QCOMPARE(dialog->currentDirectory(), native(opened));
    QCOMPARE(fileList(dialog).isEmpty(), how != QLatin1String("none"));
    pressOk(dialog);
    QCOMPARE(pathBox(window_), native(opened + '/'));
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
    QCOMPARE(openDialog()->currentDirectory(), native(game_));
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
    QVERIFY(program_->messages.texts.first().contains(native(chosen)));
    QVERIFY(program_->messages.texts.first().contains(
        QStringLiteral("The settings file keeps only its first 50 bytes")));
    QVERIFY(program_->messages.texts.first().contains(
        QStringLiteral("the editor keeps the whole directory beside it, in re2vada-fullpath")));
    // The whole directory goes into the path box all the same.
    QCOMPARE(pathBox(window_), native(chosen));
}

// Hidden directories (a Wine prefix) and names that are not valid UTF-8 are listed, opened and
// chosen with their bytes; the dialog opens at such a directory again.
void PathDialogTest::hiddenAndUndecodableDirectoriesAreChosen_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("hidden") << QByteArray(".wine");
    // E9 would have to be followed by continuation bytes and 't' is none, so the name is not valid
    // UTF-8.
    QTest::newRow("Latin-1 bytes") << QByteArray("\xe9t\xe9");
    // C3 begins a sequence of two bytes, but the name ends there.
    QTest::newRow("cut UTF-8 sequence") << QByteArray("spiel\xc3");
}

void PathDialogTest::hiddenAndUndecodableDirectoriesAreChosen() {
    QFETCH(QByteArray, name);
    const QByteArray parent = QFile::encodeName(temporary_.path() + "/names");
    const QByteArray directory = parent + '/' + name;
    QVERIFY(QDir().mkpath(QFile::decodeName(parent)));
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16: no name is made of bytes that are not UTF-8");
#else
    QVERIFY(::mkdir(directory.constData(), 0755) == 0 || errno == EEXIST);
#endif
    // Written by its bytes: the name may have no QString that leads back to it.
    const QByteArray dataFile = directory + "/players.db1";
    std::FILE* file = std::fopen(dataFile.constData(), "wb");
    QVERIFY(file);
    std::fclose(file);

    window_->setDirectory((parent + '/').toStdString());
    PathDialog* dialog = openDialog();
    QCOMPARE(dialog->currentDirectoryBytes(), parent);
    QTreeWidgetItem* item = directoryItem(dialog, directory);
    QVERIFY(item);
    QCOMPARE(item->text(0), QFile::decodeName(name));
    activate(dialog, item);
    QCOMPARE(dialog->currentDirectoryBytes(), directory);
    QCOMPARE(fileList(dialog), QStringList{"players.db1"});
    pressOk(dialog);
    QCOMPARE(QByteArray::fromStdString(window_->directory()), directory + '/');

    // Opened again, it starts at that directory, not at its parent; OK keeps the bytes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog = openDialog();
    QCOMPARE(dialog->currentDirectoryBytes(), directory);
    pressOk(dialog);
    QCOMPARE(QByteArray::fromStdString(window_->directory()), directory + '/');
    QVERIFY(program_->messages.texts.isEmpty());
}

// A listed directory that can not be opened is reported with the system's reason; one that is
// gone (or no longer a directory) leaves the list, one that is still there stays.
void PathDialogTest::directoryThatCanNotBeOpened_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("listed"); // still in the list afterwards
    QTest::newRow("removed") << "removed" << kMissing << false;
    QTest::newRow("replaced by a file") << "file" << kNotDirectory << false;
    QTest::newRow("no permission") << "mode" << kRefused << true;
}

void PathDialogTest::directoryThatCanNotBeOpened() {
    QFETCH(QString, how);
    QFETCH(int, error);
    QFETCH(bool, listed);
#ifdef Q_OS_WIN
    if (how == QLatin1String("mode")) {
        QSKIP("a directory's POSIX mode means nothing on Windows");
    }
#else
    if (how == QLatin1String("mode") && ::geteuid() == 0) {
        QSKIP("file modes do not stop root");
    }
#endif
    const QString directory = game_ + "/closed";
    QVERIFY(QDir().mkpath(directory));
    auto removeIt = qScopeGuard([&] {
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(directory).removeRecursively();
        QFile::remove(directory);
    });
    PathDialog* dialog = openDialog();
    QTreeWidgetItem* item = directoryItem(dialog, directory);
    QVERIFY(item);
    if (how == QLatin1String("removed")) {
        QVERIFY(QDir().rmdir(directory));
    } else if (how == QLatin1String("file")) {
        QVERIFY(QDir().rmdir(directory));
        QVERIFY(writeFile(directory, "x"));
    } else {
        QVERIFY(QFile::setPermissions(directory, {}));
    }
    activate(dialog, item);

    QCOMPARE(program_->messages.texts,
             QStringList{QStringLiteral("The directory %1 can not be read: %2.")
                             .arg(native(directory), reason(error))});
    QCOMPARE(dialog->currentDirectory(), native(game_));
    QCOMPARE(directoryItem(dialog, directory) != nullptr, listed);
    QVERIFY(directoryItem(dialog, game_ + "/saves"));
    pressOk(dialog);
    QCOMPARE(pathBox(window_), native(game_ + '/'));
}

void PathDialogTest::enterPressesOkAndEscapeCloses_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("Return on OK") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // The keypad's key has a code of its own and comes with the keypad modifier, so it is tested
    // apart from Return.
    QTest::newRow("keypad Enter on OK") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
}

void PathDialogTest::enterPressesOkAndEscapeCloses() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, chosen);
    const QString before = pathBox(window_);
    PathDialog* dialog = openDialog();
    QPointer<PathDialog> alive = dialog;
    QVERIFY(dialog->openDirectory(game_ + "/pictures"));
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto* ok = child<QPushButton>(dialog, "Command1");
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QVERIFY(!dialog->isVisible());
    QCOMPARE(pathBox(window_), chosen ? native(game_ + "/pictures/") : before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
    QCOMPARE(messagesBesidesLongDirectoryNote(program_->messages.texts, pathBox(window_)),
             QStringList());
}

void PathDialogTest::unreadableDriveGoesBack() {
    PathDialog* dialog = openDialog();
    auto* drives = child<QComboBox>(dialog, "Drive1");
    const int before = drives->currentIndex();
    const QString gone = native(temporary_.path() + "/not-mounted");
    drives->addItem(gone, gone);
    drives->setCurrentIndex(drives->count() - 1);

    QCOMPARE(program_->messages.texts,
             QStringList{
                 QStringLiteral("The drive %1 can not be read: %2.").arg(gone, reason(kMissing))});
    QCOMPARE(drives->currentIndex(), before);
    QCOMPARE(dialog->currentDirectory(), native(game_));

    // A drive that can be read moves the directory list to its root.
    const QString volume = native(game_ + "/saves");
    drives->addItem(volume, volume);
    drives->setCurrentIndex(drives->count() - 1);
    QCOMPARE(dialog->currentDirectory(), volume);
    QCOMPARE(fileList(dialog), QStringList());
    QCOMPARE(program_->messages.texts.size(), 1);
}

// The drive list holds the roots as the system writes them: "/" first on Linux, the drive letters
// ("C:\\") on Windows; the drive of the directory shown is the one selected.
void PathDialogTest::drivesAreTheSystemsRoots() {
    PathDialog* dialog = openDialog();
    auto* drives = child<QComboBox>(dialog, "Drive1");
    QStringList roots;
    for (int i = 0; i < drives->count(); ++i) {
        roots << drives->itemText(i);
    }
#ifdef Q_OS_WIN
    QVERIFY2(roots.contains(QStringLiteral("C:\\"), Qt::CaseInsensitive),
             qPrintable(roots.join(' ')));
    for (const QString& root : roots) {
        QVERIFY2(
            QRegularExpression(QStringLiteral("^([A-Za-z]:|\\\\\\\\[^\\\\]+\\\\[^\\\\]+)\\\\$"))
                .match(root)
                .hasMatch(),
            qPrintable(root));
    }
#else
    QCOMPARE(roots.first(), QStringLiteral("/"));
#endif
    QVERIFY(native(game_).startsWith(drives->currentText(), Qt::CaseInsensitive));

    // OK at the root of the drive puts the root alone into the path box, in the system's form.
    QVERIFY(dialog->openDirectory(drives->currentText()));
    pressOk(dialog);
    QCOMPARE(pathBox(window_), drives->currentText());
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
    QCOMPARE(QString::fromStdString(dataPath), native(game_ + "/players.db1"));
    const QByteArray settingsStored = readFile(settingsFile());
    QCOMPARE(settingsStored, settingsBefore); // opening the editor stored the same directory

    pressOk(dialog);
    QCOMPARE(openDataFiles(), QStringList{canonical(dataPath)});
    QCOMPARE(QString::fromStdString(program_->state.chosenDirectory.value_or("")),
             native(game_ + "/pictures/"));
    QCOMPARE(readFile(settingsFile()), settingsStored);

    EditorScreen* editor = editors.first();
    editor->close();
    emit editor->exited();
    MainWindow* next = program_->shell.mainWindow();
    QVERIFY(next);
    QCOMPARE(pathBox(next), native(game_ + "/pictures/"));
    QVERIFY(!program_->state.chosenDirectory);
    QCOMPARE(readFile(settingsFile()), settingsStored);
}

// Supplies main() with a QApplication. The moc file is included below it because the class with
// Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(PathDialogTest)
#include "tst_pathdialog.moc"
