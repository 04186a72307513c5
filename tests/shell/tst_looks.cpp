// The fixed screens keep every text whole whatever the desktop's style, colour scheme or font,
// and the demo data fits the boxes it is shown in.

#include "shelltesting.h"

#include "browser/browserwindow.h"
#include "browser/changerecords.h"
#include "editor/searcherror.h"
#include "history/historywindow.h"
#include "records/records.h"
#include "shell/aboutbox.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shell/splashscreen.h"
#include "support/editorharness.h"
#include "support/searcherrors.h"
#include "support/textfit.h"
#include "ui/style.h"

#include <QAction>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QProcess>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// What a dark desktop theme gives a program that takes its colours.
QPalette darkPalette() {
    // The window colour has a lightness of 36, far below the 200 that
    // fixedScreensKeepTheirTextsWhole asks for afterwards, so a palette that stayed in place can
    // not go unnoticed.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::ButtonText, Qt::white);
    return dark;
}

// False when the tool does not start, needs more than 60 seconds, crashes or ends with an exit
// code other than 0. It blocks until then, so the files are complete when it returns true.
bool writeDemoData(const QString& directory, const QStringList& options) {
    QProcess tool;
    tool.start(QStringLiteral(VELMARO_DEMO_DATA_TOOL), QStringList{directory} + options);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The window is shown and the waiting events are run before measuring, as layouts and sizes are
// settled only then. Each line gets the window's object name, because the lines of all the windows
// end up in one list. `window` must not be null.
QStringList cutIn(QWidget* window) {
    window->show();
    QCoreApplication::processEvents();
    QStringList cut = cutTexts(window);
    for (QString& line : cut) {
        line.prepend(window->objectName() + QLatin1String(": "));
    }
    return cut;
}

} // namespace

// Qt Test calls initTestCase once before the tests and cleanup after each test and each data row.
// The demo data in data_ is written once and shared by the tests that open editors or browsers.
class LooksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Comes before any Program is made, so that the settings go to Qt's test locations and the
        // user's own stay untouched.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(data_.isValid());
        QVERIFY(writeDemoData(data_.path(), {QStringLiteral("--seed"), QStringLiteral("7")}));
        // Kept before a row can set another font; cleanup puts it back.
        originalFont_ = QApplication::font();
    }

    // Runs after a failed test too, so a search error box left open by an early return does not
    // reach the next test.
    void cleanup() {
        QApplication::setFont(originalFont_);
        closeSearchErrors();
    }

    void fixedScreensKeepTheirTextsWhole_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("font");
        // An empty font name leaves the application's font as it is.
        QTest::newRow("Fusion") << "Fusion" << false << QString();
        QTest::newRow("Windows") << "Windows" << false << QString();
        QTest::newRow("Windows, dark theme, desktop font")
            << "Windows" << true << QStringLiteral("DejaVu Sans");
    }

    // The desktop's choices come first, as Qt takes them from the desktop at start; then the
    // program puts its own look in place, as main() does.
    void fixedScreensKeepTheirTextsWhole() {
        QFETCH(QString, style);
        QFETCH(bool, dark);
        QFETCH(QString, font);
        QStyle* desktop = QStyleFactory::create(style);
        // create gives null for a style this Qt does not have, so the check comes before the style
        // is used. setStyle then takes ownership of it.
        QVERIFY2(desktop, qPrintable(style));
        QApplication::setStyle(desktop);
        if (dark) {
            QApplication::setPalette(darkPalette());
        }
        if (!font.isEmpty()) {
            QApplication::setFont(QFont(font, 11));
        }
        style::useOwnLook();

        // Proves that the program's own palette replaced the desktop's. Without this check the
        // dark row could pass while still showing the dark colours.
        const QColor window = QApplication::palette().color(QPalette::Window);
        QVERIFY2(window.lightness() > 200, qPrintable(window.name()));

        QStringList cut;
        {
            // The block ends the program, and its windows with it, before the editors open. `cut`
            // holds plain strings, so the results outlast the windows.
            Program program;
            cut << cutIn(program.shell.start());
            cut << cutIn(program.shell.showMainWindow());
            cut << cutIn(program.shell.showPathDialog());
            cut << cutIn(program.shell.showAboutBox());
        }
        for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
            EditorHarness harness(kind, data_.filePath(kind == RecordKind::Player
                                                           ? QStringLiteral("players.db1")
                                                           : QStringLiteral("tmdata.db1")));
            cut << cutIn(harness.screen);
        }
        showSearchError();
        QWidget* searchError = shownSearchError();
        QVERIFY(searchError);
        cut << cutIn(searchError);
        // Checked once at the end, so a failure lists the cut texts of all the screens together.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // Alt and a letter means one control (or one item of a menu) in every window.
    void everyAccessKeyIsOneControls() {
        // Collects across all the windows and is checked last, as in the test above. Keys are
        // compared within one window only; two windows may use the same letter.
        QStringList shared;
        const auto check = [&shared](QWidget* window) {
            for (const QString& line : sharedAccessKeys(window)) {
                shared << window->objectName() + QLatin1String(": ") + line;
            }
        };
        {
            Program program;
            check(program.shell.start());
            MainWindow* main = program.shell.showMainWindow();
            check(main);
            check(program.shell.showPathDialog());
            check(program.shell.showAboutBox());
            // The history window is opened through its menu action, as a user would do it, and is
            // then found as a child of the main window.
            main->findChild<QAction*>(QStringLiteral("changehistory"))->trigger();
            auto* history = main->findChild<HistoryWindow*>();
            QVERIFY(history);
            check(history);
            for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
                auto* browser = new browser::BrowserWindow(
                    kind, QFile::encodeName(data_.path() + QLatin1Char('/')).toStdString());
                // The browser is deleted by hand below. If closing it deleted it as well, that
                // delete would hit an object already gone.
                browser->setAttribute(Qt::WA_DeleteOnClose, false);
                browser->show();
                check(browser);
                check(browser->showChangeDialog());
                delete browser;
            }
        }
        for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
            EditorHarness harness(kind, data_.filePath(kind == RecordKind::Player
                                                           ? QStringLiteral("players.db1")
                                                           : QStringLiteral("tmdata.db1")));
            check(harness.screen);
        }
        QVERIFY2(shared.isEmpty(), qPrintable(shared.join(QLatin1Char('\n'))));
    }

    // Every text the demo data holds, in the box that shows it on its screen. The files are the
    // ones ./start.sh --demo writes and a larger set of teams, so that most names are met.
    void demoTextsFitTheirBoxes() {
        // Set here as well, so that the test gives the same result when it is run alone.
        style::useOwnLook();
        QTemporaryDir more;
        // A directory of its own keeps the larger set apart from data_. The numbers must agree
        // with `count` below, which decides how many records are shown.
        QVERIFY(writeDemoData(more.path(), {QStringLiteral("--players"), QStringLiteral("3000"),
                                            QStringLiteral("--teams"), QStringLiteral("1500")}));
        // A set, because the same name turns up in many records and should be reported once.
        QSet<QString> cut;
        for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
            const bool players = kind == RecordKind::Player;
            EditorHarness harness(kind, more.filePath(players ? QStringLiteral("players.db1")
                                                              : QStringLiteral("tmdata.db1")));
            harness.screen->show();
            // Looked up once for each screen; showRecord then fills the same boxes again for each
            // record.
            const QList<QLineEdit*> boxes = harness.screen->findChildren<QLineEdit*>();
            const int count = players ? 3000 : 1500;
            // Sets the record number in the editor's state directly, from 0 to count - 1, and has
            // the screen show it, without going through the buttons.
            for (int n = 0; n < count; ++n) {
                (players ? harness.state().currentPlayer : harness.state().currentTeam) = n;
                harness.screen->showRecord();
                for (QLineEdit* box : boxes) {
                    if (const QString line = cutText(box); !line.isEmpty()) {
                        cut.insert(line);
                    }
                }
            }
        }
        // A QSet has no fixed order; sorting makes the message the same from run to run. It gives
        // the full number of texts but prints 40 at most.
        QStringList lines(cut.begin(), cut.end());
        lines.sort();
        QVERIFY2(lines.isEmpty(),
                 qPrintable(QStringLiteral("%1 texts cut, among them:\n").arg(lines.size()) +
                            lines.mid(0, 40).join(QLatin1Char('\n'))));
    }

private:
    QTemporaryDir data_;
    QFont originalFont_;
};

// Makes the QApplication that widgets need and runs the private slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(LooksTest)
#include "tst_looks.moc"
