// Data files that no game wrote: random bytes, all 0xFF, all zero, shorter than their header, a
// partial last record, and a sparse file of 2 GiB. Every command of both screens works or refuses
// with a message; nothing crashes, no step reads or writes outside the file's records, and a save
// writes nothing but its one record.

#include "safety/safetyscreen.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

QString fileNameOf(RecordKind kind) {
    return kind == RecordKind::Player ? QStringLiteral("players.db1")
                                      : QStringLiteral("tmdata.db1");
}

qint64 largestNumber(RecordKind kind) {
    return (qint64(INT_MAX) - layoutOf(kind).firstPosition) / layoutOf(kind).width;
}

QByteArray randomBytes(quint32 seed, qsizetype size) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random.bounded(256));
    }
    return bytes;
}

// Walks a screen through its commands and checks every step: the record number stays one that
// has a position, and the file changes only by a save, only inside the one record it writes; a
// save that gives no warning wrote what the screen shows, one that gives a warning wrote nothing.
class Tour {
public:
    explicit Tour(EditorHarness& e) : e_(e) {}

    // A step that writes nothing.
    void look(const QString& what, const std::function<void()>& step) {
        const QByteArray before = fileBytes(e_.path);
        step();
        closeSearchErrors();
        checkNumber(what);
        if (fileBytes(e_.path) != before) {
            fail(what, QStringLiteral("the file changed"));
        }
    }

    // A step that may write record `number` (the current one when negative).
    void write(const QString& what, const std::function<void()>& step, qint64 number = -1) {
        const QByteArray before = fileBytes(e_.path);
        const int warned = int(e_.warnings.size());
        const qint64 written = number < 0 ? e_.current() : number;
        step();
        closeSearchErrors();
        checkNumber(what);
        const QByteArray after = fileBytes(e_.path);
        if (e_.warnings.size() > warned) {
            if (after != before) {
                fail(what, QStringLiteral("the file changed although the editor warned: ") +
                               e_.warnings.last());
            }
            return;
        }
        ++saves_;
        if (const QString outside = changesOutsideRecord(before, after, e_.kind, written);
            !outside.isEmpty()) {
            fail(what, outside);
        }
        if (number < 0) { // a save from the screen: the record holds what the screen shows
            const qint64 start = recordOffset(e_.kind, written);
            const int width = layoutOf(e_.kind).width;
            if (const QString differs = recordDiffersFromScreen(
                    e_.screen, e_.fields(), after.mid(start, width), before.mid(start, width));
                !differs.isEmpty()) {
                fail(what, differs);
            }
        }
    }

    void save(const QString& what) {
        write(what, [this] { e_.save(); });
    }

    const QString& problem() const { return problem_; }
    // How many writing steps went through without a warning.
    int saves() const { return saves_; }

private:
    void checkNumber(const QString& what) {
        if (!e_.screen) {
            fail(what, QStringLiteral("the screen closed"));
            return;
        }
        if (e_.current() < 0 || e_.current() > largestNumber(e_.kind)) {
            fail(what, QStringLiteral("the record number became %1").arg(e_.current()));
        }
    }

    void fail(const QString& what, const QString& why) {
        if (problem_.isEmpty()) {
            problem_ = what + QStringLiteral(": ") + why;
        }
    }

    EditorHarness& e_;
    QString problem_;
    int saves_ = 0;
};

} // namespace

class HostileTest : public QObject {
    Q_OBJECT

private slots:
    void everyCommandOnAHostileFile_data();
    void everyCommandOnAHostileFile();
    void sparseFileOf2GiB_data();
    void sparseFileOf2GiB();
};

void HostileTest::everyCommandOnAHostileFile_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QByteArray>("content");
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const char* name = kind == RecordKind::Player ? "players" : "teams";
        const int header = int(headerBytes(kind));
        const int width = layoutOf(kind).width;
        QTest::addRow("%s, empty", name) << kind << QByteArray();
        QTest::addRow("%s, shorter than its header", name) << kind << randomBytes(1, header / 2);
        QTest::addRow("%s, header only", name) << kind << randomBytes(2, header);
        QTest::addRow("%s, random bytes", name) << kind << randomBytes(3, header + 5 * width + 77);
        QTest::addRow("%s, random bytes, other seed", name)
            << kind << randomBytes(4, header + 3 * width);
        QTest::addRow("%s, all 0xFF", name)
            << kind << QByteArray(header + 4 * width + 10, char(0xFF));
        QTest::addRow("%s, all zero", name) << kind << QByteArray(header + 4 * width, '\0');
        QTest::addRow("%s, partial last record of one byte", name)
            << kind << sampleFile(kind, 2, 1);
        QTest::addRow("%s, last record one byte short", name)
            << kind << sampleFile(kind, 2, width - 1);
    }
}

void HostileTest::everyCommandOnAHostileFile() {
    QFETCH(RecordKind, kind);
    QFETCH(QByteArray, content);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    QVERIFY(writeFileBytes(path, content));
    const qint64 whole =
        std::max<qint64>(0, (qint64(content.size()) - headerBytes(kind)) / layoutOf(kind).width);

    EditorHarness e(kind, path);
    QVERIFY(e.screen->isLoaded());
    QCOMPARE(e.shownNumber(), QStringLiteral("0"));
    Tour tour(e);

    tour.save(QStringLiteral("save record 0 as shown"));
    tour.look(QStringLiteral("Next three times"), [&] {
        e.next();
        e.next();
        e.next();
    });
    tour.save(QStringLiteral("save record 3"));
    tour.look(QStringLiteral("Previous"), [&] { e.previous(); });
    tour.save(QStringLiteral("save record 2"));
    tour.look(QStringLiteral("Previous four times"), [&] {
        for (int i = 0; i < 4; ++i) {
            e.previous();
        }
    });

    const QString numbers[] = {QStringLiteral("0"),
                               QStringLiteral("05"),
                               QStringLiteral("-1"),
                               QStringLiteral("2.5"),
                               QStringLiteral("abc"),
                               QStringLiteral("1e5"),
                               QStringLiteral("99999999999"),
                               QString::number(INT_MAX),
                               QString::number(largestNumber(kind) + 1),
                               QString::number(whole + 1),
                               QString::number(whole)};
    for (const QString& number : numbers) {
        tour.look(QStringLiteral("search number \"%1\"").arg(number),
                  [&] { e.searchNumber(number); });
    }
    // The number search left the screen at the first record that the file does not hold whole.
    tour.save(QStringLiteral("save the first record without a whole record"));

    tour.look(QStringLiteral("Reset"), [&] { e.click("reset"); });
    const QString texts[] = {QString(),
                             QStringLiteral("a"),
                             QStringLiteral("\u00ff"),
                             QStringLiteral("\u0100"),
                             QString(40, QLatin1Char('x')),
                             QStringLiteral("\t"),
                             QStringLiteral("First1")};
    for (const QString& text : texts) {
        tour.look(QStringLiteral("search text \"%1\"").arg(text), [&] { e.searchText(text); });
    }
    tour.save(QStringLiteral("save where the text searches ended"));

    tour.look(QStringLiteral("Reset"), [&] { e.click("reset"); });
    tour.write(QStringLiteral("save a name longer than its field"), [&] {
        e.type(e.nameBox(), QString(40, QLatin1Char('N')));
        e.save();
    });
    tour.write(QStringLiteral("save a number box holding 256"), [&] {
        e.type(e.players() ? "caps" : "following", QStringLiteral("256"));
        e.save();
    });
    if (e.players()) {
        tour.look(QStringLiteral("Make \"GOD\""), [&] { e.click("Command2"); });
        tour.save(QStringLiteral("save the star player"));
        tour.look(QStringLiteral("Make \"GOD\" GK"), [&] { e.click("Command1"); });
        tour.save(QStringLiteral("save the star goalkeeper"));
    } else {
        for (const qint64 number : {qint64(1), whole - 1, whole, qint64(-1), qint64(INT_MAX)}) {
            tour.write(
                QStringLiteral("Make B-Team %1").arg(number),
                [&] {
                    e.type("makebteam", QString::number(number));
                    e.click("Command1");
                },
                std::max<qint64>(number, 0));
        }
        tour.look(QStringLiteral("Make B-Team \"x\""), [&] {
            e.type("makebteam", QStringLiteral("x"));
            e.click("Command1");
        });
    }
    QVERIFY2(tour.problem().isEmpty(), qPrintable(tour.problem()));
    // A file that reaches the start of record 0 takes saves; a shorter one refuses every one.
    QCOMPARE(tour.saves() > 0, content.size() >= headerBytes(kind));
}

void HostileTest::sparseFileOf2GiB_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<qint64>("size");
    const qint64 twoGiB = qint64(1) << 31;
    QTest::newRow("players, 2 GiB: the last numbered record is partial")
        << RecordKind::Player << twoGiB;
    QTest::newRow("players, 2 GiB and 4 KiB: every numbered record is whole")
        << RecordKind::Player << twoGiB + 4096;
    QTest::newRow("teams, 2 GiB: the last numbered record is partial")
        << RecordKind::Team << twoGiB;
    QTest::newRow("teams, 2 GiB and 4 KiB: every numbered record is whole")
        << RecordKind::Team << twoGiB + 4096;
}

// A sparse file as long as record positions reach (it takes no disk space): paging and searching
// at the last record number, and a save there.
void HostileTest::sparseFileOf2GiB() {
    QFETCH(RecordKind, kind);
    QFETCH(qint64, size);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray start = sampleFile(kind, 3);
    QVERIFY(writeFileBytes(path, start));
    QVERIFY(QFile::resize(path, size));
    const qint64 last = largestNumber(kind);
    const qint64 width = layoutOf(kind).width;
    const qint64 lastEnd = recordOffset(kind, last) + width;
    QVERIFY(recordOffset(kind, last) < size); // the last numbered record starts inside the file

    EditorHarness e(kind, path);
    QVERIFY(e.screen->isLoaded());
    QCOMPARE(e.edit(e.nameBox())->text(),
             e.players() ? QStringLiteral("First0") : QStringLiteral("Team Long 0"));

    e.go(last);
    QCOMPARE(qint64(e.current()), last);
    QCOMPARE(e.shownNumber(), QString::number(last));
    e.next();
    QCOMPARE(qint64(e.current()), last);
    QCOMPARE(e.shownNumber(), QString::number(last));

    // Searches beyond the last numbered record end at it, with the search-error dialog.
    for (const QString& beyond :
         {QString::number(last + 1), QString::number(INT_MAX), QStringLiteral("99999999999")}) {
        e.searchNumber(beyond);
        QCOMPARE(searchErrors(), 1);
        closeSearchErrors();
        QCOMPARE(qint64(e.current()), last);
    }
    e.go(last - 3);
    e.searchText(QStringLiteral("zz"));
    QCOMPARE(searchErrors(), 1);
    closeSearchErrors();
    QVERIFY(e.current() <= last);
    QCOMPARE(e.warnings, QStringList());

    // A save at the last numbered record: completes it when it is partial, else writes over it.
    e.go(last);
    e.type(e.nameBox(), QStringLiteral("Last"));
    e.save();
    QCOMPARE(e.warnings, QStringList());
    QCOMPARE(QFileInfo(path).size(), std::max(size, lastEnd));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(start.size()), start);
    QVERIFY(file.seek(recordOffset(kind, last) - 4096));
    QCOMPARE(file.read(4096), QByteArray(4096, '\0'));
    const QByteArray record = file.read(width);
    const QString differs =
        recordDiffersFromScreen(e.screen, e.fields(), record, QByteArray(int(width), '\0'));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(file.readAll(), QByteArray(int(std::max<qint64>(0, size - lastEnd)), '\0'));
}

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
