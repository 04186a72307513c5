// The way through the program's windows: splash screen, main window, editors and back, the
// settings file on the way, and when the program ends.

#include "editor/editorscreen.h"
#include "player/playerscreen.h"
#include "shell/aboutbox.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shell/shelltesting.h"
#include "shell/splashscreen.h"
#include "support/fixtures.h"
#include "team/teamscreen.h"

#include <QAction>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// findChild searches the whole tree below the window, so a button inside nested layouts or frames
// is found by its object name alone. The result is null when no QPushButton there has that name.
QPushButton* button(QWidget* window, const char* name) {
    return window->findChild<QPushButton*>(QLatin1String(name));
}

// This is the text as shown, already decoded. Tests that care about the exact bytes compare the
// settings file or the data path instead.
QString pathBox(QWidget* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("qx2path"))->text();
}

// Triggering the action found here runs its command without opening a menu, so the tests do not
// depend on where the action sits in the menu bar.
QAction* action(QWidget* window, const char* name) {
    return window->findChild<QAction*>(QLatin1String(name));
}

// Start pressed on the splash screen: the main window that it opened.
MainWindow* pressStart(Program& program) {
    // start() creates and returns the splash screen. The click is handled before mouseClick
    // returns, so the main window can be asked for on the next line without running an event loop.
    SplashScreen* splash = program.shell.start();
    QTest::mouseClick(button(splash, "Command1"), Qt::LeftButton);
    return program.shell.mainWindow();
}

} // namespace

// Walks the program from window to window through its real buttons and actions. Each test builds
// its own Program, so shell, state and recorded messages start fresh; what the tests share is the
// settings file and the list of visible windows. A test that needs stored settings has to write
// the file before it presses Start, because the main window reads it then.
class ShellFlowTest : public QObject {
    Q_OBJECT

private slots:
    // In test mode QStandardPaths hands out locations of its own for tests, apart from the user's
    // files. It is switched on before the first test asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every test function and every data row, failed ones included, so the next one
    // begins as a first run. QFile::remove does not delete a directory; tests that put one in the
    // file's place remove it with their own scope guard.
    void cleanup() { QFile::remove(settingsFile()); }

    void startShowsOnlyTheSplashScreen();
    void splashPhrasesStandOneALine();
    void settingsWarningComesAfterTheSplashIsGone();
    void longDirectoryComesBackWhole();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void escapeClosesTheAboutBox();
    void startOpensTheMainWindowWithTheStoredDirectory_data();
    void startOpensTheMainWindowWithTheStoredDirectory();
    void openingAnEditorStoresTheDirectory_data();
    void openingAnEditorStoresTheDirectory();
    void missingDataFileKeepsTheMainWindow_data();
    void missingDataFileKeepsTheMainWindow();
    void storedBytesGoBackUnchanged();
    void settingsFileFailuresAreReported();
    void editorExitBringsANewMainWindow();
    void chosenDirectoryThenQuitLeavesTheSettingsFile();
    void shortcuts_data();
    void shortcuts();
    void aboutBoxIsOneAndOnly();
    void programEnds_data();
    void programEnds();
    void programLivesFromWindowToWindow();
};

void ShellFlowTest::startShowsOnlyTheSplashScreen() {
    Program program;
    SplashScreen* splash = program.shell.start();
    QVERIFY(QTest::qWaitForWindowExposed(splash));

    // Every visible top-level window counts here, of whatever class, so a main window shown too
    // early would make the size 2.
    const QList<QWidget*> windows = visibleWindows<QWidget>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first(), splash);
    QVERIFY(!program.shell.mainWindow());
    // The settings file is read when Start is pressed, not before; nothing is written before it
    // (neither the file nor a directory for it).
    QVERIFY(!QFileInfo::exists(settingsFile()));
    // cleanup() removes the file but not its directory, which an earlier test may have left
    // behind. An existing directory therefore passes as long as it is empty.
    const QDir directory = QFileInfo(settingsFile()).absoluteDir();
    QVERIFY2(!directory.exists() || directory.isEmpty(), qPrintable(directory.path()));
    QCOMPARE(splash->windowTitle(), QStringLiteral("Velmaro 2e Editor Ver 1.0"));
    QCOMPARE(splash->size(), QSize(365, 272));
}

// The title, the version, the credit and the year: each on one line of the label, none cut.
void ShellFlowTest::splashPhrasesStandOneALine() {
    Program program;
    SplashScreen* splash = program.shell.start();
    auto* label = splash->findChild<QLabel*>(QStringLiteral("label1"));
    QVERIFY(label);
    // The label ends at 240 + 97 = 337 across and 32 + 121 = 153 down, inside the splash screen's
    // 365 by 272. The width of 97 is what the phrases have to fit.
    QCOMPARE(label->geometry(), QRect(240, 32, 97, 121));
#ifdef Q_OS_WIN
    // Liberation Sans, which takes Arial's place where it is missing (Wine lends Linux's), runs as
    // wide.
    if (const QString family = QFontInfo(label->font()).family();
        family != QLatin1String("Arial") && family != QLatin1String("Liberation Sans")) {
        // QFontInfo tells the family really in use, not the one asked for. Line breaks and widths
        // depend on it, so with another font the checks below would measure the font and not the
        // label.
        QSKIP(qPrintable("the phrases are measured for Arial's widths, not " + family + "'s"));
    }
#endif
    // QLabel does not tell how it broke its text, so the text is laid out again in a document with
    // the label's font and width. The margin is set to 0 because a document's default margin would
    // narrow the lines and could wrap a phrase that fits in the label.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    // The same choice the label makes for itself: with automatic format, text that looks like rich
    // text is treated as such. Loading it as plain text would count its tags as words.
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) {
        document.setHtml(label->text());
    } else {
        document.setPlainText(label->text());
    }
    // A line break inside a paragraph and the end of a paragraph are different characters in a
    // document. Both are brought to a newline, so the five phrases compare equal whichever of the
    // two the label uses.
    QCOMPARE(document.toPlainText().split(QChar::LineSeparator).join('\n').split('\n'),
             (QStringList{"Velmaro 2e", "Pre-Game", "Data Editor Ver. 1.2",
                          "The Velmaro editor developers", "2026"}));
    const int width = label->contentsRect().width();
    document.setTextWidth(width);
    const QSizeF laidOut = document.size(); // lays the text out
    // A block is a paragraph and may hold several lines, so the lines are added up over the
    // blocks. One phrase that wraps would make the sum 6 instead of 5.
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lines += block.layout()->lineCount();
    }
    QCOMPARE(lines, 5);
    // A single word wider than the label can not wrap and adds no line, so the count above would
    // miss it. The ideal width shows it: it grows past the label's width.
    QVERIFY2(document.idealWidth() <= width, qPrintable(QString::number(document.idealWidth())));
    QVERIFY(laidOut.height() <= label->contentsRect().height());
}

// The main window's settings read warns only once the splash screen has closed.
void ShellFlowTest::settingsWarningComesAfterTheSplashIsGone() {
    // Opening a directory as a file fails, so the settings read at Start has something to warn
    // about.
    QVERIFY(QDir().mkpath(settingsFile())); // a directory where the file belongs
    // Declared before the program, so it runs after the program is destroyed and nothing still
    // uses the path.
    auto removeIt = qScopeGuard([] { QDir(settingsFile()).removeRecursively(); });
    Program program;
    QStringList windowsSeen;
    // The handler notes the class of each window visible at the moment of a warning, then a "|" to
    // end the entry. A warning given while the splash screen still stood would leave
    // "velmaro::SplashScreen" before the "|"; two warnings would leave two bars.
    const messages::Handler before = messages::setHandler([&](messages::Kind, const QString&) {
        for (QWidget* window : visibleWindows<QWidget>()) {
            windowsSeen << QString::fromLatin1(window->metaObject()->className());
        }
        windowsSeen << "|";
    });
    // Guards run in reverse order of declaration: the earlier handler is back before windowsSeen,
    // which this one writes to, goes out of scope.
    auto restore = qScopeGuard([&] { messages::setHandler(before); });
    bool mainWindowShown = false;
    const bool ended = runsToItsEnd([&] {
        SplashScreen* splash = program.shell.start();
        QTest::mouseClick(button(splash, "Command1"), Qt::LeftButton);
        mainWindowShown = program.shell.mainWindow() != nullptr;
        // The main window is closed a little later, from the running event loop. As the last
        // window it ends the program; without this step the run would have no end of its own.
        QTimer::singleShot(50, [&] { program.shell.mainWindow()->close(); });
    });
    QVERIFY(ended);
    QVERIFY(mainWindowShown);
    QCOMPARE(windowsSeen, QStringList{"|"}); // one warning, with no window on the screen
}

// A directory longer than the settings file keeps still works after an editor's Exit.
void ShellFlowTest::longDirectoryComesBackWhole() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString directory = temporary.path() + "/a-directory-name-that-is-long/and-longer-still/";
    // The fixed part of the name is 48 bytes with its separators, so any temporary path of three
    // bytes or more takes it past 50. The check keeps the test from passing on a directory that
    // would fit the settings file.
    QVERIFY(QFile::encodeName(directory).size() > 50);
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(writeDataFile(directory + "tmdata.db1"));

    Program program;
    MainWindow* window = pressStart(program);
    window->setDirectory(QFile::encodeName(directory).toStdString());
    // The first round starts from the directory set above. The second starts from what the new
    // main window loaded by itself, so it shows that the restored directory opens an editor too.
    for (int round = 0; round < 2; ++round) {
        action(window, "Team")->trigger();
        // The settings file holds the record of the directory, while the data path on the next
        // line uses it whole. The two are compared separately because they differ for a directory
        // this long.
        QCOMPARE(readFile(settingsFile()), settingsRecord(QFile::encodeName(directory)));
        QCOMPARE(QString::fromStdString(program.state.dataPath), directory + "tmdata.db1");
        const QList<EditorScreen*> editors = visibleWindows<EditorScreen>();
        QCOMPARE(editors.size(), 1);
        editors.first()->close();
        // close() alone is the title bar's way and ends the program, as programEnds() shows; the
        // exited signal is what brings a main window back. The pointer is still usable after
        // close(), since Qt deletes a closed window at the earliest through a later event.
        emit editors.first()->exited();
        // The former window is gone once the editor has opened, so the pointer must be fetched
        // anew before the next round triggers its action.
        window = program.shell.mainWindow();
        QVERIFY(window);
        QCOMPARE(pathBox(window), directory);
    }
    // No message about the 50 bytes comes on this way, neither on opening the editor nor on coming
    // back.
    QVERIFY(program.messages.texts.isEmpty());
}

// Enter (Return or the keypad's) on a focused button presses it, as Space does.
void ShellFlowTest::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("window");
    // Key and modifiers travel as int, which a data column takes without registering a type; the
    // test turns them back into Qt's enums.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("splash, Return on Start")
        << "splash" << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Keypad Enter is a key of its own in Qt, Key_Enter with the keypad modifier, so handling
    // Key_Return alone would not cover this row.
    QTest::newRow("splash, keypad Enter on Start")
        << "splash" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("main window, Return on Quit")
        << "main" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("About box, Return on OK")
        << "about" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("About box, keypad Enter on OK")
        << "about" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void ShellFlowTest::enterPressesTheFocusedButton() {
    QFETCH(QString, window);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Program program;
    SplashScreen* splash = program.shell.start();
    // The target starts as the splash screen and moves on as far as the row needs: Start leads to
    // the main window, and from there the action leads to the About box.
    QWidget* target = splash;
    if (window != QLatin1String("splash")) {
        QTest::mouseClick(button(splash, "Command1"), Qt::LeftButton);
        target = program.shell.mainWindow();
        if (window == QLatin1String("about")) {
            action(target, "aboutqx2e")->trigger();
            target = program.shell.aboutBox();
        }
    }
    QVERIFY(target);
    // Nothing here sets the focus, so the row also checks that each window opens with the focus on
    // a button. On the main window that is Command5, the Quit button.
    QPushButton* focused = qobject_cast<QPushButton*>(target->focusWidget());
    QVERIFY(focused);
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // One check serves all three windows, because the focused button closes its own window in each
    // case. What is left on the screen afterwards tells them apart: after Quit nothing, after
    // Start or OK a main window.
    QVERIFY(!target->isVisible());
    if (window == QLatin1String("splash")) {
        QVERIFY(program.shell.mainWindow());
    } else if (window == QLatin1String("main")) {
        QVERIFY(visibleWindows<QWidget>().isEmpty());
    } else {
        QVERIFY(program.shell.mainWindow());
    }
}

void ShellFlowTest::escapeClosesTheAboutBox() {
    Program program;
    MainWindow* window = pressStart(program);
    action(window, "aboutqx2e")->trigger();
    AboutBox* about = program.shell.aboutBox();
    // A QPointer turns null when its object is destroyed, which a plain pointer could not show.
    QPointer<AboutBox> alive = about;
    // Shortcuts reach the active window alone, so the box is made active and waited for before
    // Escape is sent.
    QApplication::setActiveWindow(about);
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about->focusWidget(), Qt::Key_Escape);
    QVERIFY(!about->isVisible());
    // Deletion of a closed window is queued, and outside a running event loop nothing delivers it.
    // Sending the queued deletions by hand makes the next two checks meaningful: the box is gone,
    // and the shell no longer hands out a pointer to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
    QVERIFY(!program.shell.aboutBox());
    QVERIFY(window->isVisible());
}

void ShellFlowTest::startOpensTheMainWindowWithTheStoredDirectory_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");

    // The content is empty here because the test compares the file with it afterwards, and a
    // missing file is expected to be created empty.
    QTest::newRow("first run") << false << QByteArray() << QString();
    QTest::newRow("directory") << true << settingsRecord("/games/velmaro/")
                               << QStringLiteral("/games/velmaro/");
    // 3 bytes of "/g/" and 47 of 'x' make exactly 50, so the directory fills the whole field and
    // no NUL marks its end. A reader that relied on the NUL would run on.
    const QByteArray fifty = QByteArray("/g/") + QByteArray(47, 'x');
    QTest::newRow("50 bytes without NUL") << true << fifty << QString::fromLatin1(fifty);
    // 50 + 5 = 55 bytes in the file: "/tail" lies behind the field and must not show up in the
    // path box.
    QTest::newRow("bytes after the 50th") << true << fifty + "/tail" << QString::fromLatin1(fifty);
    // The literal is split after \x9f because the 'b' of "ball" is a hexadecimal digit and would
    // otherwise be read as part of the escape. The bytes c3 9f are one letter, so the shown text
    // is a character shorter than the stored name.
    QTest::newRow("UTF-8 name") << true
                                << settingsRecord("/spiele/fu\xc3\x9f"
                                                  "ball/")
                                << QStringLiteral("/spiele/fu\u00dfball/");
}

void ShellFlowTest::startOpensTheMainWindowWithTheStoredDirectory() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    if (exists) {
        QVERIFY(writeFile(settingsFile(), content));
    }

    Program program;
    MainWindow* window = pressStart(program);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(visibleWindows<QWidget>(), QList<QWidget*>{window});
    QVERIFY(!program.shell.splashScreen());

    QCOMPARE(pathBox(window), shown);
    // The box is disabled: it shows the directory but can not be typed into.
    QVERIFY(!window->findChild<QLineEdit*>(QStringLiteral("qx2path"))->isEnabled());
    QCOMPARE(window->focusWidget(), button(window, "Command5"));
    // Reading never changes the file; a missing one is created empty.
    QVERIFY(QFileInfo::exists(settingsFile()));
    // One comparison covers both cases: stored bytes come back untouched, those after the 50th
    // too, and for the first run the new file has to equal the empty content.
    QCOMPARE(readFile(settingsFile()), content);
    QCOMPARE(openDataFiles(), QStringList());
    QVERIFY(program.messages.texts.isEmpty());
}

void ShellFlowTest::openingAnEditorStoresTheDirectory_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("subdirectory"); // of a temporary directory; "-" for no directory
    QTest::addColumn<bool>("opens");

    // First run: the empty directory gives the data path of the file name alone.
    QTest::newRow("player, empty path box") << "player"
                                            << "-" << false;
    QTest::newRow("team, empty path box") << "team"
                                          << "-" << false;
    QTest::newRow("player") << "player"
                            << "game" << true;
    QTest::newRow("team") << "team"
                          << "game" << true;
    // The settings file keeps 50 bytes; the data path uses the whole directory.
    QTest::newRow("player, longer than 50 bytes")
        << "player"
        << "a-directory-name-that-is-long/and-longer-still" << true;
}

// Follows one press of an editor's action to both ends. The directory is stored and data path and
// edit mode are set in every row, whether or not the editor then opens; after that the rows part.
void ShellFlowTest::openingAnEditorStoresTheDirectory() {
    QFETCH(QString, mode);
    QFETCH(QString, subdirectory);
    QFETCH(bool, opens);
    const bool players = mode == QLatin1String("player");
    const QString fileName = players ? QStringLiteral("players.db1") : QStringLiteral("tmdata.db1");

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QByteArray directory;
    if (subdirectory != QLatin1String("-")) {
        QVERIFY(QDir(temporary.path()).mkpath(subdirectory));
        // The trailing separator belongs to the directory, since the data path is the directory's
        // bytes followed directly by the file name.
        directory = QFile::encodeName(temporary.path() + '/' + subdirectory + '/');
        QVERIFY(writeDataFile(QFile::decodeName(directory) + fileName));
    }
    // Run from a directory without data files, where the bare file name is looked for.
    const QString workingDirectory = QDir::currentPath();
    // The temporary directory itself holds no data file; where a row has one, it lies in the
    // subdirectory. A bare "players.db1" is thus sure not to be found, whatever directory the test
    // was started from.
    QVERIFY(QDir::setCurrent(temporary.path()));
    // Declared after the temporary directory, so the working directory is changed back before that
    // directory is deleted. Windows does not delete a directory that is some process's current
    // one.
    auto restore = qScopeGuard([&] { QDir::setCurrent(workingDirectory); });

    Program program;
    // Any number but 0 would do: it makes the later check for 0 prove that opening the editor
    // resets the record, not that it was 0 all along.
    program.state.currentPlayer = program.state.currentTeam = 7;
    MainWindow* window = pressStart(program);
    window->setDirectory(directory.toStdString());
    action(window, players ? "Player" : "Team")->trigger();

    QCOMPARE(readFile(settingsFile()), settingsRecord(directory));
    QCOMPARE(QByteArray::fromStdString(program.state.dataPath), directory + fileName.toLatin1());
    QCOMPARE(QString::fromStdString(program.state.editMode), mode);

    if (opens) {
        QVERIFY(!program.shell.mainWindow());
        QVERIFY(visibleWindows<MainWindow>().isEmpty());
        const QList<EditorScreen*> editors = visibleWindows<EditorScreen>();
        QCOMPARE(editors.size(), 1);
        QVERIFY(players ? qobject_cast<PlayerScreen*>(editors.first()) != nullptr
                        : qobject_cast<TeamScreen*>(editors.first()) != nullptr);
        QCOMPARE(players ? program.state.currentPlayer : program.state.currentTeam, 0);
        // The data file stays open while the editor is shown, and it is the only one open.
        QCOMPARE(openDataFiles(), QStringList{canonical(program.state.dataPath)});
        QVERIFY(program.messages.texts.isEmpty());
    } else {
        QCOMPARE(program.shell.mainWindow(), window);
        // An empty directory is reported as the working directory, since that is where the bare
        // file name was looked for.
        QCOMPARE(
            program.messages.texts,
            QStringList{QStringLiteral("%1 was not found in %2")
                            .arg(fileName, QDir::toNativeSeparators(QDir::currentPath() + '/'))});
    }
}

void ShellFlowTest::missingDataFileKeepsTheMainWindow_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("present"); // the other data file, which is there
    QTest::newRow("players") << "player"
                             << "tmdata.db1";
    QTest::newRow("teams") << "team"
                           << "players.db1";
}

void ShellFlowTest::missingDataFileKeepsTheMainWindow() {
    QFETCH(QString, mode);
    QFETCH(QString, present);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString directory = temporary.path() + '/';
    // The other editor's file is present, so the directory exists and is not empty. A check for
    // the directory alone, or for the wrong file name, would open the editor and fail the test.
    QVERIFY(writeDataFile(directory + present));

    Program program;
    MainWindow* window = pressStart(program);
    window->setDirectory(QFile::encodeName(directory).toStdString());
    action(window, mode == QLatin1String("player") ? "Player" : "Team")->trigger();

    const QString missing = mode == QLatin1String("player") ? QStringLiteral("players.db1")
                                                            : QStringLiteral("tmdata.db1");
    QCOMPARE(program.messages.texts,
             QStringList{QStringLiteral("%1 was not found in %2")
                             .arg(missing, QDir::toNativeSeparators(directory))});
    // Looking for the file must not create it, as opening it for writing would. The listing on the
    // next line also rules out files under other names.
    QVERIFY(!QFileInfo::exists(directory + missing));
    QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{present});
    QCOMPARE(program.shell.mainWindow(), window);
    QCOMPARE(visibleWindows<QWidget>(), QList<QWidget*>{window});
    QCOMPARE(pathBox(window), directory);
    QCOMPARE(openDataFiles(), QStringList());
}

// A directory whose bytes are not valid UTF-8 can not be shown exactly; it is stored back as it
// was read and builds the data path from the same bytes.
void ShellFlowTest::storedBytesGoBackUnchanged() {
    // A lone e9 byte is no valid UTF-8, so decoding the name and encoding it again would change
    // it. The record and the data path match only if the bytes are carried along beside the shown
    // text.
    const QByteArray directory("/spiele/\xe9t\xe9/");
    QVERIFY(writeFile(settingsFile(), settingsRecord(directory)));

    Program program;
    // No data file is put there, and none is needed: record and data path are set before it
    // matters whether the editor can open.
    action(pressStart(program), "Team")->trigger();
    QCOMPARE(readFile(settingsFile()), settingsRecord(directory));
    QCOMPARE(QByteArray::fromStdString(program.state.dataPath), directory + "tmdata.db1");
}

void ShellFlowTest::settingsFileFailuresAreReported() {
    // A directory stands where the settings file belongs: it can be neither read nor written.
    QVERIFY(QDir().mkpath(settingsFile()));
    // cleanup() can not remove a directory, so without this guard the next test would find one in
    // the file's place.
    auto removeIt = qScopeGuard([] { QDir(settingsFile()).removeRecursively(); });
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString directory = temporary.path() + '/';
    QVERIFY(writeDataFile(directory + "players.db1"));

    Program program;
    MainWindow* window = pressStart(program);
    QVERIFY(window);
    // The failed read gives exactly one message, and the path box stays empty as on a first run.
    // The failed write further down makes it two, so each failure is reported once.
    QCOMPARE(program.messages.texts.size(), 1);
    QVERIFY2(program.messages.texts.last().contains(settingsFile() + ": "),
             qPrintable(program.messages.texts.last()));
    QCOMPARE(pathBox(window), QString());

    window->setDirectory(QFile::encodeName(directory).toStdString());
    action(window, "Player")->trigger();
    QCOMPARE(program.messages.texts.size(), 2);
    QVERIFY2(program.messages.texts.last().contains(settingsFile() + ": "),
             qPrintable(program.messages.texts.last()));
    // The editor opens all the same, on the path box's directory.
    QCOMPARE(visibleWindows<EditorScreen>().size(), 1);
    QCOMPARE(QString::fromStdString(program.state.dataPath), directory + "players.db1");
    QCOMPARE(openDataFiles(), QStringList{canonical(program.state.dataPath)});
    // The failed write has not replaced or removed what stood in the file's place.
    QVERIFY(QFileInfo(settingsFile()).isDir());
}

void ShellFlowTest::editorExitBringsANewMainWindow() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QByteArray directory = QFile::encodeName(temporary.path() + '/');
    QVERIFY(writeDataFile(QFile::decodeName(directory) + "tmdata.db1"));
    QVERIFY(writeFile(settingsFile(), settingsRecord(directory)));

    Program program;
    MainWindow* first = pressStart(program);
    QPointer<MainWindow> firstWindow = first;
    action(first, "Team")->trigger();
    QList<EditorScreen*> editors = visibleWindows<EditorScreen>();
    QCOMPARE(editors.size(), 1);
    // The main window's deletion is queued when the editor takes its place. It has to be delivered
    // here, or the pointer would still be set and the check would tell nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!firstWindow); // closed and gone, not hidden

    // Another program changes the settings file meanwhile: the new main window reads it afresh.
    QVERIFY(writeFile(settingsFile(), settingsRecord("/elsewhere/")));
    EditorScreen* editor = editors.first();
    editor->close();
    // Close and signal together stand for the editor's Exit; the shell answers the signal with a
    // new main window before emit returns.
    emit editor->exited();

    MainWindow* second = program.shell.mainWindow();
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(pathBox(second), QStringLiteral("/elsewhere/"));
}

void ShellFlowTest::chosenDirectoryThenQuitLeavesTheSettingsFile() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QByteArray stored = settingsRecord("/old/place/");
    QVERIFY(writeFile(settingsFile(), stored));
    {
        // The inner block ends the first program before the second is built, so the two follow
        // each other like two runs that share nothing but the settings file.
        Program program;
        MainWindow* window = pressStart(program);
        action(window, "path")->trigger();
        PathDialog* dialog = program.shell.pathDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->openDirectory(temporary.path()));
        QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
        // The path box has the new directory, yet the file keeps the old one after Quit: storing
        // belongs to the opening of an editor, and none was opened here.
        QCOMPARE(pathBox(window), QDir::toNativeSeparators(temporary.path() + '/'));
        QTest::mouseClick(button(window, "Command5"), Qt::LeftButton);
        QVERIFY(!program.shell.mainWindow());
        QCOMPARE(readFile(settingsFile()), stored);
    }
    Program nextRun;
    QCOMPARE(pathBox(pressStart(nextRun)), QStringLiteral("/old/place/"));
}

void ShellFlowTest::shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opens"); // class of the window that opens, or empty

    QTest::newRow("Ctrl+S Set Path") << int(Qt::Key_S) << "velmaro::PathDialog";
    QTest::newRow("Ctrl+B About") << int(Qt::Key_B) << "velmaro::AboutBox";
    // An empty class name means that the key must do nothing: the actions behind this row and the
    // next are disabled, and a disabled action's shortcut does not fire.
    QTest::newRow("Ctrl+M Edit Managers") << int(Qt::Key_M) << QString();
    QTest::newRow("Ctrl+H Edit Player History") << int(Qt::Key_H) << QString();
}

void ShellFlowTest::shortcuts() {
    QFETCH(int, key);
    QFETCH(QString, opens);
    QVERIFY(writeFile(settingsFile(), settingsRecord("/games/")));

    Program program;
    MainWindow* window = pressStart(program);
    // Qt matches shortcuts against the active window, so without this wait the keys could go
    // nowhere, and the rows that expect nothing would pass for the wrong reason.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key(key), Qt::ControlModifier);

    QList<QWidget*> others = visibleWindows<QWidget>();
    // The main window stays open in each row, so it is taken out before the others are counted.
    others.removeAll(window);
    if (opens.isEmpty()) {
        QVERIFY(others.isEmpty());
        QVERIFY(!action(window, "Manager")->isEnabled());
        QVERIFY(!action(window, "History")->isEnabled());
    } else {
        QCOMPARE(others.size(), 1);
        QCOMPARE(QString::fromLatin1(others.first()->metaObject()->className()), opens);
    }
    // Nothing of it opens an editor or stores anything.
    QCOMPARE(program.shell.mainWindow(), window);
    QVERIFY(program.state.editMode.empty());
    QCOMPARE(readFile(settingsFile()), settingsRecord("/games/"));
    QVERIFY(program.messages.texts.isEmpty());
}

void ShellFlowTest::aboutBoxIsOneAndOnly() {
    Program program;
    MainWindow* window = pressStart(program);
    action(window, "aboutqx2e")->trigger();
    AboutBox* about = program.shell.aboutBox();
    QVERIFY(about);
    QCOMPARE(about->focusWidget(), button(about, "Command1"));
    // The second trigger must bring back the same box: same pointer, and still one visible.
    action(window, "aboutqx2e")->trigger();
    QCOMPARE(program.shell.aboutBox(), about);
    QCOMPARE(visibleWindows<AboutBox>().size(), 1);
    // The main window stays usable beside it.
    QVERIFY(!about->isModal());
    QTest::mouseClick(button(about, "Command1"), Qt::LeftButton);
    QVERIFY(!about->isVisible());
    QVERIFY(window->isVisible());
}

// How the program ends. Each row is a way through the windows; the program must end when the
// row's last window closes, and not before.
void ShellFlowTest::programEnds_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("splash closed by its title bar") << "splash";
    QTest::newRow("Quit") << "quit";
    QTest::newRow("File, Exit") << "exit";
    QTest::newRow("Quit beside the path dialog") << "path dialog";
    QTest::newRow("Quit, About box closed later") << "about";
    QTest::newRow("editor closed by its title bar") << "editor";
}

void ShellFlowTest::programEnds() {
    QFETCH(QString, way);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QVERIFY(writeDataFile(temporary.path() + "/players.db1"));
    QVERIFY(writeFile(settingsFile(), settingsRecord(QFile::encodeName(temporary.path() + '/'))));

    Program program;
    // Set by the delayed step of the "about" row. It can become true only if the event loop is
    // still running after Quit.
    bool runningAfterQuit = false;
    const bool ended = runsToItsEnd([&] {
        SplashScreen* splash = program.shell.start();
        if (way == QLatin1String("splash")) {
            splash->close();
            // Closing the splash screen is the whole of this way, and no main window exists for
            // the steps below.
            return;
        }
        QTest::mouseClick(button(splash, "Command1"), Qt::LeftButton);
        MainWindow* window = program.shell.mainWindow();
        if (way == QLatin1String("editor")) {
            action(window, "Player")->trigger();
            // Closed without the exited signal, so no main window follows and the program has to
            // end here.
            visibleWindows<EditorScreen>().value(0)->close();
        } else if (way == QLatin1String("exit")) {
            action(window, "exit")->trigger();
        } else if (way == QLatin1String("path dialog")) {
            action(window, "path")->trigger();
            // Nothing in this row closes the path dialog, so the program ends only if Quit takes
            // the dialog along. The About box in the next row behaves otherwise and outlives the
            // main window.
            QTest::mouseClick(button(window, "Command5"), Qt::LeftButton);
        } else if (way == QLatin1String("about")) {
            action(window, "aboutqx2e")->trigger();
            QTest::mouseClick(button(window, "Command5"), Qt::LeftButton);
            // 200 ms give the program time to end wrongly after Quit. The references captured here
            // belong to the test function, not to the steps around them, and so are still valid
            // when the timer fires.
            QTimer::singleShot(200, [&] {
                runningAfterQuit = true;
                QVERIFY(!program.shell.mainWindow());
                QTest::mouseClick(button(program.shell.aboutBox(), "Command1"), Qt::LeftButton);
            });
        } else {
            QTest::mouseClick(button(window, "Command5"), Qt::LeftButton);
        }
    });
    QVERIFY(ended);
    // True for the "about" row and false for the others, so this also fails if the program ended
    // before the delayed step ran.
    QCOMPARE(runningAfterQuit, way == QLatin1String("about"));
    if (way != QLatin1String("editor")) { // the editor screen closes its own file
        QCOMPARE(openDataFiles(), QStringList());
    }
}

// Start, an editor, its Exit, Quit: the program goes on at every change of window and ends
// with Quit.
void ShellFlowTest::programLivesFromWindowToWindow() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QVERIFY(writeDataFile(temporary.path() + "/players.db1"));
    QVERIFY(writeFile(settingsFile(), settingsRecord(QFile::encodeName(temporary.path() + '/'))));

    Program program;
    QStringList seen;
    // Notes the first visible window's class, or "none" when nothing is visible, so that a gap
    // between two windows would show in the list.
    const auto note = [&] {
        const QWidget* window = visibleWindows<QWidget>().value(0);
        seen << (window ? QString::fromLatin1(window->metaObject()->className()) : "none");
    };
    const bool ended = runsToItsEnd([&] {
        SplashScreen* splash = program.shell.start();
        // Each step waits for a timer of its own, so the event loop runs between the windows; a
        // program that ended at a change of window would leave the list short. The splash pointer
        // is captured by value because it is a local of the outer step, which has returned by the
        // time the timer fires.
        QTimer::singleShot(50, [&, splash] {
            note();
            QTest::mouseClick(button(splash, "Command1"), Qt::LeftButton);
            QTimer::singleShot(50, [&] {
                note();
                action(program.shell.mainWindow(), "Player")->trigger();
                QTimer::singleShot(50, [&] {
                    note();
                    EditorScreen* editor = visibleWindows<EditorScreen>().value(0);
                    editor->close();
                    // Without this signal the program would end with the editor, and the last
                    // "velmaro::MainWindow" would be missing from the list.
                    emit editor->exited();
                    QTimer::singleShot(50, [&] {
                        note();
                        QTest::mouseClick(button(program.shell.mainWindow(), "Command5"),
                                          Qt::LeftButton);
                    });
                });
            });
        });
    });
    QVERIFY(ended);
    QCOMPARE(seen, (QStringList{"velmaro::SplashScreen", "velmaro::MainWindow",
                                "velmaro::PlayerScreen", "velmaro::MainWindow"}));
}

// Supplies main() with the application object and runs the private slots as tests. The moc file is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(ShellFlowTest)
#include "tst_shellflow.moc"
