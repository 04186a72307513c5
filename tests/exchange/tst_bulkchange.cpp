// Changing many records at once: conditions, relative values, the plan's counts and preview,
// refusals that stop everything, and the change written as one undoable change.

#include "exchange/bulkchange.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace velmaro::testing;

namespace {

class BulkChangeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path() const { return dir_.filePath(QStringLiteral("players.db1")); }

    // Players 0..9: caps n, club "Club<n % 3>", potential 170; player 9 has potential 250.
    QByteArray players() const {
        std::vector<PlayerRecord> records = samplePlayers(10);
        records[9].potential = 250;
        setText(records[4].club, "Demo Town");
        records[4].club[15] = 'Z'; // after the text's end: must stay
        return dataFile(records);
    }

    Result<BulkPlan> plan(const QStringList& conditions, const QStringList& assignments,
                          BulkOptions options = {}) {
        auto source = ReadOnlySource::open(path().toStdString());
        if (!source) {
            return source.error();
        }
        Selection selection;
        for (const QString& text : conditions) {
            Result<Condition> condition = parseCondition(RecordKind::Player, text.toStdString());
            if (!condition) {
                return condition.error();
            }
            selection.conditions.push_back(*condition);
        }
        std::vector<Assignment> list;
        for (const QString& text : assignments) {
            Result<Assignment> assignment =
                parseAssignment(RecordKind::Player, text.toStdString(), true);
            if (!assignment) {
                return assignment.error();
            }
            list.push_back(*assignment);
        }
        return planBulkChange(**source, RecordKind::Player, selection, list, options);
    }

private slots:
    void init() { QVERIFY(writeFileBytes(path(), players())); }

    // Which records each condition selects.
    void conditions_data() {
        QTest::addColumn<QStringList>("conditions");
        QTest::addColumn<int>("selected");
        QTest::newRow("= number") << QStringList{"caps=3"} << 1;
        QTest::newRow("!= number") << QStringList{"caps!=3"} << 9;
        QTest::newRow("<") << QStringList{"caps<3"} << 3;
        QTest::newRow("<=") << QStringList{"caps<=3"} << 4;
        QTest::newRow(">") << QStringList{"caps>3"} << 6;
        QTest::newRow(">=") << QStringList{"caps >= 3"} << 7;
        QTest::newRow("= text, any case") << QStringList{"club=CLUB1"} << 2;
        QTest::newRow("= text with a blank") << QStringList{"club=demo town"} << 1;
        QTest::newRow("~") << QStringList{"club~lub"} << 9;
        QTest::newRow("text order") << QStringList{"club<Club2"} << 6;
        QTest::newRow("a tick") << QStringList{"midtick=1"} << 10;
        QTest::newRow("and") << QStringList{"caps>=2", "club=club2"} << 3;
        QTest::newRow("four bytes") << QStringList{"Playerid>1007"} << 2;
    }
    void conditions() {
        QFETCH(QStringList, conditions);
        QFETCH(int, selected);
        const Result<BulkPlan> planned = plan(conditions, {QStringLiteral("goals=3")});
        QVERIFY(planned);
        QCOMPARE(planned->selected, selected);
        QCOMPARE(planned->changing, 0); // every player has 3 goals already
        QCOMPARE(planned->unchanged, selected);
    }

    void badConditions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("no operator") << "caps"
                                     << "is not a condition COLUMN OP VALUE";
        QTest::newRow("no column") << "=3"
                                   << "is not a condition";
        QTest::newRow("unknown column") << "height>3"
                                        << "there is no field named \"height\"";
        QTest::newRow("number") << "caps=lots"
                                << "\"lots\" is not a whole number";
        QTest::newRow("contains a number") << "caps~1"
                                           << "~ (contains) is for texts";
        QTest::newRow("character") << QString::fromUtf8("club=\u20AC\u4E00") << "can not store";
    }
    void badConditions() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        const Result<Condition> condition = parseCondition(RecordKind::Player, text.toStdString());
        QVERIFY(!condition);
        QVERIFY2(QString::fromStdString(condition.error().message()).contains(message),
                 condition.error().message().c_str());
    }

    // The plan: counts, the first records with their old and new values, and the change itself
    // (each record expecting its planned bytes, every other byte kept).
    void planAndApply() {
        BulkOptions options;
        options.previewLimit = 2;
        const Result<BulkPlan> planned =
            plan({QStringLiteral("caps>=5"), QStringLiteral("caps<9")},
                 {QStringLiteral("potential=+5"), QStringLiteral("club=Demo Town")}, options);
        QVERIFY(planned);
        QCOMPARE(planned->selected, 4);
        QCOMPARE(planned->changing, 4);
        QCOMPARE(planned->preview.size(), std::size_t(2));
        QCOMPARE(planned->preview[0].number, 5);
        QCOMPARE(planned->preview[0].fields.size(), std::size_t(2));
        QCOMPARE(planned->preview[0].fields[0].field->name, std::string_view("club"));
        QCOMPARE(planned->preview[0].fields[1].before, std::string("170"));
        QCOMPARE(planned->preview[0].fields[1].after, std::string("175"));
        QCOMPARE(planned->change.writes.size(), std::size_t(4));

        const QByteArray before = fileBytes(path());
        Result<std::unique_ptr<DataFile>> data =
            DataFile::open(path().toStdString(), RecordKind::Player, {});
        QVERIFY(data);
        QVERIFY(applyBulkChange(**data, *planned));
        const QByteArray after = fileBytes(path());
        for (int n = 0; n < 10; ++n) {
            const QByteArray old = recordAt<PlayerRecord>(before, n);
            const QByteArray now = recordAt<PlayerRecord>(after, n);
            if (n < 5 || n > 8) {
                QCOMPARE(now, old);
                continue;
            }
            PlayerRecord::Raw raw{};
            std::memcpy(raw.data(), now.constData(), raw.size());
            const PlayerRecord record = PlayerRecord::fromBytes(raw);
            QCOMPARE(record.potential, 175);
            QCOMPARE(textOf(record.club), std::string("Demo Town"));
        }
        // The history holds it as one change: one undo gives every byte back.
        Result<std::unique_ptr<Journal>> journal = (*data)->history();
        QVERIFY(journal);
        Result<std::optional<HistoryEntry>> newest = (*journal)->newestComplete();
        QVERIFY(newest && *newest);
        QCOMPARE((*newest)->records.size(), std::size_t(4));
        QCOMPARE((*newest)->action, std::string("Set"));
        QVERIFY((*data)->undo((*newest)->id, (*newest)->checksum, false));
        QCOMPARE(fileBytes(path()), before);
    }

    // One value the field rules refuse stops all: the plan names record, field, value and how it
    // came about, holds no change, and applying it writes nothing.
    void refusalsStopEverything() {
        const Result<BulkPlan> planned =
            plan({QStringLiteral("caps>=0")}, {QStringLiteral("potential=+10")});
        QVERIFY(planned);
        QCOMPARE(planned->refused, 1);
        QCOMPARE(planned->refusals.size(), std::size_t(1));
        QCOMPARE(planned->refusals[0].message("players.db1"),
                 std::string("players.db1, record 9, field potential: \"260\" (250 + 10) is not a "
                             "whole number from 0 to 255."));
        QVERIFY(planned->change.writes.empty());
        const QByteArray before = fileBytes(path());
        Result<std::unique_ptr<DataFile>> data =
            DataFile::open(path().toStdString(), RecordKind::Player, {});
        QVERIFY(data);
        const Status status = applyBulkChange(**data, *planned);
        QCOMPARE(status.kind(), FailureKind::Refused);
        QCOMPARE(fileBytes(path()), before);

        // Texts longer than the field are refused, not cut; a negative number too.
        const Result<BulkPlan> longText =
            plan({}, {QStringLiteral("firstname=") + QString(31, QLatin1Char('x'))});
        QVERIFY(longText);
        QCOMPARE(longText->refused, 10);
        const Result<BulkPlan> negative =
            plan({QStringLiteral("caps<2")}, {QStringLiteral("caps=-1")});
        QVERIFY(negative);
        QCOMPARE(negative->refused, 1);
        QCOMPARE(negative->refusals[0].origin, std::string("0 - 1"));
    }

    // A plan of given record numbers; a number that is no whole record fails the plan.
    void givenNumbersAndCancel() {
        auto source = ReadOnlySource::open(path().toStdString());
        QVERIFY(source);
        Selection selection;
        selection.numbers = std::vector<std::int32_t>{7, 2, 7};
        const Result<Assignment> caps = parseAssignment(RecordKind::Player, "caps=+1", true);
        QVERIFY(caps);
        const Result<BulkPlan> planned =
            planBulkChange(**source, RecordKind::Player, selection, {&*caps, 1});
        QVERIFY(planned);
        QCOMPARE(planned->changing, 2);
        QCOMPARE(planned->change.writes[0].number, 2);
        selection.numbers = std::vector<std::int32_t>{10};
        QVERIFY(!planBulkChange(**source, RecordKind::Player, selection, {&*caps, 1}));

        BulkOptions options;
        options.progress = [](std::int64_t, std::int64_t) { return false; };
        const Result<BulkPlan> cancelled =
            planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, options);
        QVERIFY(cancelled && cancelled->cancelled);
        // A change that would not fit in the memory allowed fails before it is made; a preview
        // (which holds no change) goes on.
        BulkOptions small;
        small.memoryLimit = changeMemory(RecordKind::Player, 3);
        const Result<BulkPlan> tooLarge =
            planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, small);
        QVERIFY(!tooLarge);
        QCOMPARE(tooLarge.error().kind(), FailureKind::Refused);
        QVERIFY2(tooLarge.error().message().starts_with("Changing more than 3 records of "),
                 tooLarge.error().message().c_str());
        small.buildChange = false;
        const Result<BulkPlan> preview =
            planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, small);
        QVERIFY(preview && preview->changing == 10);
        // Set (not relative) keeps +N as typed.
        const Result<Assignment> typed = parseAssignment(RecordKind::Player, "caps=+1", false);
        QVERIFY(typed && typed->mode == Assignment::Mode::Set);
    }
};

} // namespace

QTEST_GUILESS_MAIN(BulkChangeTest)
#include "tst_bulkchange.moc"
