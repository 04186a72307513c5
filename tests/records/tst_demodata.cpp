// velmaro-demo-data: files of the right size whose records decode to plausible values, the same
// for the same seed, and no half-written file when something fails.

#include "records/filefixtures.h"
#include "records/numbers.h"
#include "records/records.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>

using namespace velmaro;
using namespace fixtures;

namespace {

struct Run {
    int exitCode = -1;
    QString output;
    QString errors;
};

Run runTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VELMARO_DEMO_DATA_TOOL), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        run.errors = QStringLiteral("the tool did not finish normally");
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

template <class Record> std::vector<Record> recordsOf(const QByteArray& file) {
    std::vector<Record> records;
    const qint64 header = headerBytes(Record::kind);
    for (qint64 at = header; at + qint64(Record::width) <= file.size(); at += Record::width) {
        typename Record::Raw raw;
        std::memcpy(raw.data(), file.constData() + at, Record::width);
        records.push_back(Record::fromBytes(raw));
    }
    return records;
}

// Text fields as the game writes them: some text, then only NUL bytes.
template <std::size_t N> bool isPlainText(const Bytes<N>& field, bool mayBeEmpty = false) {
    const std::string text = textOf(field);
    for (std::size_t i = text.size(); i < N; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    return mayBeEmpty || !text.empty();
}

template <std::size_t N> QString shown(const Bytes<N>& field) {
    const std::string text = textOf(field);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

bool splitsBack(const FourBytes& digits) {
    const auto split = splitFourBytes(std::int64_t(composeFourBytes(digits)));
    return split && *split == digits;
}

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestDemoData : public QObject {
    Q_OBJECT

private slots:
    void init();

    void fileSizes_data();
    void fileSizes();
    void sameSeedSameFiles();
    void recordsLookReal();
    void badArguments_data();
    void badArguments();
    void failureLeavesNoFiles();

private:
    QString dirPath(const QString& name = QString()) const {
        return name.isEmpty() ? dir_->path() : dir_->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestDemoData::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestDemoData::fileSizes_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<qint64>("players");
    QTest::addColumn<qint64>("teams");

    QTest::newRow("defaults") << QStringList() << qint64(2000) << qint64(120);
    QTest::newRow("none") << QStringList{"--players", "0", "--teams", "0"} << qint64(0)
                          << qint64(0);
    QTest::newRow("one each") << QStringList{"--players=1", "--teams=1"} << qint64(1) << qint64(1);
    QTest::newRow("players without teams")
        << QStringList{"--teams", "0", "--players", "40"} << qint64(40) << qint64(0);
}

void TestDemoData::fileSizes() {
    QFETCH(QStringList, options);
    QFETCH(qint64, players);
    QFETCH(qint64, teams);

    const QString out = dirPath("new/demo"); // made when missing
    const Run run = runTool(QStringList{out} + options);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(filesIn(out), QStringList({"players.db1", "tmdata.db1"}));
    QCOMPARE(QFileInfo(out + "/players.db1").size(), 666 + 215 * players);
    QCOMPARE(QFileInfo(out + "/tmdata.db1").size(), 4579 + 776 * teams);
}

void TestDemoData::sameSeedSameFiles() {
    const auto make = [&](const QString& name, const QStringList& options) {
        const Run run = runTool(QStringList{dirPath(name)} + options);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    };
    make("a", {"--players", "300", "--teams", "30", "--seed", "42"});
    make("b", {"--players", "300", "--teams", "30", "--seed", "42"});
    make("c", {"--players", "300", "--teams", "30", "--seed", "43"});
    make("d", {"--players", "100", "--teams", "30", "--seed", "42"});
    for (const char* name : {"players.db1", "tmdata.db1"}) {
        const QByteArray a = readFile(dirPath("a/") + name);
        QVERIFY(!a.isEmpty());
        QCOMPARE(readFile(dirPath("b/") + name), a);
        QVERIFY(readFile(dirPath("c/") + name).mid(1000) != a.mid(1000));
    }
    // Fewer players: the same first players.
    const QByteArray fewer = readFile(dirPath("d/players.db1"));
    QCOMPARE(fewer, readFile(dirPath("a/players.db1")).left(fewer.size()));
}

void TestDemoData::recordsLookReal() {
    const Run run = runTool({dirPath(), "--seed", "7"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QByteArray playerFile = readFile(dirPath("players.db1"));
    const QByteArray teamFile = readFile(dirPath("tmdata.db1"));
    const auto players = recordsOf<PlayerRecord>(playerFile);
    const auto teams = recordsOf<TeamRecord>(teamFile);
    QCOMPARE(players.size(), std::size_t(2000));
    QCOMPARE(teams.size(), std::size_t(120));

    QSet<QString> teamNames;
    std::uint64_t previousId = 0;
    int reserveSides = 0;
    for (const TeamRecord& t : teams) {
        const QString name = shown(t.lteamname);
        QVERIFY2(splitsBack(t.teamid) && composeFourBytes(t.teamid) > previousId, qPrintable(name));
        previousId = composeFourBytes(t.teamid);
        QVERIFY2(isPlainText(t.lteamname) && isPlainText(t.steamname) && isPlainText(t.nation) &&
                     isPlainText(t.region) && isPlainText(t.city) && isPlainText(t.stadium) &&
                     isPlainText(t.homeT) && isPlainText(t.homeb) && isPlainText(t.awayt) &&
                     isPlainText(t.awayb) && isPlainText(t.currdiv) && isPlainText(t.lastdiv) &&
                     isPlainText(t.style),
                 qPrintable(name));
        QVERIFY2(QRegularExpression("^\\d-\\d-\\d$").match(shown(t.formation)).hasMatch(),
                 qPrintable(name));
        QVERIFY2(shown(t.homeT) != shown(t.homeb), qPrintable(name));
        for (const FourBytes& number : {t.capacity, t.seating, t.cash}) {
            QVERIFY2(splitsBack(number) && composeFourBytes(number) > 0, qPrintable(name));
        }
        QVERIFY2(composeFourBytes(t.seating) <= composeFourBytes(t.capacity), qPrintable(name));
        for (std::uint8_t flag : {t.eec, t.u21, t.bteam, t.essential}) {
            QVERIFY2(flag <= 1, qPrintable(name));
        }
        if (t.bteam) {
            ++reserveSides;
            QVERIFY2(name.endsWith(" B") && teamNames.contains(name.chopped(2)), qPrintable(name));
        }
        teamNames.insert(name);
    }
    QVERIFY(reserveSides > 0);

    previousId = 0;
    int accented = 0;
    int freeTransfers = 0;
    const QRegularExpression date("^(\\d\\d)\\.(\\d\\d)\\.(19\\d\\d|20\\d\\d)$");
    for (const PlayerRecord& p : players) {
        const QString name = shown(p.firstname) + ' ' + shown(p.lastname);
        QVERIFY2(splitsBack(p.Playerid) && composeFourBytes(p.Playerid) > previousId,
                 qPrintable(name));
        previousId = composeFourBytes(p.Playerid);
        QVERIFY2(isPlainText(p.firstname) && isPlainText(p.lastname) && isPlainText(p.nation) &&
                     isPlainText(p.club) && isPlainText(p.dob),
                 qPrintable(name));
        for (const QString& text : {shown(p.dob), shown(p.datejoined), shown(p.contract)}) {
            const auto match = date.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(name + ": " + text));
            QVERIFY(match.captured(1).toInt() >= 1 && match.captured(1).toInt() <= 31);
            QVERIFY(match.captured(2).toInt() >= 1 && match.captured(2).toInt() <= 12);
        }
        const QString club = shown(p.club);
        freeTransfers += club == "Free Transfer";
        QVERIFY2(club == "Free Transfer" || teamNames.contains(club), qPrintable(club));
        QVERIFY2(p.age >= 16 && p.age <= 38, qPrintable(name));

        int positions = 0;
        for (std::uint8_t flag :
             {p.goaltick, p.sweeptick, p.deftick, p.anchortick, p.midtick, p.supporttick, p.atttick,
              p.righttick, p.lefttick, p.centraltick}) {
            QVERIFY2(flag == 0 || flag == 2, qPrintable(name));
            positions += flag == 2;
        }
        QVERIFY2(positions >= 1 && positions <= 3, qPrintable(name));
        QVERIFY2(p.potential >= p.Ability && p.Ability > 0, qPrintable(name));
        QVERIFY2(p.goals <= p.caps, qPrintable(name));
        for (std::uint8_t s :
             {p.adaptability, p.aggression,    p.bigocc,    p.character, p.consistancy,
              p.creativity,   p.determination, p.dirtyness, p.dribbling, p.flair,
              p.heading,      p.influence,     p.injury,    p.marking,   p.offball,
              p.pace,         p.passing,       p.position,  p.setpieces, p.shooting,
              p.stamina,      p.strength,      p.tackling,  p.technique}) {
            QVERIFY2(s >= 1 && s <= 20, qPrintable(name));
        }
        const QByteArray raw = QByteArray::fromStdString(textOf(p.firstname) + textOf(p.lastname));
        accented +=
            std::any_of(raw.begin(), raw.end(), [](char c) { return std::uint8_t(c) >= 0x80; });
    }
    QVERIFY(accented > 50);
    QVERIFY(freeTransfers > 0 && freeTransfers < 200);

    // The headers: the documented sizes, not record data.
    QVERIFY(playerFile.left(666).startsWith("Velmaro demo"));
    QVERIFY(teamFile.left(4579).startsWith("Velmaro demo"));
}

void TestDemoData::badArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("no directory") << QStringList() << "no directory";
    QTest::newRow("unknown option") << QStringList{"DIR", "--colour", "red"} << "--colour";
    QTest::newRow("missing value") << QStringList{"DIR", "--players"} << "--players";
    QTest::newRow("negative count") << QStringList{"DIR", "--teams", "-3"} << "--teams";
    QTest::newRow("not a number") << QStringList{"DIR", "--players", "many"} << "many";
    QTest::newRow("more players than have a record number")
        << QStringList{"DIR", "--players", "9988294"} << "9988293";
    QTest::newRow("more teams than have a record number")
        << QStringList{"DIR", "--teams", "2767371"} << "2767370";
    QTest::newRow("two directories") << QStringList{"DIR", "OTHER"} << "OTHER";
}

void TestDemoData::badArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    arguments.replaceInStrings(QRegularExpression("^DIR$"), dirPath("out"));
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(complaint) && run.errors.contains("Usage:"),
             qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(dirPath("out")));
}

void TestDemoData::failureLeavesNoFiles() {
    // A file where the directory should be.
    QVERIFY(writeFile(dirPath("plain"), "x"));
    Run run = runTool({dirPath("plain")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(dirPath("plain")), qPrintable(run.errors));

    // The disk "fills up" while the player file is written: neither file appears, nor any
    // temporary one, and files from an earlier run stay as they were.
    const QString out = dirPath("out");
    run = runTool({out, "--players", "3", "--teams", "2"});
    QCOMPARE(run.exitCode, 0);
    const QByteArray earlierPlayers = readFile(out + "/players.db1");
    const QByteArray earlierTeams = readFile(out + "/tmdata.db1");
    {
        FileSizeLimit limit(100000);
        QVERIFY(limit.ok());
        run = runTool({out});
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(out + "/players.db1") && run.errors.contains("File too large"),
             qPrintable(run.errors));
    QCOMPARE(filesIn(out), QStringList({"players.db1", "tmdata.db1"}));
    QCOMPARE(readFile(out + "/players.db1"), earlierPlayers);
    QCOMPARE(readFile(out + "/tmdata.db1"), earlierTeams);
}

QTEST_GUILESS_MAIN(TestDemoData)
#include "tst_demodata.moc"
