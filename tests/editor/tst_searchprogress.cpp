// The progress dialog of a long text search: when it shows, what it shows, that Cancel ends the
// search as if nothing further had been found, and that a search that shows it ends as without.
//
// The half second before the dialog shows is shortened (or lengthened) through the screen's
// progress delay, so no test waits for the clock. The search reports after each block of about
// 1 MiB of records, so the files here hold several blocks.

#include "player/playerscreen.h"
#include "support/editorharness.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"

#include <QProgressDialog>
#include <QTimer>
#include <QtTest>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

using Harness = EditorHarness;

constexpr int kNever = 3600 * 1000;
constexpr int kPlayersPerBlock = (1 << 20) / 215;
constexpr int kSeveralBlocks = 3 * kPlayersPerBlock + 100;

// What the progress dialog looked like while the search ran.
struct Seen {
    bool shown = false;
    bool windowModal = false;
    QString label;
    int maximum = 0;
};

QProgressDialog* progressDialog(QWidget* screen) {
    return screen->findChild<QProgressDialog*>(QStringLiteral("searchprogress"));
}

// Looks at the progress dialog the first time the search lets events through (or, when no dialog
// shows, right after the search), and presses its Cancel button when `cancel` is set.
void watchProgress(Harness& h, Seen& seen, bool cancel) {
    QTimer::singleShot(0, h.screen, [&h, &seen, cancel] {
        QProgressDialog* dialog = progressDialog(h.screen);
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        seen.shown = true;
        seen.windowModal = dialog->windowModality() == Qt::WindowModal;
        seen.label = dialog->labelText();
        seen.maximum = dialog->maximum();
        if (cancel) {
            auto* button = dialog->findChild<QPushButton*>();
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
    });
}

void search(Harness& h, const QString& text, int delay, Seen& seen, bool cancel = false) {
    h.screen->setProgressDelay(delay);
    h.option("textdot")->click();
    h.type("datasearch", text);
    watchProgress(h, seen, cancel);
    h.click("Searchbutton");
    QCoreApplication::processEvents(); // the watcher runs now if the search did not let it
}

bool progressLeftOpen(Harness& h) {
    QProgressDialog* dialog = progressDialog(h.screen);
    return dialog && dialog->isVisible();
}

} // namespace

class TestSearchProgress : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { closeSearchErrors(); }
    void outcomeWithAndWithoutProgress_data();
    void outcomeWithAndWithoutProgress();
    void cancelEndsTheSearchWithoutTheErrorDialog_data();
    void cancelEndsTheSearchWithoutTheErrorDialog();
};

void TestSearchProgress::outcomeWithAndWithoutProgress_data() {
    QTest::addColumn<int>("players");
    QTest::addColumn<int>("delay"); // milliseconds before the dialog shows
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("found"); // -1: not found
    QTest::addColumn<bool>("progressShown");
    const int last = kSeveralBlocks - 1;
    const QString lastName = QStringLiteral("last%1").arg(last);
    QTest::newRow("found at the end, progress shown")
        << kSeveralBlocks << 0 << lastName << last << true;
    QTest::newRow("found at the end, before the delay")
        << kSeveralBlocks << kNever << lastName << last << false;
    QTest::newRow("not found, progress shown") << kSeveralBlocks << 0 << "zzz" << -1 << true;
    QTest::newRow("not found, before the delay")
        << kSeveralBlocks << kNever << "zzz" << -1 << false;
    QTest::newRow("found in the first block") << kSeveralBlocks << 0 << "last17" << 17 << false;
    QTest::newRow("a file of one block never reports")
        << kPlayersPerBlock - 1 << 0 << "zzz" << -1 << false;
}

void TestSearchProgress::outcomeWithAndWithoutProgress() {
    QFETCH(int, players);
    QFETCH(int, delay);
    QFETCH(QString, text);
    QFETCH(int, found);
    QFETCH(bool, progressShown);
    Harness h("players.db1", dataFile(samplePlayers(players)));
    Seen seen;
    search(h, text, delay, seen);

    QCOMPARE(seen.shown, progressShown);
    if (progressShown) {
        QVERIFY(seen.windowModal);
        QVERIFY2(seen.label.startsWith(QStringLiteral("Searched ")) &&
                     seen.label.endsWith(QStringLiteral(" of %L1 records").arg(players + 1)),
                 qPrintable(seen.label));
        QVERIFY(seen.maximum > 0);
    }
    QVERIFY(!progressLeftOpen(h));
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(h.state().searching, std::int16_t(0));
    if (found >= 0) {
        QCOMPARE(h.state().currentPlayer, found);
        QCOMPARE(h.label("playerno")->text(), QString::number(found));
        QCOMPARE(h.edit("firstname")->text(), QStringLiteral("First%1").arg(found));
        QCOMPARE(h.button("Searchbutton")->text(), QStringLiteral("Search"));
        QCOMPARE(h.state().findNextMarker, std::string("yes"));
        QCOMPARE(searchErrors(), 0);
    } else {
        QCOMPARE(h.state().currentPlayer, players);
        QCOMPARE(h.label("playerno")->text(), QStringLiteral("0"));
        QCOMPARE(h.edit("firstname")->text(), QStringLiteral("First0"));
        QCOMPARE(h.button("Searchbutton")->text(), QStringLiteral("Searching"));
        QCOMPARE(searchErrors(), 1);
    }
}

void TestSearchProgress::cancelEndsTheSearchWithoutTheErrorDialog_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("foundLater"); // where a search started after the cancel ends; -1: none
    QTest::newRow("text of the last player")
        << QStringLiteral("last%1").arg(kSeveralBlocks - 1) << kSeveralBlocks - 1;
    QTest::newRow("text of no player") << "zzz" << -1;
}

void TestSearchProgress::cancelEndsTheSearchWithoutTheErrorDialog() {
    QFETCH(QString, text);
    QFETCH(int, foundLater);
    Harness h("players.db1", dataFile(samplePlayers(kSeveralBlocks)));
    Seen seen;
    search(h, text, 0, seen, true);

    QVERIFY(seen.shown);
    QVERIFY(!progressLeftOpen(h));
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(searchErrors(), 0);
    QCOMPARE(h.state().searching, std::int16_t(0));
    QCOMPARE(h.state().findNextMarker, std::string());
    // The screen keeps its record, and the current number is again that record's, so that a save
    // writes what the screen shows; the button no longer says a search runs.
    QCOMPARE(h.label("playerno")->text(), QStringLiteral("0"));
    QCOMPARE(h.edit("firstname")->text(), QStringLiteral("First0"));
    QCOMPARE(h.button("Searchbutton")->text(), QStringLiteral("Search"));
    QCOMPARE(h.state().currentPlayer, 0);
    const QByteArray before = h.bytes();
    h.type("lastname", QStringLiteral("Saved"));
    h.click("saveplayer");
    QCOMPARE(h.warnings, QStringList());
    const FieldSpec& lastname = fieldNamed(playerFields(), "lastname");
    const qint64 at = recordOffset(RecordKind::Player, std::int64_t(0)) + lastname.offset;
    QCOMPARE(h.bytes().mid(at, 6), QByteArray("Saved\0", 6));
    QCOMPARE(h.bytes().mid(at + lastname.width), before.mid(at + lastname.width));

    // The next search starts again from the record on the screen.
    h.click("Searchbutton");
    QCOMPARE(h.state().currentPlayer, foundLater >= 0 ? foundLater : kSeveralBlocks);
    QCOMPARE(searchErrors(), foundLater >= 0 ? 0 : 1);
}

QTEST_MAIN(TestSearchProgress)
#include "tst_searchprogress.moc"
