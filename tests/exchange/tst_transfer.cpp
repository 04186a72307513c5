// The export and import library as a window calls it: reading CSV, progress and cancel.

#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "records/fieldrules.h"
#include "records/recordfile.h"
#include "support/fixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace velmaro::testing;

Q_DECLARE_METATYPE(velmaro::RecordKind)

namespace {

class StringOutput : public Output {
public:
    Status write(std::string_view text) override {
        text_ += text;
        return Status::success();
    }
    std::string text_;
};

std::vector<std::vector<std::string>> readAll(const QByteArray& text, Status* status = nullptr) {
    std::FILE* stream =
        fmemopen(const_cast<char*>(text.constData()), std::size_t(text.size()), "rb");
    std::vector<std::vector<std::string>> rows;
    if (!stream) {
        return rows;
    }
    CsvReader reader(stream, "t.csv");
    std::vector<std::string> cells;
    while (reader.next(cells)) {
        rows.push_back(cells);
    }
    if (status) {
        *status = reader.status();
    }
    std::fclose(stream);
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

class TransferTest : public QObject {
    Q_OBJECT

private slots:
    // What a spreadsheet program may write, read back cell for cell.
    void csvReading_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain, no last line end")
            << QByteArray("a,b\n1,2") << 2 << 1 << 1 << QByteArray("2");
        QTest::newRow("CR LF") << QByteArray("a,b\r\n1,2\r\n") << 2 << 1 << 0 << QByteArray("1");
        QTest::newRow("quoted comma")
            << QByteArray("a\n\"x,y\"\n") << 2 << 1 << 0 << QByteArray("x,y");
        QTest::newRow("doubled quote")
            << QByteArray("a\n\"say \"\"hi\"\"\"\n") << 2 << 1 << 0 << QByteArray("say \"hi\"");
        QTest::newRow("line break in quotes")
            << QByteArray("a,b\r\n\"1\r\n2\",3\r\n") << 2 << 1 << 0 << QByteArray("1\r\n2");
        QTest::newRow("empty cells") << QByteArray("a,b,c\n,,\n") << 2 << 1 << 2 << QByteArray();
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBFrecord\n1\n") << 2 << 0 << 0 << QByteArray("record");
        QTest::newRow("empty quoted") << QByteArray("a,b\n\"\",x\n") << 2 << 1 << 0 << QByteArray();
    }
    void csvReading() {
        QFETCH(QByteArray, text);
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(int, cell);
        QFETCH(QByteArray, value);
        Status status = Status::success();
        const Rows read = readAll(text, &status);
        QVERIFY2(status.ok(), status.message().c_str());
        QCOMPARE(int(read.size()), rows);
        QCOMPARE(QByteArray::fromStdString(read[std::size_t(row)][std::size_t(cell)]), value);
    }

    // The export writes for every field what the field rules show, whatever the bytes: random
    // records (every byte value, NUL anywhere) read back through the CSV reader cell for cell.
    void exportShowsTheFieldTexts_data() {
        QTest::addColumn<RecordKind>("kind");
        QTest::newRow("players") << RecordKind::Player;
        QTest::newRow("teams") << RecordKind::Team;
    }
    void exportShowsTheFieldTexts() {
        QFETCH(RecordKind, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.db1"));
        const int count = 300;
        QByteArray bytes(qsizetype(headerBytes(kind)), '\0');
        std::uint32_t x = 12345;
        for (int i = 0; i < count * int(recordWidth(kind)); ++i) {
            x = x * 1664525u + 1013904223u;
            const std::uint8_t b = std::uint8_t(x >> 24);
            bytes.push_back(char(b < 24 ? 0 : b)); // NUL bytes often enough to end texts
        }
        QVERIFY(writeFileBytes(path, bytes));
        RecordFile file;
        QVERIFY(file.openRecordFile(path.toStdString()).ok());
        StringOutput out;
        QVERIFY(exportRecords(file, kind, {}, out).has_value());
        const Rows rows = readAll(QByteArray::fromStdString(out.text_));
        QCOMPARE(int(rows.size()), count + 1);
        for (int n = 0; n < count; ++n) {
            const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.constData()) +
                                 headerBytes(kind) + std::int64_t(recordWidth(kind)) * n;
            const std::vector<std::string>& row = rows[std::size_t(n) + 1];
            QCOMPARE(row[0], std::to_string(n));
            std::size_t column = 1;
            for (const FieldSpec& field : fieldsOf(kind)) {
                QCOMPARE(row[column++], fieldText(field, {record, recordWidth(kind)}));
            }
        }
        // And the import of that export finds every cell equal to what its field shows (control
        // characters in the texts included, which a changed cell could not hold).
        std::FILE* stream = fmemopen(out.text_.data(), out.text_.size(), "rb");
        QVERIFY(stream);
        CsvReader reader(stream, "random.csv");
        const auto plan = planImport(file, kind, reader);
        std::fclose(stream);
        QVERIFY(plan.has_value());
        QVERIFY(plan->refusals.empty());
        QVERIFY(plan->change.writes.empty());
        QCOMPARE(plan->unchanged, count);
    }

    // A cancelled export stops after a block; a cancelled import plans no write. Progress counts
    // up to the whole.
    void progressAndCancel() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("players.db1"));
        const int count = 3 * ((1 << 20) / 215) + 5;
        QVERIFY(writeFileBytes(path, dataFile(samplePlayers(count))));
        RecordFile file;
        QVERIFY(file.openRecordFile(path.toStdString()).ok());

        StringOutput full;
        std::vector<std::int64_t> seen;
        const auto all = exportRecords(file, RecordKind::Player, {}, full,
                                       [&](std::int64_t done, std::int64_t total) {
                                           seen.push_back(done);
                                           return total == count;
                                       });
        QVERIFY(all.has_value());
        QCOMPARE(all->records, count);
        QVERIFY(!all->cancelled);
        QCOMPARE(seen.size(), std::size_t(4)); // three whole blocks and a part
        QCOMPARE(seen.back(), count);

        StringOutput part;
        const auto cancelled = exportRecords(file, RecordKind::Player, {}, part,
                                             [](std::int64_t, std::int64_t) { return false; });
        QVERIFY(cancelled.has_value() && cancelled->cancelled);
        QVERIFY(cancelled->records < count);

        // An import that changes every record, cancelled at its first report.
        std::string csv = "record,caps\n";
        for (int n = 0; n < count; ++n) {
            csv += std::to_string(n) + ",200\n";
        }
        std::FILE* stream = fmemopen(csv.data(), csv.size(), "rb");
        QVERIFY(stream);
        CsvReader reader(stream, "all.csv");
        const auto plan = planImport(file, RecordKind::Player, reader, std::int64_t(csv.size()),
                                     [](std::int64_t, std::int64_t) { return false; });
        std::fclose(stream);
        QVERIFY(plan.has_value());
        QVERIFY(plan->cancelled);

        stream = fmemopen(csv.data(), csv.size(), "rb");
        CsvReader again(stream, "all.csv");
        const auto whole = planImport(file, RecordKind::Player, again, std::int64_t(csv.size()));
        std::fclose(stream);
        QVERIFY(whole.has_value() && !whole->cancelled);
        int unchanged = 0; // the sample players' caps are their number, cut to a byte
        for (int n = 0; n < count; ++n) {
            unchanged += std::uint8_t(n) == 200 ? 1 : 0;
        }
        QCOMPARE(whole->change.size(), std::size_t(count - unchanged));
        QCOMPARE(whole->unchanged, unchanged);
    }

    // An export into a path keeps what the path is: a regular file (or a new one) is replaced
    // whole, a symbolic link stays a link and the file it names gets the export, a pipe stays a
    // pipe and gets the export written into it; a data file, also behind a link, is refused.
    void exportKeepsWhatThePathIs() {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("players.db1"));
        QVERIFY(writeFileBytes(data, dataFile(samplePlayers(20))));
        RecordFile file;
        QVERIFY(file.openRecordFile(data.toStdString()).ok());
        StringOutput expected;
        QVERIFY(exportRecords(file, RecordKind::Player, {}, expected).has_value());
        const QByteArray csv = QByteArray::fromStdString(expected.text_);
        const std::string keep[] = {data.toStdString()};
        const auto exportTo = [&](const QString& path) {
            return exportToFile(file, RecordKind::Player, {}, path.toStdString(), keep);
        };
        const auto isLink = [](const QString& path) {
            struct stat info {};
            return ::lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISLNK(info.st_mode);
        };
        QDir(dir.path()).mkdir(QStringLiteral("sub"));

        // A regular file and a new one.
        const QString regular = dir.filePath(QStringLiteral("sub/old.csv"));
        QVERIFY(writeFileBytes(regular, "old"));
        QVERIFY(exportTo(regular).has_value());
        QCOMPARE(fileBytes(regular), csv);
        QVERIFY(exportTo(dir.filePath(QStringLiteral("new.csv"))).has_value());
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("new.csv"))), csv);

        // Links, relative and through another link, to an old file and to none yet.
        const QString target = dir.filePath(QStringLiteral("sub/target.csv"));
        QVERIFY(writeFileBytes(target, "old"));
        const QString link = dir.filePath(QStringLiteral("link.csv"));
        const QString chain = dir.filePath(QStringLiteral("chain.csv"));
        QVERIFY(QFile::link(QStringLiteral("sub/target.csv"), link));
        QVERIFY(QFile::link(QStringLiteral("link.csv"), chain));
        QVERIFY(exportTo(chain).has_value());
        QVERIFY(isLink(chain) && isLink(link));
        QCOMPARE(fileBytes(target), csv);
        const QString dangling = dir.filePath(QStringLiteral("dangling.csv"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("sub/later.csv")), dangling));
        QVERIFY(exportTo(dangling).has_value());
        QVERIFY(isLink(dangling));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("sub/later.csv"))), csv);

        // A pipe, with its reader waiting (the small export fits into the pipe's buffer).
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const auto piped = exportTo(fifo);
        QByteArray got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, qsizetype(n));
        }
        ::close(reader);
        QVERIFY(piped.has_value());
        QCOMPARE(got, csv);
        struct stat info {};
        QVERIFY(::lstat(fifo.toLocal8Bit().constData(), &info) == 0 && S_ISFIFO(info.st_mode));

        // Refused: the data file behind a link, a directory.
        const QString dataLink = dir.filePath(QStringLiteral("data.csv"));
        QVERIFY(QFile::link(data, dataLink));
        const QByteArray before = fileBytes(data);
        const auto refused = exportTo(dataLink);
        QVERIFY(!refused.has_value());
        QVERIFY(refused.error().message().find("it is the data file players.db1") !=
                std::string::npos);
        QCOMPARE(fileBytes(data), before);
        const auto directory = exportTo(dir.filePath(QStringLiteral("sub")));
        QVERIFY(!directory.has_value());
        QVERIFY(directory.error().message().find("it is a directory") != std::string::npos);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());
    }

    // A character device stays one: the export goes into it (here a null device of the test's
    // own, never the system's /dev/null).
    void exportIntoACharacterDevice() {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("players.db1"));
        QVERIFY(writeFileBytes(data, dataFile(samplePlayers(3))));
        RecordFile file;
        QVERIFY(file.openRecordFile(data.toStdString()).ok());
        const QByteArray null = dir.filePath(QStringLiteral("null")).toLocal8Bit();
        if (::mknod(null.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            QSKIP("no device node can be made here (not root)");
        }
        const int probe = ::open(null.constData(), O_WRONLY);
        if (probe < 0) {
            QSKIP("device nodes can not be opened here (a nodev file system)");
        }
        ::close(probe);
        const std::string keep[] = {data.toStdString()};
        QVERIFY(exportToFile(file, RecordKind::Player, {}, null.toStdString(), keep).has_value());
        struct stat info {};
        QVERIFY(::lstat(null.constData(), &info) == 0 && S_ISCHR(info.st_mode));
    }

    // A header of many thousands of cells (a damaged file) is checked in linear time: each
    // column is refused once, a repeated one as repeated.
    void wideHeaderIsCheckedQuickly() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("players.db1"));
        QVERIFY(writeFileBytes(path, dataFile(samplePlayers(2))));
        RecordFile file;
        QVERIFY(file.openRecordFile(path.toStdString()).ok());
        const int columns = 100'000;
        std::string csv = "record";
        for (int i = 0; i < columns; ++i) {
            csv += ",c" + std::to_string(i);
        }
        csv += ",c77\n";
        std::FILE* stream = fmemopen(csv.data(), csv.size(), "rb");
        QVERIFY(stream);
        CsvReader reader(stream, "wide.csv");
        QElapsedTimer timer;
        timer.start();
        const auto plan = planImport(file, RecordKind::Player, reader);
        const qint64 elapsed = timer.elapsed();
        std::fclose(stream);
        QVERIFY(plan.has_value());
        QCOMPARE(plan->refusals.size(), std::size_t(columns + 1));
        QCOMPARE(plan->refusals.back().column, std::string("c77"));
        QCOMPARE(plan->refusals.back().reason,
                 std::string("the header row names this column more than once."));
        // Comparing each cell with every earlier one took about half a minute here.
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    }
};

} // namespace

QTEST_GUILESS_MAIN(TransferTest)
#include "tst_transfer.moc"
