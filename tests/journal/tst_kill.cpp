// A real program killed (SIGKILL) at random moments while it makes large changes and undoes them
// through the write route and the save history. After each kill, recovery runs as at the next
// open; then every record must hold the same value (a change of all records is all or nothing),
// and the file must be what the newest complete change of the history made of it.

#include "journal/journalfixtures.h"

#include "records/journal.h"
#include "records/recordfile.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace velmaro;
using namespace journaltest;

class TestKill : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomMoments() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/players.db1";
        const HistoryOptions options{dir.path().toStdString() + "/history", 8};
        const RecordKind kind = RecordKind::Player;
        ByteList initial(std::size_t(headerBytes(kind)), 0xEE);
        initial.resize(initial.size() + 1000 * recordWidth(kind), 0);
        writeAll(path, initial);

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int rounds = 0;
        std::uint64_t newestId = 0;
        int putBack = 0;
        for (; rounds < 40; ++rounds) {
            QProcess helper;
            helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            helper.start(VELMARO_KILL_HELPER,
                         {QString::fromStdString(path), QString::fromStdString(options.directory)});
            QVERIFY(helper.waitForStarted());
            // Killed at a random moment after its first step, so that every round changes the
            // file however slowly the helper runs (sanitizer builds).
            QVERIFY(helper.waitForReadyRead(30000));
            QTest::qSleep(int(random.bounded(0, 150)));
            QCOMPARE(helper.state(), QProcess::Running); // it stopped on its own: a failure
            helper.kill();
            QVERIFY(helper.waitForFinished());

            RecordFile file;
            QVERIFY(file.openRecordFile(path).ok());
            const auto outcome = recover(file, kind, options);
            QVERIFY2(outcome.has_value(), outcome ? "" : outcome.error().message().c_str());
            QVERIFY(file.closeAllFiles().ok());
            putBack += outcome->putBack ? 1 : 0;

            const ByteList now = readAll(path);
            QCOMPARE(std::int64_t(now.size()) % std::int64_t(recordWidth(kind)),
                     headerBytes(kind) % std::int64_t(recordWidth(kind)));
            const std::size_t first = std::size_t(headerBytes(kind));
            QVERIFY(std::equal(initial.begin(), initial.begin() + headerBytes(kind), now.begin()));
            QVERIFY2(std::all_of(now.begin() + first, now.end(),
                                 [&](std::uint8_t b) { return b == now[first]; }),
                     qPrintable(QString("round %1: records of different changes").arg(rounds)));

            const auto list = Journal::forDataFile(path, options).value()->entries();
            QVERIFY(list.has_value());
            const auto complete = std::find_if(list->begin(), list->end(), [](const auto& e) {
                return e.state == EntryState::Complete;
            });
            for (const HistoryEntry& e : *list) {
                QVERIFY(e.state != EntryState::LeftAsFound && e.state != EntryState::Pending);
            }
            if (complete == list->end()) {
                QVERIFY(now == initial);
                continue;
            }
            newestId = std::max(newestId, list->front().id);
            QCOMPARE(std::int64_t(now.size()), complete->sizeAfter);
            for (const HistoryRecord& r : complete->records) {
                // A record that the change cut off (an undo of an append) reads as zeros.
                const std::int64_t offset = recordOffset(kind, r.number);
                if (offset + std::int64_t(recordWidth(kind)) > std::int64_t(now.size())) {
                    QVERIFY(offset >= std::int64_t(now.size()));
                    QVERIFY(std::all_of(r.after.begin(), r.after.end(),
                                        [](std::uint8_t b) { return b == 0; }));
                    continue;
                }
                QVERIFY(std::equal(r.after.begin(), r.after.end(), now.begin() + offset));
            }
        }
        qInfo("%d kills, %llu changes, %d killed half way and put back", rounds,
              static_cast<unsigned long long>(newestId), putBack);
        QVERIFY(newestId > 8); // the history was trimmed on the way
    }
};

QTEST_APPLESS_MAIN(TestKill)
#include "tst_kill.moc"
