// The block scanner must end exactly where the searches' record-by-record walk ends: the same
// record number, match and end-of-file condition, for the text walk and the number walk.

#include "records/charset.h"
#include "records/filefixtures.h"
#include "records/recordfile.h"
#include "records/scanner.h"

#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <vector>

using namespace velmaro;
using namespace fixtures;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

constexpr int kPlayersPerBlock = (1 << 20) / 215; // what the scanner reads at once
constexpr int kTeamsPerBlock = (1 << 20) / 776;

struct TextField {
    int offset;
    int width;
};

// The fields the text searches compare, as the record layouts give them.
std::vector<TextField> searchedFields(RecordKind kind) {
    if (kind == RecordKind::Player) {
        return {{106, 35}, {4, 30}, {34, 35}, {69, 35}}; // club, first, last name, nationality
    }
    return {{4, 35}, {39, 35}}; // long and short team name
}

// The field that the test files put the sought name into: last name, short team name.
TextField nameField(RecordKind kind) {
    return kind == RecordKind::Player ? TextField{34, 35} : TextField{39, 35};
}

QByteArray lowered(QByteArray bytes) {
    for (char& c : bytes) {
        c = char(charset::lowerByte(std::uint8_t(c)));
    }
    return bytes;
}

// The comparison as written: the first n stored bytes of each field (the whole field when n is
// larger), NUL bytes included, lower-cased, equal to the lower-cased search text.
bool textMatches(RecordKind kind, const QByteArray& record, const QByteArray& text) {
    bool matched = false;
    for (const TextField& field : searchedFields(kind)) {
        const QByteArray stored =
            record.mid(field.offset, std::min<qsizetype>(text.size(), field.width));
        matched = matched || lowered(stored) == lowered(text);
    }
    return matched;
}

QString describe(const ScanOutcome& o) {
    return QStringLiteral("record %1%2%3%4%5")
        .arg(o.number)
        .arg(o.matched ? ", matched" : "")
        .arg(o.endOfFile ? ", end of file" : "")
        .arg(o.noPosition ? ", no position" : "")
        .arg(o.cancelled ? ", cancelled" : "");
}

// Reads record n with the record file's own operations.
QByteArray readOne(RecordFile& file, RecordKind kind, std::int32_t n, bool& endOfFile) {
    std::vector<std::uint8_t> buffer(std::size_t(widthOf(kind)));
    const auto position = RecordFile::recordPosition(kind, n);
    if (!position || !file.seekPosition(*position).ok() || !file.readRecord(kind, buffer).ok()) {
        qFatal("record %d could not be read", n);
    }
    endOfFile = file.atEndOfFile();
    return asBytes(buffer);
}

// The text search's walk: from `start`, read record n, compare, then stop on a match or when the
// read did not get a whole record; a number without a position ends the walk on the number
// before it.
ScanOutcome literalTextWalk(RecordFile& file, RecordKind kind, std::int32_t start,
                            const QByteArray& text) {
    ScanOutcome outcome;
    for (std::int32_t n = start;; ++n) {
        if (!RecordFile::recordPosition(kind, n)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        bool endOfFile = false;
        const QByteArray record = readOne(file, kind, n, endOfFile);
        outcome.number = n;
        outcome.matched = textMatches(kind, record, text);
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

// The number search's walk: from record 0 until the number equals the target or a read does not
// get a whole record.
ScanOutcome literalNumberWalk(RecordFile& file, RecordKind kind, std::optional<qint64> target) {
    ScanOutcome outcome;
    for (std::int32_t n = 0;; ++n) {
        if (!RecordFile::recordPosition(kind, n)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        bool endOfFile = false;
        (void)readOne(file, kind, n, endOfFile);
        outcome.number = n;
        outcome.matched = target && *target == n;
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

ScanOutcome blockScan(const RecordFile& file, RecordKind kind, std::int32_t start,
                      const QByteArray& text) {
    const std::span<const FieldSpec> fields =
        kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
    const TextPrefixTest test(fields, std::string_view(text.constData(), std::size_t(text.size())));
    const Result<ScanOutcome> outcome = scanRecords(file, kind, start, test);
    if (!outcome) {
        qFatal("scan failed: %s", outcome.error().message().c_str());
    }
    return *outcome;
}

// The records the text search finds when it is run again and again from `start`, each time from
// the record after the one it found, walked record by record.
QList<int> literalRepeatedWalk(RecordFile& file, RecordKind kind, std::int32_t start,
                               const QByteArray& text) {
    QList<int> found;
    for (std::int32_t n = start;;) {
        const ScanOutcome outcome = literalTextWalk(file, kind, n, text);
        if (outcome.matched) {
            found.push_back(outcome.number);
        }
        if (!outcome.matched || outcome.endOfFile || outcome.noPosition ||
            outcome.number >= largestRecordNumber(kind)) {
            return found;
        }
        n = outcome.number + 1;
    }
}

QList<int> allMatches(const RecordFile& file, RecordKind kind, std::int32_t start,
                      const QByteArray& text) {
    const std::span<const FieldSpec> fields =
        kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
    const TextPrefixTest test(fields, std::string_view(text.constData(), std::size_t(text.size())));
    QList<int> found;
    const Result<ScanOutcome> outcome =
        scanAllRecords(file, kind, start, test, [&](std::int32_t n) { found.push_back(n); });
    if (!outcome) {
        qFatal("scan failed: %s", outcome.error().message().c_str());
    }
    return found;
}

// Bytes this process has read from files so far (rchar of /proc/self/io).
qint64 bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// A record whose searched fields hold ordinary names and whose other bytes are arbitrary.
QByteArray plainRecord(RecordKind kind, int index) {
    QByteArray record = patternBytes(widthOf(kind), std::uint32_t(index) + 1000);
    const auto put = [&](TextField field, const QByteArray& text) {
        record.replace(field.offset, field.width, text.leftJustified(field.width, '\0', true));
    };
    if (kind == RecordKind::Player) {
        put({4, 30}, "Ann");
        put({34, 35}, "Lee");
        put({69, 35}, "Land");
        put({106, 35}, "Town");
    } else {
        put({4, 35}, "Town United");
        put({39, 35}, "Town");
    }
    return record;
}

// A data file of `whole` records and `partial` bytes more (fewer when negative), with `name` in
// the name field of the records in `named` and, to catch a wrong offset, in its header.
QByteArray buildFile(RecordKind kind, int whole, int partial, const QList<int>& named,
                     const QByteArray& name) {
    QByteArray bytes = patternBytes(headerOf(kind), 1);
    for (int at : {0, 4, 34, 39, 106, int(headerOf(kind)) - 40}) {
        bytes.replace(at, name.size(), name);
    }
    const TextField field = nameField(kind);
    const int records = whole + (partial > 0 ? 1 : 0);
    bytes.reserve(bytes.size() + records * widthOf(kind));
    for (int i = 0; i < records; ++i) {
        QByteArray record = plainRecord(kind, i);
        if (named.contains(i)) {
            record.replace(field.offset, field.width, name.leftJustified(field.width, '\0', true));
        }
        bytes += record;
    }
    bytes.resize(headerOf(kind) + qint64(whole) * widthOf(kind) + partial);
    return bytes;
}

} // namespace

class TestScanner : public QObject {
    Q_OBJECT

private slots:
    void init();

    void textWalk_data();
    void textWalk();
    void numberWalk_data();
    void numberWalk();
    void walksAtTheLastPosition_data();
    void walksAtTheLastPosition();
    void progressAndCancel();
    void everyMatchInOnePass_data();
    void everyMatchInOnePass();

private:
    QString pathOf(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestScanner::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestScanner::textWalk_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<int>("whole");
    QTest::addColumn<int>("partial");
    QTest::addColumn<QList<int>>("named");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("start");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<bool>("endOfFile");

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    const QByteArray muller("M\xFCller");
    const QByteArray full(35, 'Q'); // fills the field: no NUL

    QTest::newRow("empty file") << P << 0 << -666 << QList<int>{} << muller << 0
                                << QByteArray("m\xFCl") << 0 << false << true;
    QTest::newRow("empty file, empty text")
        << P << 0 << -666 << QList<int>{} << muller << 0 << QByteArray() << 0 << true << true;
    QTest::newRow("shorter than the header") << P << 0 << -566 << QList<int>{} << muller << 0
                                             << QByteArray("m\xFCl") << 0 << false << true;
    QTest::newRow("header only, name in it")
        << P << 0 << 0 << QList<int>{} << muller << 0 << QByteArray("m\xFCl") << 0 << false << true;
    QTest::newRow("first record") << P << 5 << 0 << QList<int>{0} << muller << 0
                                  << QByteArray("m\xFCl") << 0 << true << false;
    QTest::newRow("middle record") << P << 10 << 0 << QList<int>{4, 7} << muller << 0
                                   << QByteArray("M\xDCL") << 4 << true << false;
    QTest::newRow("next after a match") << P << 10 << 0 << QList<int>{4, 7} << muller << 5
                                        << QByteArray("m\xFCller") << 7 << true << false;
    QTest::newRow("start on a match") << P << 10 << 0 << QList<int>{4, 7} << muller << 4
                                      << QByteArray("m\xFC") << 4 << true << false;
    QTest::newRow("last whole record") << P << 10 << 0 << QList<int>{9} << muller << 0
                                       << QByteArray("m\xFCl") << 9 << true << false;
    QTest::newRow("no match, file ends on a record") << P << 10 << 0 << QList<int>{} << muller << 0
                                                     << QByteArray("m\xFCl") << 10 << false << true;
    QTest::newRow("no match, partial last record") << P << 10 << 100 << QList<int>{} << muller << 0
                                                   << QByteArray("m\xFCl") << 10 << false << true;
    QTest::newRow("match in the partial last record")
        << P << 10 << 100 << QList<int>{10} << muller << 0 << QByteArray("m\xFCl") << 10 << true
        << true;
    QTest::newRow("name cut by the end of the file")
        << P << 10 << 36 << QList<int>{10} << muller << 0 << QByteArray("m\xFCl") << 10 << false
        << true;
    QTest::newRow("what is left of a cut name") << P << 10 << 36 << QList<int>{10} << muller << 0
                                                << QByteArray("m\xFC") << 10 << true << true;
    QTest::newRow("start beyond the end")
        << P << 3 << 0 << QList<int>{} << muller << 8 << QByteArray("m\xFCl") << 8 << false << true;
    QTest::newRow("start beyond the end, empty text")
        << P << 3 << 0 << QList<int>{} << muller << 8 << QByteArray() << 8 << true << true;
    QTest::newRow("empty text matches where it starts")
        << P << 10 << 0 << QList<int>{} << muller << 3 << QByteArray() << 3 << true << false;
    QTest::newRow("longer than the stored text")
        << P << 10 << 0 << QList<int>{2} << muller << 0 << QByteArray("m\xFCllerson") << 10 << false
        << true;
    QTest::newRow("whole full-width name")
        << P << 10 << 0 << QList<int>{6} << full << 0 << full << 6 << true << false;
    // The byte after the last name is the first of the nationality, "Land": a comparison that
    // ran past the field would match.
    QTest::newRow("longer than the field")
        << P << 10 << 0 << QList<int>{6} << full << 0 << full + "L" << 10 << false << true;
    QTest::newRow("8-bit capital matched by lower case") << P << 10 << 0 << QList<int>{3}
                                                         << QByteArray("\x8A"
                                                                       "arovic")
                                                         << 0
                                                         << QByteArray("\x9A"
                                                                       "AR")
                                                         << 3 << true << false;

    // Across the scanner's blocks.
    const int pb = kPlayersPerBlock;
    QTest::newRow("last of the first block")
        << P << 2 * pb + 3 << 0 << QList<int>{pb - 1} << muller << 0 << QByteArray("m\xFCl")
        << pb - 1 << true << false;
    QTest::newRow("first of the second block") << P << 2 * pb + 3 << 0 << QList<int>{pb} << muller
                                               << 0 << QByteArray("m\xFCl") << pb << true << false;
    QTest::newRow("last record after full blocks")
        << P << 2 * pb + 3 << 0 << QList<int>{2 * pb + 2} << muller << 0 << QByteArray("m\xFCl")
        << 2 * pb + 2 << true << false;
    QTest::newRow("partial record after full blocks")
        << P << 2 * pb << 50 << QList<int>{2 * pb} << muller << 0 << QByteArray("m\xFCl") << 2 * pb
        << true << true;
    QTest::newRow("no match over several blocks")
        << P << 2 * pb + 3 << 0 << QList<int>{} << muller << 0 << QByteArray("m\xFCl") << 2 * pb + 3
        << false << true;
    QTest::newRow("start inside a block")
        << P << 2 * pb + 3 << 0 << QList<int>{50, pb + 50} << muller << 100 << QByteArray("m\xFCl")
        << pb + 50 << true << false;

    const int tb = kTeamsPerBlock;
    QTest::newRow("team: empty file") << T << 0 << -4579 << QList<int>{} << muller << 0
                                      << QByteArray("m\xFCl") << 0 << false << true;
    QTest::newRow("team: short name")
        << T << 4 << 0 << QList<int>{2} << muller << 0 << QByteArray("M\xDC") << 2 << true << false;
    QTest::newRow("team: long name")
        << T << 4 << 0 << QList<int>{} << muller << 1 << QByteArray("TOWN u") << 1 << true << false;
    QTest::newRow("team: partial") << T << 4 << 100 << QList<int>{4} << muller << 0
                                   << QByteArray("m\xFCl") << 4 << true << true;
    QTest::newRow("team: second block") << T << 2 * tb + 1 << 0 << QList<int>{tb} << muller << 0
                                        << QByteArray("m\xFCl") << tb << true << false;
    QTest::newRow("team: no match") << T << 2 * tb + 1 << 0 << QList<int>{} << muller << 0
                                    << QByteArray("m\xFCl") << 2 * tb + 1 << false << true;
}

void TestScanner::textWalk() {
    QFETCH(RecordKind, kind);
    QFETCH(int, whole);
    QFETCH(int, partial);
    QFETCH(QList<int>, named);
    QFETCH(QByteArray, name);
    QFETCH(int, start);
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    QFETCH(bool, matched);
    QFETCH(bool, endOfFile);

    const QString path = pathOf("records.db1");
    QVERIFY(writeFile(path, buildFile(kind, whole, partial, named, name)));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());

    ScanOutcome expected;
    expected.number = number;
    expected.matched = matched;
    expected.endOfFile = endOfFile;
    QCOMPARE(describe(literalTextWalk(file, kind, start, text)), describe(expected));
    QCOMPARE(describe(blockScan(file, kind, start, text)), describe(expected));
}

void TestScanner::numberWalk_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<std::optional<qint64>>("target");

    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const qint64 header = headerOf(kind);
        const qint64 width = widthOf(kind);
        const qint64 sizes[] = {0,
                                100,
                                header,
                                header + 1,
                                header + 3 * width,
                                header + 3 * width + 1,
                                header + 4 * width - 1};
        const std::optional<qint64> targets[] = {0, 1, 2, 3, 4, 10, -1, std::nullopt};
        for (qint64 size : sizes) {
            for (const auto& target : targets) {
                QTest::addRow("%s, %lld bytes, %s", kind == RecordKind::Player ? "player" : "team",
                              static_cast<long long>(size),
                              target ? qPrintable(QString::number(*target)) : "no number")
                    << kind << size << target;
            }
        }
    }
}

void TestScanner::numberWalk() {
    QFETCH(RecordKind, kind);
    QFETCH(qint64, fileSize);
    QFETCH(std::optional<qint64>, target);

    const QString path = pathOf("records.db1");
    QVERIFY(writeFile(path, patternBytes(fileSize, 4)));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    QCOMPARE(describe(numberSearchOutcome(kind, fileSize, target)),
             describe(literalNumberWalk(file, kind, target)));
}

void TestScanner::walksAtTheLastPosition_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<bool>("lastIsWhole");
    QTest::addColumn<bool>("nameInLast");

    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const char* k = kind == RecordKind::Player ? "player" : "team";
        QTest::addRow("%s: every numbered record whole", k) << kind << true << false;
        QTest::addRow("%s: match in the last numbered record", k) << kind << true << true;
        QTest::addRow("%s: last numbered record not whole", k) << kind << false << false;
    }
}

// Files that reach the largest record number with a position (sparse, so they take no room).
void TestScanner::walksAtTheLastPosition() {
    QFETCH(RecordKind, kind);
    QFETCH(bool, lastIsWhole);
    QFETCH(bool, nameInLast);

    const std::int32_t last = largestRecordNumber(kind);
    QVERIFY(RecordFile::recordPosition(kind, last).has_value());
    QVERIFY(!RecordFile::recordPosition(kind, last + 1).has_value());
    const qint64 lastOffset = headerOf(kind) + qint64(last) * widthOf(kind);
    const qint64 size = lastOffset + (lastIsWhole ? widthOf(kind) : widthOf(kind) - 1);

    const QString path = pathOf("records.db1");
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.resize(size));
        if (nameInLast) {
            QVERIFY(out.seek(lastOffset + nameField(kind).offset));
            QVERIFY(out.write("Zed") == 3);
        }
    }
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());

    const QByteArray text("zed");
    const ScanOutcome walked = literalTextWalk(file, kind, last - 2, text);
    QCOMPARE(describe(blockScan(file, kind, last - 2, text)), describe(walked));
    QCOMPARE(walked.number, last);
    QCOMPARE(walked.matched, nameInLast);
    QCOMPARE(walked.endOfFile, !lastIsWhole);
    QCOMPARE(walked.noPosition, lastIsWhole && !nameInLast);

    // The number search, from the size alone: the last number is found; beyond it nothing.
    const ScanOutcome found = numberSearchOutcome(kind, size, last);
    QCOMPARE(describe(found), describe(ScanOutcome{last, true, !lastIsWhole, false, false}));
    const ScanOutcome beyond = numberSearchOutcome(kind, size, qint64(last) + 1);
    QCOMPARE(describe(beyond),
             describe(ScanOutcome{last, false, !lastIsWhole, lastIsWhole, false}));
    QVERIFY(file.closeAllFiles().ok());
    QVERIFY(QFile::remove(path));
}

void TestScanner::progressAndCancel() {
    const int whole = 3 * kPlayersPerBlock;
    const QString path = pathOf("players.db1");
    QVERIFY(writeFile(path, buildFile(RecordKind::Player, whole, 0, {}, "Nobody")));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    const TextPrefixTest test(playerSearchFields(), "zzz");

    // Told after every block, with the same total; the outcome is the walk's.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    Result<ScanOutcome> scanned = scanRecords(file, RecordKind::Player, 10, test,
                                              [&](std::int64_t examined, std::int64_t total) {
                                                  calls.emplace_back(examined, total);
                                                  return true;
                                              });
    QVERIFY(scanned.has_value());
    ScanOutcome outcome = *scanned;
    QCOMPARE(describe(outcome), describe(literalTextWalk(file, RecordKind::Player, 10, "zzz")));
    QVERIFY(calls.size() >= 2);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].second, std::int64_t(whole + 1 - 10));
        QVERIFY(calls[i].first > (i == 0 ? 0 : calls[i - 1].first));
        QVERIFY(calls[i].first <= calls[i].second);
    }

    // Cancelled after the first block: it stops on the first record not yet examined.
    scanned = scanRecords(file, RecordKind::Player, 0, test,
                          [](std::int64_t, std::int64_t) { return false; });
    QVERIFY(scanned.has_value());
    outcome = *scanned;
    QVERIFY(outcome.cancelled);
    QVERIFY(!outcome.matched && !outcome.endOfFile);
    QCOMPARE(outcome.number, kPlayersPerBlock);
}

void TestScanner::everyMatchInOnePass_data() {
    textWalk_data();
    const auto P = RecordKind::Player;
    const int pb = kPlayersPerBlock;
    QTest::newRow("empty text, every record over several blocks")
        << P << 2 * pb + 3 << 50 << QList<int>{} << QByteArray("Lee") << 0 << QByteArray() << 0
        << true << false;
    QTest::newRow("every record over several blocks")
        << P << 2 * pb + 3 << 0 << QList<int>{} << QByteArray("Lee") << 0 << QByteArray("an") << 0
        << true << false;
}

// The records found by the walk run again and again from each match on, as `find` lists them:
// the same as walking record by record, and read in one pass, however many records match.
void TestScanner::everyMatchInOnePass() {
    QFETCH(RecordKind, kind);
    QFETCH(int, whole);
    QFETCH(int, partial);
    QFETCH(QList<int>, named);
    QFETCH(QByteArray, name);
    QFETCH(int, start);
    QFETCH(QByteArray, text);

    const QString path = pathOf("records.db1");
    const QByteArray bytes = buildFile(kind, whole, partial, named, name);
    QVERIFY(writeFile(path, bytes));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());

    const QList<int> expected = literalRepeatedWalk(file, kind, start, text);
    const qint64 before = bytesReadSoFar();
    QCOMPARE(allMatches(file, kind, start, text), expected);
    const qint64 read = bytesReadSoFar() - before;
    QVERIFY(before >= 0);
    // (What /proc/self/io gave the first time counts as read too.)
    QVERIFY2(
        read <= bytes.size() + 4096,
        qPrintable(QStringLiteral("%1 bytes read from a file of %2").arg(read).arg(bytes.size())));
}

QTEST_APPLESS_MAIN(TestScanner)
#include "tst_scanner.moc"
