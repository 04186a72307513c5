// The task helper: work on a thread of its own whose outcome comes back on the window's thread,
// dropped with its window; a change under way on a task's thread keeps every other change (and
// history read) of the program from waiting for it on the window's thread.

#include "records/datafile.h"
#include "support/fixtures.h"
#include "ui/changeflow.h"
#include "ui/task.h"

#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

class Told : public ui::Dialogue {
public:
    QStringList texts;
    bool ask(QWidget*, const QString& question) override {
        texts << question;
        return true;
    }
    void warn(QWidget*, const QString& text) override { texts << text; }
    void tell(QWidget*, const QString& text) override { texts << text; }
};

} // namespace

class TaskTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void outcomeComesBackOnTheWindowsThread();
    void droppedWithItsWindow();
    void cancelFromTheDialog();
    void noChangeBesideAChangeUnderWay();
};

void TaskTest::outcomeComesBackOnTheWindowsThread() {
    QWidget window;
    std::atomic<bool> workOnItsOwnThread{false};
    std::optional<int> handed;
    bool handedOnWindowThread = false;
    ui::run<int>(
        &window, {},
        [&](ui::TaskProgress& progress) {
            workOnItsOwnThread = QThread::currentThread() != window.thread();
            progress.report(1, 1);
            return 42;
        },
        [&](int value) {
            handed = value;
            handedOnWindowThread = QThread::currentThread() == window.thread();
        });
    QCOMPARE(ui::Task::running(), 1);
    QTRY_VERIFY(handed.has_value());
    QCOMPARE(*handed, 42);
    QVERIFY(workOnItsOwnThread);
    QVERIFY(handedOnWindowThread);
    QCOMPARE(ui::Task::running(), 0);
}

// The window goes while its task runs: the work is asked to stop and waited for, and what the
// window would have done with the outcome is not done.
void TaskTest::droppedWithItsWindow() {
    auto window = std::make_unique<QWidget>();
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> started{false};
    bool called = false;
    ui::Task::start(
        window.get(), {},
        [&](ui::TaskProgress& progress) {
            started = true;
            while (!progress.cancelled()) {
                QThread::msleep(1);
            }
            sawCancel = true;
        },
        [&] { called = true; });
    QTRY_VERIFY(started.load());
    window.reset();
    QVERIFY(sawCancel.load());
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(ui::Task::running(), 0);
}

// The progress dialog shows after the delay, window-modal, says how far the work has got, and its
// Cancel reaches the work.
void TaskTest::cancelFromTheDialog() {
    QWidget window;
    window.show();
    ui::TaskOptions options;
    options.dialogName = QStringLiteral("testprogress");
    options.delayMs = 0;
    options.label = [](std::int64_t done, std::int64_t total) {
        return QStringLiteral("%1 of %2").arg(done).arg(total);
    };
    std::atomic<bool> cancelled{false};
    bool done = false;
    ui::Task::start(
        &window, options,
        [&](ui::TaskProgress& progress) {
            while (progress.report(5, 10)) {
                QThread::msleep(1);
            }
            cancelled = true;
        },
        [&] { done = true; });
    QPointer<QProgressDialog> dialog;
    QTRY_VERIFY((dialog = window.findChild<QProgressDialog*>(QStringLiteral("testprogress"))) &&
                dialog->labelText() == QStringLiteral("5 of 10"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    QTRY_VERIFY(done);
    QVERIFY(cancelled.load());
    QVERIFY(!window.findChild<QProgressDialog*>(QStringLiteral("testprogress")));
}

// While a change is under way on a task's thread, another commit is neither tried nor waited
// for: the user is told to try again, and nothing is written; once it is done, it goes through.
void TaskTest::noChangeBesideAChangeUnderWay() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("players.db1"));
    writeFileBytes(path, dataFile(samplePlayers(2)));
    DataFile::Options options;
    options.history.directory = dir.filePath(QStringLiteral("history")).toStdString();
    std::unique_ptr<DataFile> data =
        std::move(DataFile::open(path.toStdString(), RecordKind::Player, options).value());
    const QByteArray before = fileBytes(path);

    QWidget window;
    std::atomic<bool> release{false};
    bool ended = false;
    QObject::connect(&ui::taskWatch(), &ui::TaskWatch::changesDone, &window, [&] { ended = true; });
    ui::TaskOptions changing;
    changing.changesFile = true;
    ui::Task::start(&window, changing,
                    [&](ui::TaskProgress&) {
                        while (!release) {
                            QThread::msleep(1);
                        }
                    },
                    {});
    PlayerRecord changed = samplePlayers(2)[1];
    setText(changed.firstname, "Ann");
    const auto bytes = recordBytes(changed);
    Change change{.kind = RecordKind::Player,
                  .writes = {{1, {bytes.begin(), bytes.end()}, std::nullopt}},
                  .source = nullptr,
                  .action = "Save",
                  .cutTo = std::nullopt};
    Told told;
    ui::CommitOptions commit;
    commit.dialogue = &told;
    QCOMPARE(ui::commit(nullptr, *data, change, commit), ui::Outcome::Failed);
    QCOMPARE(told.texts, QStringList{QStringLiteral("A change of the data files is being "
                                                    "written. Try again when it is done.")});
    QCOMPARE(fileBytes(path), before);

    release = true;
    QTRY_VERIFY(ended);
    told.texts.clear();
    QCOMPARE(ui::commit(nullptr, *data, change, commit), ui::Outcome::Written);
    QCOMPARE(told.texts, QStringList());
    QCOMPARE(recordAt<PlayerRecord>(fileBytes(path), 1), recordBytes(changed));
}

QTEST_MAIN(TaskTest)
#include "tst_task.moc"
