// The export and import library as a window calls it: reading CSV, progress and cancel.

#include "cli/csv.h"
#include "cli/transfer.h"
#include "fixtures.h"
#include "records/recordfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace velmaro;
using namespace velmaro::cli;
using namespace velmaro::testing;

namespace {

// Keeps an export in memory. write() reports success on each call, so an export into it that stops
// early was stopped by its progress callback and not by a failed write.
class StringOutput : public Output {
public:
    Status write(std::string_view text) override {
        text_ += text;
        return Status::success();
    }
    std::string text_;
};

// Feeds the text to a CsvReader through an in-memory stream and gathers rows until next() returns
// false. A null status means the caller does not want the reader's outcome. When the stream can
// not be opened, no rows come back and *status stays as the caller set it.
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
        // The count includes the heading line, while row and cell count from 0: "a,b\n1,2" has 2
        // rows, and its row 1, cell 1 is "2".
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
        // The r ends the \xBF escape. A heading that began with a hex digit, such as c, would be
        // swallowed by the escape, so the literal would have to be split there.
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
        // Compared before the indexing below: a failed QCOMPARE returns from the test, so a
        // missing row is reported and not read out of range.
        QCOMPARE(int(read.size()), rows);
        QCOMPARE(QByteArray::fromStdString(read[std::size_t(row)][std::size_t(cell)]), value);
    }

    // A cancelled export stops after a block; a cancelled import plans no write. Progress counts
    // up to the whole.
    void progressAndCancel() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("players.db1"));
        // 1048576 / 215 gives 4877 whole records to a block, so count is 3 * 4877 + 5 = 14636:
        // three full blocks and a last one of 5 records.
        const int count = 3 * ((1 << 20) / 215) + 5;
        QVERIFY(writeFileBytes(path, dataFile(samplePlayers(count))));
        RecordFile file;
        QVERIFY(file.openRecordFile(path.toStdString()).ok());

        StringOutput full;
        std::vector<std::int64_t> seen;
        // The callback also checks the total: returning false cancels, so a wrong total would end
        // the export early and fail the check of cancelled below.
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
        // The stream reads csv's own buffer, so csv must not change while the stream is open.
        std::FILE* stream = fmemopen(csv.data(), csv.size(), "rb");
        QVERIFY(stream);
        CsvReader reader(stream, "all.csv");
        const auto plan = planImport(file, RecordKind::Player, reader, std::int64_t(csv.size()),
                                     [](std::int64_t, std::int64_t) { return false; });
        std::fclose(stream);
        QVERIFY(plan.has_value());
        QVERIFY(plan->cancelled);

        // A new stream and reader start again at the heading line, this time with no callback that
        // could cancel.
        stream = fmemopen(csv.data(), csv.size(), "rb");
        CsvReader again(stream, "all.csv");
        const auto whole = planImport(file, RecordKind::Player, again, std::int64_t(csv.size()));
        std::fclose(stream);
        QVERIFY(whole.has_value() && !whole->cancelled);
        int unchanged = 0; // the sample players' caps are their number, cut to a byte
        for (int n = 0; n < count; ++n) {
            // The cast repeats the cut to a byte: 200, 456, 712 and so on up to 14536 match, 57
            // records in all, which leaves 14579 writes.
            unchanged += std::uint8_t(n) == 200 ? 1 : 0;
        }
        QCOMPARE(whole->change.writes.size(), std::size_t(count - unchanged));
        QCOMPARE(whole->unchanged, unchanged);
    }
};

} // namespace

QTEST_GUILESS_MAIN(TransferTest)
#include "tst_transfer.moc"
