// Comparing two data files: which records and fields differ by their shown values, what is only
// counted, records only in one file, progress and cancel.

#include "exchange/compare.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <bit>
#include <functional>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace velmaro::testing;

using PlayerEdit = std::function<void(velmaro::PlayerRecord&)>;
Q_DECLARE_METATYPE(PlayerEdit)

namespace {

FieldMask maskOf(RecordKind kind, std::initializer_list<std::string_view> names) {
    FieldMask mask = 0;
    const auto fields = fieldsOf(kind);
    for (const std::string_view name : names) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) {
                mask |= FieldMask(1) << i;
            }
        }
    }
    return mask;
}

class CompareTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    Result<Comparison> compareBytes(RecordKind kind, const QByteArray& mine,
                                    const QByteArray& theirs, const CompareProgress& progress = {},
                                    std::size_t keep = 0) {
        const QString a = dir_.filePath(QStringLiteral("a.db1"));
        const QString b = dir_.filePath(QStringLiteral("b.db1"));
        if (!writeFileBytes(a, mine) || !writeFileBytes(b, theirs)) {
            return Status::failure("could not write the test's files");
        }
        auto first = ReadOnlySource::open(a.toStdString());
        auto second = ReadOnlySource::open(b.toStdString());
        if (!first || !second) {
            return Status::failure("could not open the test's files");
        }
        return compareFiles(**first, **second, kind, progress, keep);
    }

private slots:
    // One change in record 3 of the other file: the fields whose shown value differs, or none
    // (the record counted as differing only in bytes no column shows).
    void playerFields_data() {
        QTest::addColumn<PlayerEdit>("edit");
        QTest::addColumn<FieldMask>("fields");
        const RecordKind k = RecordKind::Player;
        QTest::newRow("text") << PlayerEdit([](PlayerRecord& p) { setText(p.lastname, "Other"); })
                              << maskOf(k, {"lastname"});
        QTest::newRow("text's case")
            << PlayerEdit([](PlayerRecord& p) { setText(p.firstname, "FIRST3"); })
            << maskOf(k, {"firstname"});
        QTest::newRow("after a text's end")
            << PlayerEdit([](PlayerRecord& p) { p.club[20] = 'x'; }) << FieldMask(0);
        QTest::newRow("number") << PlayerEdit([](PlayerRecord& p) { p.caps = 99; })
                                << maskOf(k, {"caps"});
        QTest::newRow("four bytes, same value") << PlayerEdit([](PlayerRecord& p) {
            // 1003 as 0,0,7,107 and as 0,0,6,235: 6 * 128 + 235 = 1003.
            p.Playerid = {0, 0, 6, 235};
        }) << FieldMask(0);
        QTest::newRow("four bytes")
            << PlayerEdit([](PlayerRecord& p) { p.Playerid[3] = 1; }) << maskOf(k, {"Playerid"});
        QTest::newRow("position ticked")
            << PlayerEdit([](PlayerRecord& p) { p.goaltick = 2; }) << maskOf(k, {"goaltick"});
        QTest::newRow("position 1 shows clear")
            << PlayerEdit([](PlayerRecord& p) { p.goaltick = 1; }) << FieldMask(0);
        QTest::newRow("unshown byte")
            << PlayerEdit([](PlayerRecord& p) { p.unshown3 = 0; }) << FieldMask(0);
        QTest::newRow("date and skill") << PlayerEdit([](PlayerRecord& p) {
            setText(p.dob, "01.01.1970");
            p.technique = 99;
        }) << maskOf(k, {"dob", "technique"});
    }
    void playerFields() {
        QFETCH(PlayerEdit, edit);
        QFETCH(FieldMask, fields);
        std::vector<PlayerRecord> mine = samplePlayers(8);
        std::vector<PlayerRecord> theirs = mine;
        edit(theirs[3]);
        const Result<Comparison> compared =
            compareBytes(RecordKind::Player, dataFile(mine), dataFile(theirs));
        QVERIFY(compared);
        QCOMPARE(compared->thisRecords, 8);
        QCOMPARE(compared->otherRecords, 8);
        QCOMPARE(compared->records.size(), std::size_t(fields ? 1 : 0));
        QCOMPARE(compared->differOnlyInUnshownBytes, fields ? 0 : 1);
        QCOMPARE(compared->fields, fields);
        if (fields) {
            QCOMPARE(compared->records[0].number, 3);
            QCOMPARE(compared->records[0].fields, fields);
        }
        QVERIFY(!compared->headersDiffer);
        // What a window shows of the listed record: the other file's values of those fields.
        if (fields) {
            const QByteArray other = dataFile(theirs);
            const auto values =
                shownValues(RecordKind::Player, fields,
                            reinterpret_cast<const std::uint8_t*>(other.constData()) +
                                headerBytes(RecordKind::Player) + 3 * 215);
            QCOMPARE(values.size(), std::size_t(std::popcount(fields)));
            const auto raw = theirs[3].toBytes();
            for (const ShownValue& value : values) {
                QCOMPARE(value.text, fieldText(*value.field, raw));
            }
        }
    }

    // A team's three-state box shows 0, 1 and 2 (any other byte): 3 and 7 show alike.
    void teamFlags_data() {
        QTest::addColumn<int>("mine");
        QTest::addColumn<int>("theirs");
        QTest::addColumn<bool>("differs");
        QTest::newRow("0 and 1") << 0 << 1 << true;
        QTest::newRow("1 and 2") << 1 << 2 << true;
        QTest::newRow("3 and 7") << 3 << 7 << false;
    }
    void teamFlags() {
        QFETCH(int, mine);
        QFETCH(int, theirs);
        QFETCH(bool, differs);
        std::vector<TeamRecord> a = sampleTeams(3);
        std::vector<TeamRecord> b = a;
        a[1].eec = std::uint8_t(mine);
        b[1].eec = std::uint8_t(theirs);
        const Result<Comparison> compared =
            compareBytes(RecordKind::Team, dataFile(a), dataFile(b));
        QVERIFY(compared);
        QCOMPARE(compared->records.size(), std::size_t(differs ? 1 : 0));
        QCOMPARE(compared->fields, differs ? maskOf(RecordKind::Team, {"eec"}) : FieldMask(0));
    }

    // Records that only the other file holds are listed (compared with a record of zeros, as an
    // import adds them); records only this file holds are counted; a partial record at the end
    // is no record; the headers are compared but never listed.
    void recordsInOneFileOnly() {
        std::vector<PlayerRecord> mine = samplePlayers(5);
        std::vector<PlayerRecord> theirs = mine;
        theirs[1].caps = 50;
        theirs.push_back(samplePlayer(30));
        theirs.push_back(PlayerRecord{}); // all zeros: still a record to add
        QByteArray other = dataFile(theirs, 100);
        other[10] = 'h';
        const Result<Comparison> longer =
            compareBytes(RecordKind::Player, dataFile(mine, 7), other);
        QVERIFY(longer);
        QCOMPARE(longer->thisRecords, 5);
        QCOMPARE(longer->otherRecords, 7);
        QCOMPARE(longer->records.size(), std::size_t(3));
        QCOMPARE(longer->records[0].number, 1);
        QCOMPARE(longer->records[1].number, 5);
        QCOMPARE(longer->records[2].number, 6);
        QCOMPARE(longer->records[2].fields, FieldMask(0));
        QCOMPARE(longer->differingInBoth(), 1);
        QVERIFY(longer->otherBytes.empty()); // not asked for
        // Kept on request: the other file's records, in the list's order; none beyond the limit.
        const Result<Comparison> kept = compareBytes(RecordKind::Player, dataFile(mine, 7), other,
                                                     {}, 3 * recordWidth(RecordKind::Player));
        QVERIFY(kept);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(kept->otherBytes.data()),
                            qsizetype(kept->otherBytes.size())),
                 recordAt<PlayerRecord>(other, 1) + recordAt<PlayerRecord>(other, 5) +
                     recordAt<PlayerRecord>(other, 6));
        const Result<Comparison> tooMany = compareBytes(
            RecordKind::Player, dataFile(mine, 7), other, {}, 2 * recordWidth(RecordKind::Player));
        QVERIFY(tooMany);
        QVERIFY(tooMany->otherBytes.empty());
        QCOMPARE(tooMany->records.size(), std::size_t(3));
        QCOMPARE(longer->onlyInOther(), 2);
        QCOMPARE(longer->onlyInThis(), 0);
        QVERIFY(longer->headersDiffer);

        const Result<Comparison> shorter = compareBytes(RecordKind::Player, other, dataFile(mine));
        QVERIFY(shorter);
        QCOMPARE(shorter->records.size(), std::size_t(1));
        QCOMPARE(shorter->onlyInThis(), 2);
        QCOMPARE(shorter->onlyInOther(), 0);
    }

    // Files of several blocks: the differences at a block's edges are found, progress goes up
    // to the total, and a cancel stops the comparison.
    void blocksProgressAndCancel() {
        const int count = 3 * int((std::size_t(1) << 20) / recordWidth(RecordKind::Team)) + 5;
        std::vector<TeamRecord> mine = sampleTeams(count);
        std::vector<TeamRecord> theirs = mine;
        const int block = int((std::size_t(1) << 20) / recordWidth(RecordKind::Team));
        for (const int n : {0, block - 1, block, 2 * block + 1, count - 1}) {
            theirs[std::size_t(n)].Reputation = 1;
        }
        std::int64_t last = -1;
        int calls = 0;
        const Result<Comparison> compared =
            compareBytes(RecordKind::Team, dataFile(mine), dataFile(theirs),
                         [&](std::int64_t done, std::int64_t total) {
                             last = done;
                             ++calls;
                             return total == count;
                         });
        QVERIFY(compared);
        QVERIFY(!compared->cancelled);
        QCOMPARE(last, std::int64_t(count));
        QVERIFY(calls >= 4);
        QCOMPARE(compared->records.size(), std::size_t(5));
        QCOMPARE(compared->records[2].number, block);

        const Result<Comparison> cancelled =
            compareBytes(RecordKind::Team, dataFile(mine), dataFile(theirs),
                         [](std::int64_t done, std::int64_t) { return done == 0; });
        QVERIFY(cancelled);
        QVERIFY(cancelled->cancelled);
        QCOMPARE(cancelled->records.size(), std::size_t(2));
    }
};

} // namespace

QTEST_GUILESS_MAIN(CompareTest)
#include "tst_compare.moc"
