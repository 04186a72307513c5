// The one open record file: positions, whole-record reads and writes, end of file, failures.

#include "records/filefixtures.h"
#include "records/recordfile.h"
#include "support/recordfileaccess.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <vector>

using namespace velmaro;
using namespace fixtures;

namespace {

// Reads record `number` the way every screen does: position, seek, read into a fresh buffer.
struct ReadResult {
    Status status = Status::success();
    QByteArray bytes;
    bool endOfFile = false;
};

ReadResult readNumber(RecordFile& file, RecordKind kind, std::int32_t number) {
    ReadResult result;
    const auto position = RecordFile::recordPosition(kind, number);
    if (!position) {
        result.status = Status::failure("no position");
        return result;
    }
    std::vector<std::uint8_t> buffer(std::size_t(widthOf(kind)), 0xEE); // not yet zero
    result.status = file.seekPosition(*position);
    if (result.status) {
        result.status = file.readRecord(kind, buffer);
    }
    result.bytes = asBytes(buffer);
    result.endOfFile = file.atEndOfFile();
    return result;
}

Status writeNumber(RecordFile& file, RecordKind kind, std::int32_t number,
                   const QByteArray& bytes) {
    const auto position = RecordFile::recordPosition(kind, number);
    if (!position) {
        return Status::failure("no position");
    }
    if (Status status = file.seekPosition(*position); !status) {
        return status;
    }
    return RecordFileTestAccess::writeRecord(
        file, kind,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      std::size_t(bytes.size())));
}

} // namespace

class TestRecordFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void recordPosition_data();
    void recordPosition();
    void readsAndWritesAtRecordOffsets_data();
    void readsAndWritesAtRecordOffsets();
    void endOfFile_data();
    void endOfFile();
    void writeBeyondTheEnd_data();
    void writeBeyondTheEnd();
    void failedWriteLeavesTheFileAsItWas_data();
    void failedWriteLeavesTheFileAsItWas();

    void missingFileIsReportedNotCreated();
    void missingFileCreatedEmptyWhenAsked();
    void directoryThatDoesNotExist_data();
    void directoryThatDoesNotExist();
    void directoryIsNoRecordFile();
    void readOnlyFileRefusesWrites();
    void oneFileOpenAtATime();
    void misuseIsReportedNotCrashed();
    void fileReplacedSinceOpening();

private:
    QString pathOf(const QString& name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestRecordFile::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestRecordFile::recordPosition_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("hasPosition");
    QTest::addColumn<int>("position");

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("player 0") << P << 0 << true << 667;
    QTest::newRow("player 1") << P << 1 << true << 882;
    QTest::newRow("player 3") << P << 3 << true << 1312;
    QTest::newRow("largest player") << P << 9988292 << true << 2147483447;
    QTest::newRow("player past the largest") << P << 9988293 << false << 0;
    QTest::newRow("player -1") << P << -1 << false << 0;
    QTest::newRow("player most negative") << P << int(INT32_MIN) << false << 0;
    QTest::newRow("player largest 32-bit") << P << int(INT32_MAX) << false << 0;
    QTest::newRow("team 0") << T << 0 << true << 4580;
    QTest::newRow("team 1") << T << 1 << true << 5356;
    QTest::newRow("largest team") << T << 2767369 << true << 2147482924;
    QTest::newRow("team past the largest") << T << 2767370 << false << 0;
    QTest::newRow("team -1") << T << -1 << false << 0;
    QTest::newRow("settings") << RecordKind::Settings << 0 << true << 1;
}

void TestRecordFile::recordPosition() {
    QFETCH(RecordKind, kind);
    QFETCH(int, number);
    QFETCH(bool, hasPosition);
    QFETCH(int, position);

    const auto result = RecordFile::recordPosition(kind, number);
    QCOMPARE(result.has_value(), hasPosition);
    if (hasPosition) {
        QCOMPARE(*result, position);
    }
}

void TestRecordFile::readsAndWritesAtRecordOffsets_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("offset");

    QTest::newRow("player 0") << RecordKind::Player << 0 << 666;
    QTest::newRow("player 1") << RecordKind::Player << 1 << 881;
    QTest::newRow("player 2") << RecordKind::Player << 2 << 1096;
    QTest::newRow("player 3") << RecordKind::Player << 3 << 1311;
    QTest::newRow("team 0") << RecordKind::Team << 0 << 4579;
    QTest::newRow("team 1") << RecordKind::Team << 1 << 5355;
    QTest::newRow("team 2") << RecordKind::Team << 2 << 6131;
    QTest::newRow("team 3") << RecordKind::Team << 3 << 6907;
}

// Record n is read from its offset, the next read goes on with record n + 1, and a write changes
// exactly the bytes of record n.
void TestRecordFile::readsAndWritesAtRecordOffsets() {
    QFETCH(RecordKind, kind);
    QFETCH(int, number);
    QFETCH(int, offset);

    const qint64 width = widthOf(kind);
    const QByteArray original = patternBytes(headerOf(kind) + 5 * width, 7);
    const QString path = pathOf("records.db1");
    QVERIFY(writeFile(path, original));

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    const ReadResult read = readNumber(file, kind, number);
    QVERIFY(read.status.ok());
    QCOMPARE(read.bytes, original.mid(offset, width));
    QVERIFY(!read.endOfFile);

    std::vector<std::uint8_t> next(static_cast<std::size_t>(width));
    QVERIFY(file.readRecord(kind, next).ok());
    QCOMPARE(asBytes(next), original.mid(offset + width, width));

    const QByteArray record = patternBytes(width, 99);
    QVERIFY(writeNumber(file, kind, number, record).ok());
    QVERIFY(file.closeAllFiles().ok());
    QByteArray expected = original;
    expected.replace(offset, width, record);
    QCOMPARE(readFile(path), expected);
}

void TestRecordFile::endOfFile_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("bytesFound"); // of the record; the rest must read as zero
    QTest::addColumn<bool>("endOfFile");

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("empty file") << P << 0 << 0 << 0 << true;
    QTest::newRow("shorter than the header") << P << 100 << 0 << 0 << true;
    QTest::newRow("header only") << P << 666 << 0 << 0 << true;
    QTest::newRow("last of three, ending at the last byte")
        << P << 666 + 3 * 215 << 2 << 215 << false;
    QTest::newRow("first after three whole") << P << 666 + 3 * 215 << 3 << 0 << true;
    QTest::newRow("far beyond the end") << P << 666 + 3 * 215 << 1000 << 0 << true;
    QTest::newRow("partial last record") << P << 666 + 2 * 215 + 100 << 2 << 100 << true;
    QTest::newRow("whole record before a partial one")
        << P << 666 + 2 * 215 + 100 << 1 << 215 << false;
    QTest::newRow("one byte missing") << P << 666 + 215 - 1 << 0 << 214 << true;
    QTest::newRow("team: empty file") << T << 0 << 0 << 0 << true;
    QTest::newRow("team: last whole") << T << 4579 + 2 * 776 << 1 << 776 << false;
    QTest::newRow("team: after the last") << T << 4579 + 2 * 776 << 2 << 0 << true;
    QTest::newRow("team: partial") << T << 4579 + 776 + 500 << 1 << 500 << true;
}

void TestRecordFile::endOfFile() {
    QFETCH(RecordKind, kind);
    QFETCH(int, fileSize);
    QFETCH(int, number);
    QFETCH(int, bytesFound);
    QFETCH(bool, endOfFile);

    const QByteArray content = patternBytes(fileSize, 3);
    const QString path = pathOf("records.db1");
    QVERIFY(writeFile(path, content));
    const qint64 offset = headerOf(kind) + qint64(number) * widthOf(kind);
    const QByteArray expected =
        content.mid(offset, bytesFound).leftJustified(widthOf(kind), '\0', true);

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    ReadResult read = readNumber(file, kind, number);
    QVERIFY(read.status.ok());
    QCOMPARE(read.bytes, expected);
    QCOMPARE(read.endOfFile, endOfFile);

    // The condition belongs to the latest read alone: the same after a read that ran off the end
    // and after one that got a whole record.
    for (std::int32_t before : {100000, 0}) {
        (void)readNumber(file, kind, before);
        read = readNumber(file, kind, number);
        QCOMPARE(read.bytes, expected);
        QCOMPARE(read.endOfFile, endOfFile);
    }
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(path), content);
}

void TestRecordFile::writeBeyondTheEnd_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("number");

    QTest::newRow("player 2 into an empty file") << RecordKind::Player << 0 << 2;
    QTest::newRow("player 0 into an empty file") << RecordKind::Player << 0 << 0;
    QTest::newRow("player 3 after a partial record") << RecordKind::Player << 666 + 215 + 100 << 3;
    QTest::newRow("completing a partial record") << RecordKind::Player << 666 + 215 + 100 << 1;
    QTest::newRow("appending after the last") << RecordKind::Player << 666 + 2 * 215 << 2;
    QTest::newRow("team 2 into an empty file") << RecordKind::Team << 0 << 2;
}

// Writing past the end lengthens the file to the end of the record; bytes that were there stay,
// and a gap reads as zero bytes.
void TestRecordFile::writeBeyondTheEnd() {
    QFETCH(RecordKind, kind);
    QFETCH(int, fileSize);
    QFETCH(int, number);

    const QByteArray content = patternBytes(fileSize, 5);
    const QString path = pathOf("records.db1");
    QVERIFY(writeFile(path, content));
    const QByteArray record = patternBytes(widthOf(kind), 11);

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    QVERIFY(writeNumber(file, kind, number, record).ok());
    QVERIFY(file.closeAllFiles().ok());

    const qint64 offset = headerOf(kind) + qint64(number) * widthOf(kind);
    const QByteArray expected = content.left(offset).leftJustified(offset, '\0') + record;
    const QByteArray written = readFile(path);
    QCOMPARE(written.size(), offset + widthOf(kind));
    QCOMPARE(written, expected);
    if (fileSize == 0 && kind == RecordKind::Player && number == 2) {
        QCOMPARE(written.size(), 1311);
        QCOMPARE(written.left(1096), QByteArray(1096, '\0'));
    }
}

void TestRecordFile::failedWriteLeavesTheFileAsItWas_data() {
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("sizeLimit");

    const int whole2 = 666 + 2 * 215;
    QTest::newRow("no byte can be added") << whole2 << 2 << whole2;
    QTest::newRow("only part of the record fits") << whole2 << 2 << whole2 + 100;
    QTest::newRow("record over the partial end, part fits") << whole2 + 60 << 2 << whole2 + 150;
    QTest::newRow("record far past the end") << whole2 << 5 << whole2 + 500;
}

// A write that the system cuts short puts back the bytes it overwrote and the old length.
void TestRecordFile::failedWriteLeavesTheFileAsItWas() {
    QFETCH(int, fileSize);
    QFETCH(int, number);
    QFETCH(int, sizeLimit);

    const QByteArray content = patternBytes(fileSize, 13);
    const QString path = pathOf("players.db1");
    QVERIFY(writeFile(path, content));

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    Status status = Status::success();
    {
        FileSizeLimit limit{rlim_t(sizeLimit)};
        QVERIFY(limit.ok());
        status = writeNumber(file, RecordKind::Player, number, patternBytes(215, 17));
    }
    QVERIFY(!status.ok());
    QVERIFY2(QString::fromStdString(status.message()).contains(path), status.message().c_str());
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(path), content);
}

void TestRecordFile::missingFileIsReportedNotCreated() {
    const QString path = pathOf("players.db1");
    RecordFile file;
    const Status status = file.openRecordFile(localPath(path), OpenMode::ExistingOnly);
    QVERIFY(!status.ok());
    const QString message = QString::fromStdString(status.message());
    QVERIFY2(message.contains(path) && message.contains("No such file"), qPrintable(message));
    QVERIFY(!file.isOpen());
    QVERIFY(!QFile::exists(path));
}

void TestRecordFile::missingFileCreatedEmptyWhenAsked() {
    const QString path = pathOf("re2vada.ini");
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path), OpenMode::CreateIfMissing).ok());
    QVERIFY(file.isOpen());
    QVERIFY(!file.isReadOnly());
    QVERIFY(file.closeAllFiles().ok());
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestRecordFile::directoryThatDoesNotExist_data() {
    QTest::addColumn<OpenMode>("mode");
    QTest::newRow("existing only") << OpenMode::ExistingOnly;
    QTest::newRow("create if missing") << OpenMode::CreateIfMissing;
}

void TestRecordFile::directoryThatDoesNotExist() {
    QFETCH(OpenMode, mode);
    const QString path = pathOf("no/such/dir/players.db1");
    RecordFile file;
    const Status status = file.openRecordFile(localPath(path), mode);
    QVERIFY(!status.ok());
    const QString message = QString::fromStdString(status.message());
    QVERIFY2(message.contains(path) && message.contains("No such file"), qPrintable(message));
    QVERIFY(!file.isOpen());
    QVERIFY(!QFileInfo::exists(pathOf("no")));
}

void TestRecordFile::directoryIsNoRecordFile() {
    QVERIFY(QDir(dir_->path()).mkdir("players.db1"));
    RecordFile file;
    const Status status = file.openRecordFile(localPath(pathOf("players.db1")));
    QVERIFY(!status.ok());
    QVERIFY2(QString::fromStdString(status.message()).contains(pathOf("players.db1")),
             status.message().c_str());
    QVERIFY(!file.isOpen());
}

void TestRecordFile::readOnlyFileRefusesWrites() {
    if (::geteuid() == 0) {
        QSKIP("file modes do not stop the superuser from writing");
    }
    const QByteArray content = patternBytes(666 + 2 * 215, 21);
    const QString path = pathOf("players.db1");
    QVERIFY(writeFile(path, content));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    QVERIFY(file.isReadOnly());
    const ReadResult read = readNumber(file, RecordKind::Player, 1);
    QVERIFY(read.status.ok());
    QCOMPARE(read.bytes, content.mid(881, 215));

    for (int number : {0, 5}) {
        const Status status = writeNumber(file, RecordKind::Player, number, patternBytes(215, 1));
        QVERIFY(!status.ok());
        QVERIFY2(QString::fromStdString(status.message()).contains(path), status.message().c_str());
    }
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(path), content);
}

void TestRecordFile::oneFileOpenAtATime() {
    const QString first = pathOf("players.db1");
    const QString second = pathOf("tmdata.db1");
    QVERIFY(writeFile(first, patternBytes(666 + 215, 1)));
    QVERIFY(writeFile(second, patternBytes(4579 + 776, 2)));

    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(first)).ok());
    QVERIFY(!file.openRecordFile(localPath(second)).ok());
    // Still the first file, unharmed.
    QCOMPARE(QString::fromStdString(file.path()), first);
    QCOMPARE(readNumber(file, RecordKind::Player, 0).bytes, patternBytes(666 + 215, 1).mid(666));

    QVERIFY(file.closeAllFiles().ok());
    QVERIFY(file.closeAllFiles().ok()); // nothing open: nothing to do
    QVERIFY(file.openRecordFile(localPath(second)).ok());
    QCOMPARE(readNumber(file, RecordKind::Team, 0).bytes, patternBytes(4579 + 776, 2).mid(4579));
}

void TestRecordFile::misuseIsReportedNotCrashed() {
    const QString path = pathOf("players.db1");
    QVERIFY(writeFile(path, patternBytes(666 + 215, 1)));
    RecordFile file;
    std::vector<std::uint8_t> buffer(215, 0xEE);
    QVERIFY(!file.readRecord(RecordKind::Player, buffer).ok());
    QVERIFY(!RecordFileTestAccess::writeRecord(file, RecordKind::Player, buffer).ok());

    QVERIFY(file.openRecordFile(localPath(path)).ok());
    QVERIFY(!file.seekPosition(0).ok());
    QVERIFY(!file.seekPosition(-5).ok());
    std::vector<std::uint8_t> narrow(214, 0xEE);
    QVERIFY(!file.readRecord(RecordKind::Player, narrow).ok());
    QVERIFY(!RecordFileTestAccess::writeRecord(file, RecordKind::Player, narrow).ok());
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(path), patternBytes(666 + 215, 1));
}

void TestRecordFile::fileReplacedSinceOpening() {
    const QString path = pathOf("players.db1");
    QVERIFY(writeFile(path, patternBytes(666 + 215, 1)));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(path)).ok());
    QVERIFY(file.checkStillAtPath().ok());

    QVERIFY(QFile::rename(path, pathOf("moved.db1")));
    QVERIFY(!file.checkStillAtPath().ok());
    QVERIFY(writeFile(path, patternBytes(666 + 215, 2))); // another file at the path
    QVERIFY(!file.checkStillAtPath().ok());
}

QTEST_APPLESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
