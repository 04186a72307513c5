// velmaro-cli as a script or a user runs it: what it writes into the data files (byte for byte,
// compared with the field rules of the screens), what it refuses, and what it prints.

#include "records/charset.h"
#include "records/fieldrules.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "support/fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>
#include <vector>

using namespace velmaro;
using namespace velmaro::testing;

Q_DECLARE_METATYPE(velmaro::RecordKind)

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray withCrlf(const QByteArray& text) {
    QByteArray out = text;
    out.replace("\n", "\r\n");
    return out;
}

QString kindName(RecordKind kind) {
    return kind == RecordKind::Player ? QStringLiteral("players") : QStringLiteral("teams");
}

// Players whose bytes test the round trip: characters above 0x7F, what follows a name's NUL,
// a position byte of 1, names with the characters CSV quotes.
std::vector<PlayerRecord> trickyPlayers() {
    std::vector<PlayerRecord> players = samplePlayers(6);
    setText(players[0].firstname, "Jos\xE9");       // é
    setText(players[0].lastname, "M\x81ller \x80"); // an unassigned byte and the euro sign
    players[1].lastname[5] = 0;
    players[1].lastname[6] = 'X'; // bytes after the first NUL
    players[1].goaltick = 1;      // neither ticked (2) nor clear (0)
    setText(players[2].club, "Smith, Jones & \"Co\"");
    setText(players[3].nation, "Line\r\nbreak");
    players[4].Playerid = {0x00, 0x90, 0x00, 0x01}; // digits that do not split back
    setText(players[5].firstname, "\x01odd");
    return players;
}

std::vector<TeamRecord> trickyTeams() {
    std::vector<TeamRecord> teams = sampleTeams(4);
    setText(teams[0].lteamname, "Caf\xE9 \"Real\", FC");
    teams[1].eec = 7; // greyed
    teams[2].capacity = {0x00, 0x00, 0x00, 0xFF};
    setText(teams[3].stadium, "Multi\nline");
    return teams;
}

QByteArray trickyFile(RecordKind kind, int partialTail = 0) {
    return kind == RecordKind::Player ? dataFile(trickyPlayers(), partialTail)
                                      : dataFile(trickyTeams(), partialTail);
}

std::vector<std::uint8_t> asVector(const QByteArray& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

class CliToolTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString dataDir_;
    QString dataHome_; // the history's location, new for every test
    int testNumber_ = 0;

    QString dataPath(RecordKind kind) const {
        return dataDir_ + QLatin1Char('/') + QLatin1String(dataFileName(kind));
    }
    QString tempPath(const QString& name) const { return dir_.filePath(name); }

    Run run(const QStringList& args, const QByteArray& input = {}) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome_);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMARO_CLI), args);
        if (!process.waitForStarted()) {
            return {};
        }
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        Run result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    Run cli(const QStringList& args, const QByteArray& input = {}) const {
        return run(QStringList{QStringLiteral("--dir"), dataDir_} + args, input);
    }

    void putFiles(const QByteArray& players, const QByteArray& teams) {
        QVERIFY(writeFileBytes(dataPath(RecordKind::Player), players));
        QVERIFY(writeFileBytes(dataPath(RecordKind::Team), teams));
    }

    // Imports `csv` into the data file of `kind`.
    Run importCsv(RecordKind kind, const QByteArray& csv, const QStringList& extra = {}) {
        const QString path = tempPath(QStringLiteral("in.csv"));
        if (!writeFileBytes(path, csv)) {
            return {};
        }
        return cli(QStringList{QStringLiteral("import"), kindName(kind), path} + extra);
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        dataDir_ = dir_.filePath(QStringLiteral("game"));
        dataHome_ = dir_.filePath(QStringLiteral("share%1").arg(++testNumber_));
        QDir().mkpath(dataDir_);
        putFiles(trickyFile(RecordKind::Player), trickyFile(RecordKind::Team));
    }

    // Export then import of the same file writes nothing, for both files and both line ends;
    // the export holds every whole record (not the partial one at the end).
    void roundTripWritesNothing_data() {
        QTest::addColumn<RecordKind>("kind");
        QTest::newRow("players") << RecordKind::Player;
        QTest::newRow("teams") << RecordKind::Team;
    }
    void roundTripWritesNothing() {
        QFETCH(RecordKind, kind);
        const QByteArray players = trickyFile(RecordKind::Player, 100);
        const QByteArray teams = trickyFile(RecordKind::Team, 100);
        putFiles(players, teams);
        const Run exported = cli({QStringLiteral("export"), kindName(kind)});
        QCOMPARE(exported.exitCode, 0);
        const int records = kind == RecordKind::Player ? 6 : 4;
        // The same CSV with LF line ends (the CR LF inside a quoted name stays).
        QByteArray lf = exported.out;
        lf.replace("\r\n", "\n").replace("Line\nbreak", "Line\r\nbreak");
        for (const QByteArray& csv : {exported.out, lf}) {
            const Run imported = importCsv(kind, csv);
            QCOMPARE(imported.exitCode, 0);
            QVERIFY2(imported.err.isEmpty(), imported.err.constData());
            QVERIFY(imported.out.contains("nothing was written"));
            QCOMPARE(fileBytes(dataPath(RecordKind::Player)), players);
            QCOMPARE(fileBytes(dataPath(RecordKind::Team)), teams);
        }

        // The JSON export has the same keys and values as the CSV.
        const Run json = cli({QStringLiteral("export"), kindName(kind), QStringLiteral("--format"),
                              QStringLiteral("json")});
        QCOMPARE(json.exitCode, 0);
        QJsonParseError error{};
        const QJsonArray array = QJsonDocument::fromJson(json.out, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(array.size(), records);
        const QByteArray raw = trickyFile(kind);
        for (int n = 0; n < records; ++n) {
            const QJsonObject object = array[n].toObject();
            QCOMPARE(object.value(QStringLiteral("record")).toInt(), n);
            const auto record = asVector(kind == RecordKind::Player ? recordAt<PlayerRecord>(raw, n)
                                                                    : recordAt<TeamRecord>(raw, n));
            QCOMPARE(object.size(), qsizetype(fieldsOf(kind).size() + 1));
            for (const FieldSpec& field : fieldsOf(kind)) {
                const QJsonValue value = object.value(QLatin1String(field.name));
                const QString shown =
                    value.isString() ? value.toString() : QString::number(value.toInteger());
                QCOMPARE(shown, QString::fromStdString(fieldText(field, record)));
            }
        }
    }

    // A CSV with the record column and one other writes exactly the bytes the field rules give
    // for that change, into that record alone; `set` writes the same bytes.
    void oneCellChange_data() {
        QTest::addColumn<RecordKind>("kind");
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::newRow("caps") << RecordKind::Player << 2 << "caps"
                              << "77";
        QTest::newRow("name with comma and quote") << RecordKind::Player << 1 << "lastname"
                                                   << "O'Neil, \"Jr\"";
        QTest::newRow("name beyond ASCII")
            << RecordKind::Player << 0 << "firstname" << QStringLiteral("Zoë €Œ");
        QTest::newRow("tick") << RecordKind::Player << 3 << "atttick"
                              << "1";
        QTest::newRow("tick a 1 byte") << RecordKind::Player << 1 << "goaltick"
                                       << "1";
        QTest::newRow("Player Id") << RecordKind::Player << 4 << "Playerid"
                                   << "123456";
        QTest::newRow("fraction rounds") << RecordKind::Player << 5 << "Ability"
                                         << "2.5";
        QTest::newRow("team flag from grey") << RecordKind::Team << 1 << "eec"
                                             << "1";
        QTest::newRow("cash") << RecordKind::Team << 2 << "cash"
                              << "99999";
        QTest::newRow("team name with quotes") << RecordKind::Team << 0 << "lteamname"
                                               << "Say \"Hi\", FC";
    }
    void oneCellChange() {
        QFETCH(RecordKind, kind);
        QFETCH(int, record);
        QFETCH(QString, column);
        QFETCH(QString, value);
        const QByteArray before = trickyFile(kind);
        const qint64 offset = headerBytes(kind) + qint64(recordWidth(kind)) * record;
        const auto stored = asVector(before.mid(offset, qsizetype(recordWidth(kind))));
        std::vector<std::uint8_t> expected = stored;
        const std::vector<FieldChange> changes{
            {findField(kind, column.toStdString()), value.toStdString()}};
        QVERIFY(applyFieldTexts(fieldsOf(kind), stored, changes, expected).empty());
        QVERIFY(expected != stored);
        QByteArray after = before;
        after.replace(
            offset, qsizetype(expected.size()),
            QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));

        QByteArray cell = value.toUtf8();
        cell.replace("\"", "\"\"");
        const QByteArray csv =
            "record," + column.toUtf8() + "\n" + QByteArray::number(record) + ",\"" + cell + "\"\n";
        const Run imported = importCsv(kind, csv);
        QCOMPARE(imported.exitCode, 0);
        QVERIFY2(imported.err.isEmpty(), imported.err.constData());
        QCOMPARE(fileBytes(dataPath(kind)), after);

        putFiles(trickyFile(RecordKind::Player), trickyFile(RecordKind::Team));
        const Run set = cli({QStringLiteral("set"), kindName(kind), QString::number(record),
                             column + QLatin1Char('=') + value});
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(fileBytes(dataPath(kind)), after);
        // The same import again finds nothing to do.
        QCOMPARE(importCsv(kind, csv).exitCode, 0);
        QCOMPARE(fileBytes(dataPath(kind)), after);
    }

    // Any subset of columns in any order; a dry run lists the change and writes nothing; a value
    // that gives the stored bytes again ("05" for 5) writes nothing.
    void subsetsOfColumns() {
        const QByteArray before = trickyFile(RecordKind::Player);
        const QByteArray csv = "potential,record,nation\n"
                               "170,5,Wales\n"       // as stored
                               "05,2,Scotland\n"     // 5 instead of 170
                               "170.0,0,Scotland\n"; // 170 as stored; nation was Scotland
        const Run dry = importCsv(RecordKind::Player, csv, {QStringLiteral("--dry-run")});
        QCOMPARE(dry.exitCode, 0);
        QCOMPARE(dry.out, QByteArray("record 2: potential 170 -> 5\n"
                                     "Dry run: 1 record would change, 2 unchanged; nothing was "
                                     "written.\n"));
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);

        const Run imported = importCsv(RecordKind::Player, csv);
        QCOMPARE(imported.exitCode, 0);
        QByteArray expected = before;
        expected[qsizetype(headerBytes(RecordKind::Player) + 215 * 2 +
                           offsetof(PlayerRecord, potential))] = 5;
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), expected);
    }

    // Every kind of refusal is reported, each with its line, record, column and value, in one
    // run, and nothing is written.
    void everyRefusalReportedNothingWritten() {
        const QByteArray before = trickyFile(RecordKind::Player);
        const QByteArray csv = withCrlf("record,caps,height,firstname,caps2,goaltick,Playerid\n"
                                        "0,5,1,Ann,0,0,1000\n");
        // An unknown column alone already refuses the whole file.
        Run refused = importCsv(RecordKind::Player, csv);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(
            refused.err.contains("line 1, column height: no field of players.db1 has this name."));
        QVERIFY(refused.err.contains("column caps2: no field"));

        const QByteArray cells = "record,caps,firstname,goaltick,Playerid,Ability\n"
                                 "0,256,Ann,1,1000,1\n"               // line 2: caps
                                 "1,3,\xCE\xA9mega,2,1001,x\n"        // 3: Ω, tick 2, letters
                                 "abc,1,A,0,1,1\n"                    // 4: record number
                                 "0,1,A,0,1000,1\n"                   // 5: record 0 again
                                 "2,1,A\n"                            // 6: too few cells
                                 "9,1,A,0,5,1\n"                      // 7: a gap
                                 "3,1,\xFF,0,4194304,1\n"             // 8: not UTF-8; Id digits
                                 "4,1,\"A\xE2\x80\xAE\",0,1004,-1\n"; // 9: invisible; below 0
        refused = importCsv(RecordKind::Player, cells);
        QCOMPARE(refused.exitCode, 1);
        const QStringList expected{
            "line 2, record 0, column caps: \"256\" is not a whole number from 0 to 255.",
            "line 3, record 1, column firstname: \"Ωmega\" holds the character \"Ω\"",
            "line 3, record 1, column goaltick: \"2\" is not 1 (ticked) or 0 (clear).",
            "line 3, record 1, column Ability: \"x\" is not a whole number from 0 to 255.",
            "line 4, column record: \"abc\" is not a record number",
            "line 5, record 0: an earlier row of this file is for the same record.",
            "line 6, record 2: the row has 3 cells, the header row 6.",
            "line 7, record 9: players.db1 holds 6 whole records; adding record 9 would leave a "
            "gap (the next record that can be added is 6).",
            "line 8, record 3, column firstname: \"\\xFF\" is not valid UTF-8 text.",
            "line 8, record 3, column Playerid: \"4194304\" can not be stored",
            "line 9, record 4, column firstname: \"A<U+202E>\" holds the character <U+202E>",
            "line 9, record 4, column Ability: \"-1\" is not a whole number from 0 to 255.",
        };
        const QString err = QString::fromUtf8(refused.err);
        for (const QString& line : expected) {
            QVERIFY2(err.contains(line), qPrintable(line + QStringLiteral("\n---\n") + err));
        }
        QVERIFY(err.contains(QStringLiteral("12 problems found; nothing was written")));
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);

        // No record column; a broken quote; an empty file.
        const QList<QPair<QByteArray, QByteArray>> files{
            {"caps\n1\n", "the header row has no column named \"record\"."},
            {"record,firstname\n0,\"open\n", "a quoted field is not closed"},
            {"record,firstname\n0,a\"b\n", "a quote inside a field"},
            {"", "the file is empty"}};
        for (const auto& [text, message] : files) {
            refused = importCsv(RecordKind::Player, text);
            QCOMPARE(refused.exitCode, 1);
            QVERIFY2(refused.err.contains(message), refused.err.constData());
            QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);
        }
    }

    // A text longer than its field is refused by import and set alike, never cut, with the
    // value shortened in the message however long the cell is.
    void longTextsRefused() {
        const QByteArray players = trickyFile(RecordKind::Player);
        const QByteArray name35 = QByteArray("Annabel-Marie-Christina-Josephine-X");
        const QByteArray huge(20'000'000, 'x');
        const Run refused = importCsv(RecordKind::Player, "record,firstname,club\n"
                                                          "0," +
                                                              name35 +
                                                              ",Club\n"
                                                              "1,Ann," +
                                                              huge + "\n");
        QCOMPARE(refused.exitCode, 1);
        const QByteArray expected[] = {
            "in.csv, line 2, record 0, column firstname: \"" + name35 +
                "\" is longer than 30 characters (it has 35).\n",
            "in.csv, line 3, record 1, column club: \"" + QByteArray(40, 'x') +
                "\xE2\x80\xA6\" is longer than 35 characters (it has 20000000).\n",
            "2 problems found; nothing was written"};
        for (const QByteArray& line : expected) {
            QVERIFY2(refused.err.contains(line), refused.err.left(2000).constData());
        }
        QVERIFY2(refused.err.size() < 1000, refused.err.left(2000).constData());
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), players);

        const Run set = cli({QStringLiteral("set"), QStringLiteral("players"), QStringLiteral("0"),
                             QStringLiteral("caps=9"), "firstname=" + QString::fromLatin1(name35)});
        QCOMPARE(set.exitCode, 1);
        QVERIFY2(set.err.contains(", record 0, field firstname: \"" + name35 +
                                  "\" is longer than 30 characters (it has 35).\n"),
                 set.err.constData());
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), players);
    }

    // Records after the end: the next one may be added (completing a partial record), and the one
    // after it in the same import; a record further on is refused, by import and set alike.
    void gapRule() {
        const QByteArray before = trickyFile(RecordKind::Team, 50);
        putFiles(trickyFile(RecordKind::Player), before);
        Run refused = importCsv(RecordKind::Team, "record,lteamname\n5,Far\n");
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains("would leave a gap (the next record that can be added is 4)"));
        refused = cli({QStringLiteral("set"), QStringLiteral("teams"), QStringLiteral("5"),
                       QStringLiteral("lteamname=Far")});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(fileBytes(dataPath(RecordKind::Team)), before);

        const Run added = importCsv(RecordKind::Team, "record,lteamname\n5,Far\n4,Near\n");
        QCOMPARE(added.exitCode, 0);
        const QByteArray after = fileBytes(dataPath(RecordKind::Team));
        QCOMPARE(after.size(), before.size() - 50 + 2 * 776);
        QCOMPARE(after.left(before.size() - 50), before.left(before.size() - 50));
        // Record 4 keeps the partial record's bytes outside its name.
        QCOMPARE(recordAt<TeamRecord>(after, 4).mid(39, 11), QByteArray(11, 'A'));
        QCOMPARE(recordAt<TeamRecord>(after, 4).left(8), QByteArray("AAAANear"));
        QCOMPARE(recordAt<TeamRecord>(after, 5).mid(4, 4), QByteArray("Far\0", 4));
        // set adds the next record too.
        QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("teams"), QStringLiteral("6"),
                      QStringLiteral("cash=7")})
                     .exitCode,
                 0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Team)).size(), after.size() + 776);
    }

    // find prints what the screens' text search finds when used again and again from record 0:
    // the records found by the walk of the searches, record by record.
    void findAsTheSearchWalks_data() {
        QTest::addColumn<RecordKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tail");
        QTest::newRow("club prefix any case") << RecordKind::Player << "CLUB1" << 0;
        QTest::newRow("nationality") << RecordKind::Player << "wal" << 0;
        QTest::newRow("accented") << RecordKind::Player << QStringLiteral("JOSÉ") << 0;
        QTest::newRow("longer than the name") << RecordKind::Player << "First10" << 0;
        QTest::newRow("empty finds all, partial record too") << RecordKind::Player << "" << 30;
        QTest::newRow("partial record's name") << RecordKind::Player << "aaaa" << 40;
        QTest::newRow("character not in the files") << RecordKind::Player << "Ω" << 0;
        QTest::newRow("team short name") << RecordKind::Team << "t" << 0;
        QTest::newRow("team with quote") << RecordKind::Team << QStringLiteral("café \"r") << 0;
        QTest::newRow("36 characters") << RecordKind::Team << QString(36, QLatin1Char('T')) << 0;
    }
    void findAsTheSearchWalks() {
        QFETCH(RecordKind, kind);
        QFETCH(QString, text);
        QFETCH(int, tail);
        std::vector<PlayerRecord> players = trickyPlayers();
        for (int n = 6; n < 40; ++n) {
            players.push_back(samplePlayer(n));
        }
        putFiles(dataFile(players, tail), dataFile(trickyTeams(), tail));

        QByteArray searchBytes;
        bool representable = true;
        for (const QChar ch : text) {
            const auto byte = charset::toByte(char32_t(ch.unicode()));
            representable = representable && byte.has_value();
            searchBytes.push_back(char(byte.value_or(0)));
        }
        const std::vector<std::pair<int, int>> fields =
            kind == RecordKind::Player
                ? std::vector<std::pair<int, int>>{{106, 35}, {4, 30}, {34, 35}, {69, 35}}
                : std::vector<std::pair<int, int>>{{4, 35}, {39, 35}};
        auto lowered = [](QByteArray bytes) {
            for (char& c : bytes) {
                c = char(charset::lowerByte(std::uint8_t(c)));
            }
            return bytes;
        };
        // The walk: read record n, compare, stop after the first record that is not whole.
        RecordFile file;
        QVERIFY(file.openRecordFile(dataPath(kind).toStdString()).ok());
        QByteArray expected;
        std::vector<std::uint8_t> buffer(recordWidth(kind));
        for (std::int32_t n = 0;; ++n) {
            QVERIFY(file.seekPosition(*RecordFile::recordPosition(kind, n)).ok());
            QVERIFY(file.readRecord(kind, buffer).ok());
            const QByteArray record(reinterpret_cast<const char*>(buffer.data()),
                                    qsizetype(buffer.size()));
            bool matched = false;
            for (const auto& [offset, width] : fields) {
                matched =
                    matched ||
                    (representable &&
                     lowered(record.mid(offset, std::min<qsizetype>(searchBytes.size(), width))) ==
                         lowered(searchBytes));
            }
            if (matched) {
                expected += QByteArray::number(n) + '\n';
            }
            if (file.atEndOfFile()) {
                break;
            }
        }
        QVERIFY(file.closeAllFiles().ok());
        const Run found = cli({QStringLiteral("find"), kindName(kind), QStringLiteral("--"), text});
        QCOMPARE(found.exitCode, 0);
        QCOMPARE(found.out, expected);
    }

    void findNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        // tricky players: 6 whole records and a partial one
        QTest::newRow("05") << "05" << 0 << QByteArray("5\n");
        QTest::newRow("empty is 0") << "" << 0 << QByteArray("0\n");
        QTest::newRow("5.0") << "5.0" << 0 << QByteArray("5\n");
        QTest::newRow("fraction") << "2.5" << 0 << QByteArray();
        QTest::newRow("negative") << "-1" << 0 << QByteArray();
        QTest::newRow("first without a whole record") << "6" << 0 << QByteArray("6\n");
        QTest::newRow("beyond") << "7" << 0 << QByteArray();
        QTest::newRow("no number") << "five" << 1 << QByteArray();
    }
    void findNumber() {
        QFETCH(QString, text);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        putFiles(trickyFile(RecordKind::Player, 10), trickyFile(RecordKind::Team));
        const Run found = cli(
            {QStringLiteral("find"), QStringLiteral("players"), QStringLiteral("--number"), text});
        QCOMPARE(found.exitCode, exitCode);
        QCOMPARE(found.out, out);
    }

    // 0 done, 1 refused with a message on standard error, 2 wrong usage.
    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("tool help") << QStringList{"--help"} << 0;
        for (const char* command :
             {"export", "import", "show", "set", "find", "diff", "history", "undo"}) {
            QTest::addRow("%s help", command) << QStringList{command, "--help"} << 0;
        }
        QTest::newRow("no command") << QStringList{} << 2;
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2;
        QTest::newRow("unknown option") << QStringList{"export", "players", "--fast"} << 2;
        QTest::newRow("no kind") << QStringList{"export"} << 2;
        QTest::newRow("wrong kind") << QStringList{"show", "coaches", "1"} << 2;
        QTest::newRow("bad format") << QStringList{"export", "players", "--format", "xml"} << 2;
        QTest::newRow("bom with json")
            << QStringList{"export", "players", "--format", "json", "--bom"} << 2;
        QTest::newRow("set without =") << QStringList{"set", "players", "1", "caps"} << 2;
        QTest::newRow("show") << QStringList{"show", "players", "5"} << 0;
        QTest::newRow("show json") << QStringList{"show", "teams", "0", "--format", "json"} << 0;
        QTest::newRow("show beyond the end") << QStringList{"show", "players", "6"} << 1;
        QTest::newRow("show no number") << QStringList{"show", "players", "x"} << 1;
        QTest::newRow("set unknown field") << QStringList{"set", "players", "1", "height=2"} << 1;
        QTest::newRow("set bad value") << QStringList{"set", "players", "1", "caps=999"} << 1;
        QTest::newRow("set same value") << QStringList{"set", "players", "1", "caps=1"} << 0;
        QTest::newRow("import missing csv")
            << QStringList{"import", "players", "/nonexistent/x.csv"} << 1;
        QTest::newRow("history") << QStringList{"history", "--limit", "3"} << 0;
        QTest::newRow("history bad limit") << QStringList{"history", "--limit", "x"} << 2;
        QTest::newRow("undo with no history") << QStringList{"undo"} << 1;
        QTest::newRow("undo bad id") << QStringList{"undo", "coaches:1"} << 2;
        QTest::newRow("set dry run without where")
            << QStringList{"set", "players", "1", "caps=2", "--dry-run"} << 2;
        QTest::newRow("set where no assignment")
            << QStringList{"set", "players", "--where", "caps=1"} << 2;
        QTest::newRow("set where bad condition")
            << QStringList{"set", "players", "--where", "caps", "goals=1"} << 1;
        QTest::newRow("set where text for number")
            << QStringList{"set", "players", "--where", "caps=many", "goals=1"} << 1;
        QTest::newRow("set where unknown field")
            << QStringList{"set", "players", "--where", "caps=1", "height=1"} << 1;
        QTest::newRow("set where dry run")
            << QStringList{"set", "players", "--where", "caps>1", "goals=+1", "--dry-run"} << 0;
        QTest::newRow("diff no kind") << QStringList{"diff", "/tmp"} << 2;
        QTest::newRow("diff missing other") << QStringList{"diff", "/nonexistent", "players"} << 1;
    }
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const QByteArray players = fileBytes(dataPath(RecordKind::Player));
        const Run result = cli(args);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.err.isEmpty(), exitCode == 0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), players);
    }

    // diff then import gives this file the other file's shown values, in every record that
    // differs, whatever the kind of field; cells of a column where a record does not differ leave
    // that record's bytes alone; one undo puts every byte back.
    void diffThenImport_data() {
        QTest::addColumn<RecordKind>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << RecordKind::Player << "firstname" << QString::fromUtf8("Zoë");
        QTest::newRow("text with a comma") << RecordKind::Player << "club"
                                           << "Town, \"A\"";
        QTest::newRow("number") << RecordKind::Player << "caps"
                                << "77";
        QTest::newRow("four-byte number") << RecordKind::Player << "Playerid"
                                          << "123456";
        QTest::newRow("date") << RecordKind::Player << "dob"
                              << "01.01.1990";
        QTest::newRow("position") << RecordKind::Player << "goaltick"
                                  << "1";
        QTest::newRow("team text") << RecordKind::Team << "lteamname"
                                   << "Other Town";
        QTest::newRow("team flag") << RecordKind::Team << "eec"
                                   << "0";
        QTest::newRow("team money") << RecordKind::Team << "cash"
                                    << "99999";
    }
    void diffThenImport() {
        QFETCH(RecordKind, kind);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QByteArray mine = fileBytes(dataPath(kind));
        // The other directory: record 2 gets the value, record 0 another field.
        QByteArray theirs = mine;
        const std::string second = kind == RecordKind::Player ? "goals" : "following";
        for (const auto& [number, name, text] :
             {std::tuple{2, field.toStdString(), value.toStdString()},
              std::tuple{0, second, std::string("42")}}) {
            const FieldSpec* named = findField(kind, name);
            QVERIFY(named);
            const qsizetype at =
                qsizetype(headerBytes(kind) + std::int64_t(recordWidth(kind)) * number);
            std::vector<std::uint8_t> record(theirs.begin() + at,
                                             theirs.begin() + at + qsizetype(recordWidth(kind)));
            const std::vector<std::uint8_t> stored = record;
            const FieldChange change{named, text};
            QVERIFY(applyFieldTexts(fieldsOf(kind), stored, {&change, 1}, record, LongText::Refuse)
                        .empty());
            theirs.replace(
                at, qsizetype(record.size()),
                QByteArray(reinterpret_cast<const char*>(record.data()), qsizetype(record.size())));
        }
        const QString other = dir_.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        QVERIFY(
            writeFileBytes(other + QLatin1Char('/') + QLatin1String(dataFileName(kind)), theirs));

        const Run diff = cli({QStringLiteral("diff"), other, kindName(kind)});
        QCOMPARE(diff.exitCode, 0);
        QCOMPARE(diff.err, QByteArray("2 records differ.\n"));
        const QList<QByteArray> lines = diff.out.split('\n');
        // The header: the two columns, in the export's order.
        const QByteArray header = lines.value(0).trimmed();
        QVERIFY2(header.startsWith("record,") &&
                     header.count(',') == (field.toStdString() == second ? 1 : 2),
                 header.constData());
        QVERIFY(header.contains(field.toLatin1()) && header.contains(second.c_str()));
        QVERIFY(lines.value(1).startsWith("0,") && lines.value(2).startsWith("2,"));

        const QString csv = tempPath(QStringLiteral("diff.csv"));
        QCOMPARE(
            cli({QStringLiteral("diff"), other, kindName(kind), QStringLiteral("--output"), csv})
                .exitCode,
            0);
        QCOMPARE(fileBytes(csv), diff.out);
        const Run imported = cli({QStringLiteral("import"), kindName(kind), csv});
        QCOMPARE(imported.exitCode, 0);
        QVERIFY2(imported.out.contains("2 records changed"), imported.out.constData());
        // Every shown value is the other's now; the records that did not differ kept their bytes.
        const Run exportMine = cli({QStringLiteral("export"), kindName(kind)});
        const Run exportTheirs =
            run({QStringLiteral("--dir"), other, QStringLiteral("export"), kindName(kind)});
        QCOMPARE(exportMine.out, exportTheirs.out);
        const QByteArray now = fileBytes(dataPath(kind));
        const int width = int(recordWidth(kind));
        for (int n = 0; n * width + headerBytes(kind) < mine.size(); ++n) {
            if (n != 0 && n != 2) {
                QCOMPARE(now.mid(headerBytes(kind) + n * width, width),
                         mine.mid(headerBytes(kind) + n * width, width));
            }
        }
        QCOMPARE(cli({QStringLiteral("diff"), other, kindName(kind)}).err,
                 QByteArray("0 records differ.\n"));
        QCOMPARE(cli({QStringLiteral("undo")}).exitCode, 0);
        QCOMPARE(fileBytes(dataPath(kind)), mine);
    }

    // Records only in the other file are rows that import adds; records only in this file, and
    // records whose bytes differ where no column shows them, are counted on standard error, not
    // written.
    void diffCountsWhatTheCsvCanNotHold() {
        std::vector<PlayerRecord> players = trickyPlayers();
        players[3].unshown2 = 0x11;          // a byte no field shows
        players[0].firstname[10] = 'Q';      // after the name's end
        players.push_back(samplePlayer(40)); // only in the other file
        const QString other = dir_.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        QVERIFY(writeFileBytes(other + QStringLiteral("/players.db1"), dataFile(players)));
        const Run longer = cli({QStringLiteral("diff"), other, QStringLiteral("players")});
        QCOMPARE(longer.exitCode, 0);
        QVERIFY2(longer.err.startsWith("1 record differs; 1 of them only in " + other.toUtf8() +
                                       "/players.db1 (rows that import adds); 2 "
                                       "records differ only in bytes no column "
                                       "shows (not in the CSV).\n"),
                 longer.err.constData());
        QVERIFY(longer.out.startsWith("record,Playerid,firstname,"));
        QCOMPARE(longer.out.count('\n'), 2);
        QVERIFY(longer.out.contains("\r\n6,1040,First40,Last40,"));
        const QString csv = tempPath(QStringLiteral("diff.csv"));
        QVERIFY(writeFileBytes(csv, longer.out));
        QCOMPARE(cli({QStringLiteral("import"), QStringLiteral("players"), csv}).exitCode, 0);
        QCOMPARE(cli({QStringLiteral("export"), QStringLiteral("players")}).out,
                 run({QStringLiteral("--dir"), other, QStringLiteral("export"),
                      QStringLiteral("players")})
                     .out);

        // Now the other file is the shorter one.
        players.resize(4);
        QVERIFY(writeFileBytes(other + QStringLiteral("/players.db1"), dataFile(players)));
        const Run shorter = cli({QStringLiteral("diff"), other, QStringLiteral("players")});
        QCOMPARE(shorter.exitCode, 0);
        QVERIFY2(shorter.err.contains("0 records differ; 3 records only in "),
                 shorter.err.constData());
        QVERIFY(shorter.err.contains("(not in the CSV: an import can not remove records)"));
        QCOMPARE(shorter.out, QByteArray("record\r\n"));
        // The CSV never goes over a data file of either directory.
        const QByteArray before = fileBytes(dataPath(RecordKind::Player));
        QCOMPARE(cli({QStringLiteral("diff"), other, QStringLiteral("players"),
                      QStringLiteral("--output"), dataPath(RecordKind::Player)})
                     .exitCode,
                 1);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);
    }

    // A differing value that the editor could not store either is written as shown, and diff says
    // beforehand that import will refuse it (which it does, writing nothing).
    void diffWarnsOfValuesImportRefuses() {
        std::vector<TeamRecord> teams = trickyTeams();
        teams[0].eec = 5;                     // greyed: shown as 2
        setText(teams[2].lteamname, "\x01x"); // a control character
        teams[3].following = 99;              // an ordinary difference
        const QString other = dir_.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        QVERIFY(writeFileBytes(other + QStringLiteral("/tmdata.db1"), dataFile(teams)));
        const Run diff = cli({QStringLiteral("diff"), other, QStringLiteral("teams")});
        QCOMPARE(diff.exitCode, 0);
        QVERIFY2(diff.err.contains("3 records differ.\n2 rows of the CSV hold a value that the "
                                   "editor can not store; import will refuse the CSV until they "
                                   "are changed:\n  record 0, column eec: \"2\" is not 1 "
                                   "(ticked) or 0 (clear).\n  record 2, column lteamname: "
                                   "\"<U+0001>x\" holds the character"),
                 diff.err.constData());
        const QByteArray before = fileBytes(dataPath(RecordKind::Team));
        QCOMPARE(importCsv(RecordKind::Team, diff.out).exitCode, 1);
        QCOMPARE(fileBytes(dataPath(RecordKind::Team)), before);
    }

    // set --where: the records that meet every condition get the values (relative for +N and
    // -N), the others and every byte no assignment touches stay as they were.
    void setWhere_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<QString>("value");
        QTest::newRow(">= and +N") << QStringList{"--where", "caps>=3", "potential=+5"}
                                   << "potential" << QList<int>{3, 4, 5} << "175";
        QTest::newRow("-N") << QStringList{"--where", "caps>4", "potential=-70"} << "potential"
                            << QList<int>{5} << "100";
        QTest::newRow("two conditions, any case")
            << QStringList{"--where", "caps<2", "--where", "club = club0", "caps=+10"} << "caps"
            << QList<int>{0} << "10";
        QTest::newRow("!= on a text") << QStringList{"--where", "nation!=wales", "goals=9"}
                                      << "goals" << QList<int>{0, 2, 3, 4} << "9";
        QTest::newRow("contains") << QStringList{"--where", "lastname~AST", "firstname=Kim"}
                                  << "firstname" << QList<int>{1, 2, 3, 4, 5} << "Kim";
        QTest::newRow("<= and =, a tick")
            << QStringList{"--where", "caps<=2", "--where", "midtick=1", "goaltick=1"} << "goaltick"
            << QList<int>{0, 1, 2} << "1";
        QTest::newRow("already holding it")
            << QStringList{"--where", "caps=1", "goals=3"} << "goals" << QList<int>{} << "3";
    }
    void setWhere() {
        QFETCH(QStringList, args);
        QFETCH(QString, field);
        QFETCH(QList<int>, changed);
        QFETCH(QString, value);
        const QByteArray before = fileBytes(dataPath(RecordKind::Player));
        const Run dry = cli(QStringList{QStringLiteral("set"), QStringLiteral("players")} + args +
                            QStringList{QStringLiteral("--dry-run")});
        QCOMPARE(dry.exitCode, 0);
        QVERIFY2(dry.out.contains(QStringLiteral("Dry run: %1 record%2 would change")
                                      .arg(changed.size())
                                      .arg(changed.size() == 1 ? "" : "s")
                                      .toUtf8()),
                 dry.out.constData());
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);

        const Run done = cli(QStringList{QStringLiteral("set"), QStringLiteral("players")} + args);
        QCOMPARE(done.exitCode, 0);
        QVERIFY(done.err.isEmpty());
        const QByteArray after = fileBytes(dataPath(RecordKind::Player));
        const FieldSpec* named = findField(RecordKind::Player, field.toStdString());
        QVERIFY(named);
        for (int n = 0; n < 6; ++n) {
            const QByteArray old = recordAt<PlayerRecord>(before, n);
            const QByteArray now = recordAt<PlayerRecord>(after, n);
            if (!changed.contains(n)) {
                QCOMPARE(now, old);
                continue;
            }
            const std::vector<std::uint8_t> record = asVector(now);
            QCOMPARE(QString::fromStdString(fieldText(*named, record)), value);
            // Only the field's bytes changed.
            QCOMPARE(now.left(named->offset), old.left(named->offset));
            QCOMPARE(now.mid(named->offset + named->width), old.mid(named->offset + named->width));
        }
        QCOMPARE(after.left(headerBytes(RecordKind::Player)),
                 before.left(headerBytes(RecordKind::Player)));
        if (!changed.isEmpty()) {
            QCOMPARE(cli({QStringLiteral("undo")}).exitCode, 0);
            QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);
        }
    }

    // One refused record stops the whole change: nothing is written, and each refusal names
    // the record, the field, the value and how it came about.
    void setWhereIsAllOrNothing() {
        QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("players"), QStringLiteral("5"),
                      QStringLiteral("potential=250")})
                     .exitCode,
                 0);
        const QByteArray before = fileBytes(dataPath(RecordKind::Player));
        for (const QString& dry : {QString(), QStringLiteral("--dry-run")}) {
            QStringList args{QStringLiteral("set"),           QStringLiteral("players"),
                             QStringLiteral("--where"),       QStringLiteral("caps>=0"),
                             QStringLiteral("potential=+10"), QStringLiteral("caps=+1")};
            if (!dry.isEmpty()) {
                args << dry;
            }
            const Run refused = cli(args);
            QCOMPARE(refused.exitCode, 1);
            QVERIFY2(refused.err.contains(
                         "players.db1, record 5, field potential: \"260\" (250 + 10) is not a "
                         "whole number from 0 to "
                         "255.\n"),
                     refused.err.constData());
            QVERIFY(refused.err.contains("1 record of "));
            QVERIFY(refused.out.isEmpty());
            QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);
        }
        const Run history = cli({QStringLiteral("history")});
        QVERIFY(history.out.count("players.db1  Set") == 1);
    }

    // An import is one change of the history: listed with its fields, undone in one step back to
    // the bytes before it (the added record cut off again); an undo is refused when a record has
    // changed since, unless forced.
    void undoOfAnImport() {
        const QByteArray before = trickyFile(RecordKind::Player, 20);
        putFiles(before, trickyFile(RecordKind::Team));
        QCOMPARE(
            importCsv(RecordKind::Player, "record,caps,lastname\n1,9,Nine\n6,1,New\n2,2,Last2\n")
                .exitCode,
            0);
        const QByteArray imported = fileBytes(dataPath(RecordKind::Player));
        QVERIFY(imported != before);
        QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("teams"), QStringLiteral("0"),
                      QStringLiteral("cash=1")})
                     .exitCode,
                 0);

        const Run history =
            cli({QStringLiteral("history"), QStringLiteral("--limit"), QStringLiteral("1")});
        QCOMPARE(history.exitCode, 0);
        QVERIFY2(history.out.contains("tmdata.db1  Set  1 record"), history.out.constData());
        QVERIFY(!history.out.contains("Import"));
        const Run all = cli({QStringLiteral("history")});
        QVERIFY2(all.out.contains("players.db1  Import  2 records\n"
                                  "    record 1: lastname \"Last1\" -> \"Nine\", caps 1 -> 9\n"
                                  "    record 6 (added): lastname \"\" -> \"New\", "
                                  "caps 0 -> 1\n"),
                 all.out.constData());

        // Both files have a change #1: the id alone does not say which.
        QCOMPARE(cli({QStringLiteral("undo"), QStringLiteral("1")}).exitCode, 1);
        // Record 1 changed since the import: refused, nothing written.
        QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("players"), QStringLiteral("1"),
                      QStringLiteral("goals=4")})
                     .exitCode,
                 0);
        const QByteArray changedSince = fileBytes(dataPath(RecordKind::Player));
        const Run refused = cli({QStringLiteral("undo"), QStringLiteral("players:1")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains("record 1"));
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), changedSince);
        // Undo the newest (the goals), then the import: the file is as before, byte for byte.
        QCOMPARE(cli({QStringLiteral("undo"), QStringLiteral("players:2")}).exitCode, 0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), imported);
        QCOMPARE(cli({QStringLiteral("undo"), QStringLiteral("players:1")}).exitCode, 0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), before);
        // Undoing that undo (#4) brings the import back; after a change of record 1 it is refused,
        // and --force makes it all the same.
        QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("players"), QStringLiteral("1"),
                      QStringLiteral("goals=5")})
                     .exitCode,
                 0);
        QCOMPARE(cli({QStringLiteral("undo"), QStringLiteral("players:4")}).exitCode, 1);
        QCOMPARE(
            cli({QStringLiteral("undo"), QStringLiteral("players:4"), QStringLiteral("--force")})
                .exitCode,
            0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), imported);
    }

    // The newest change's mark lost (it is not flushed, so a power cut can take it): undo puts
    // the file in order first and then undoes that newest change, not the one before it.
    void undoChoosesAfterRecovery() {
        putFiles(trickyFile(RecordKind::Player, 0), trickyFile(RecordKind::Team));
        for (const char* caps : {"caps=10", "caps=20", "caps=30"}) {
            QCOMPARE(cli({QStringLiteral("set"), QStringLiteral("players"), QStringLiteral("0"),
                          QLatin1String(caps)})
                         .exitCode,
                     0);
        }
        const QDir histories(dataHome_ + QStringLiteral("/velmaro-editor"));
        const QStringList names = histories.entryList({QStringLiteral("*.history")});
        QCOMPARE(names.size(), 1);
        const QString historyPath = histories.filePath(names.front());
        QByteArray history = fileBytes(historyPath);
        history.chop(41); // the last change's mark
        QVERIFY(writeFileBytes(historyPath, history));

        const Run undone = cli({QStringLiteral("undo")});
        QCOMPARE(undone.exitCode, 0);
        QVERIFY2(undone.out.startsWith("Undid change #3 "), undone.out.constData());
        const Run shown =
            cli({QStringLiteral("show"), QStringLiteral("players"), QStringLiteral("0"),
                 QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY2(shown.out.contains("\"caps\":20,"), shown.out.constData());
    }

    // No data file, no remembered directory: refused, and nothing is created.
    void missingFilesAreReportedNotCreated() {
        QFile::remove(dataPath(RecordKind::Team));
        Run result = cli({QStringLiteral("export"), QStringLiteral("teams")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("tmdata.db1 was not found in"));
        QVERIFY(!QFile::exists(dataPath(RecordKind::Team)));

        result = run({QStringLiteral("show"), QStringLiteral("players"), QStringLiteral("0")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("--dir"));
        QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("config/re2vada.ini"))));
    }

    // Without --dir the directory the editor remembers is used, joined as the editor joins it.
    void remembersTheEditorsDirectory() {
        QDir().mkpath(dir_.filePath(QStringLiteral("config")));
        QByteArray record = QFile::encodeName(dataDir_ + QLatin1Char('/'));
        record.resize(50, '\0');
        QVERIFY(writeFileBytes(dir_.filePath(QStringLiteral("config/re2vada.ini")), record));
        const Run result = run({QStringLiteral("find"), QStringLiteral("players"),
                                QStringLiteral("--number"), QStringLiteral("3")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray("3\n"));
    }

    // The CSV file: quoted where RFC 4180 asks, a byte-order mark on request, UTF-8 for the
    // record characters above 0x7F; an export never goes over a data file.
    void csvText() {
        const Run plain = cli({QStringLiteral("export"), QStringLiteral("players")});
        QVERIFY(plain.out.startsWith("record,Playerid,firstname,"));
        QVERIFY(plain.out.contains(",\"Smith, Jones & \"\"Co\"\"\","));
        QVERIFY(plain.out.contains(",\"Line\r\nbreak\","));
        QVERIFY(plain.out.contains(QStringLiteral(",José,M\u0081ller €,").toUtf8()));
        QVERIFY(plain.out.contains(",\x01odd,"));

        const QString output = tempPath(QStringLiteral("out.csv"));
        QCOMPARE(cli({QStringLiteral("export"), QStringLiteral("players"), QStringLiteral("--bom"),
                      QStringLiteral("--output"), output})
                     .exitCode,
                 0);
        QCOMPARE(fileBytes(output), "\xEF\xBB\xBF" + plain.out);
        // The byte-order mark is skipped on import.
        QCOMPARE(cli({QStringLiteral("import"), QStringLiteral("players"), output}).exitCode, 0);
        QCOMPARE(fileBytes(dataPath(RecordKind::Player)), trickyFile(RecordKind::Player));

        const QByteArray teams = fileBytes(dataPath(RecordKind::Team));
        const Run over = cli({QStringLiteral("export"), QStringLiteral("players"),
                              QStringLiteral("--output"), dataPath(RecordKind::Team)});
        QCOMPARE(over.exitCode, 1);
        QCOMPARE(fileBytes(dataPath(RecordKind::Team)), teams);
    }
};

} // namespace

QTEST_GUILESS_MAIN(CliToolTest)
#include "tst_clitool.moc"
