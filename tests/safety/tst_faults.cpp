// Saves that the system makes fail, data files that other programs change under the editor, and a
// settings file that can not be written or holds anything at all: the user is told which file and
// why, nothing crashes, and the file is left as it was but for the one record that a save that
// succeeds writes.

#include "safety/faultlab.h"
#include "safety/safetyscreen.h"
#include "shell/mainwindow.h"
#include "shell/shelltesting.h"
#include "shell/splashscreen.h"
#include "support/fixtures.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

QString fileNameOf(RecordKind kind) {
    return QString::fromLatin1(velmaro::dataFileName(kind));
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when the save that just ran was refused as it should be: one warning that names the data
// file and holds `reason`, and the file at the data path holds `expected` (or, when `fileThere` is
// false, there is still no file).
QString refusedCleanly(const EditorHarness& e, const QByteArray& expected, const QString& reason,
                       bool fileThere = true) {
    if (e.warnings.size() != 1) {
        return QStringLiteral("%1 warnings: %2").arg(e.warnings.size()).arg(e.warnings.join(" | "));
    }
    const QString& warning = e.warnings.first();
    if (!warning.contains(e.path) || !warning.contains(reason, Qt::CaseInsensitive)) {
        return QStringLiteral("the warning does not name %1 and \"%2\": %3")
            .arg(e.path, reason, warning);
    }
    if (QFileInfo::exists(e.path) != fileThere) {
        return QStringLiteral("a file was created or removed at the data path");
    }
    if (fileBytes(e.path) != expected) {
        return QStringLiteral("the file changed");
    }
    return {};
}

// Empty when the save that just ran succeeded: no warning, and the file differs from `before`
// only inside the current record, which holds what the screen shows.
QString savedCleanly(const EditorHarness& e, const QByteArray& before) {
    if (!e.warnings.isEmpty()) {
        return QStringLiteral("warnings: ") + e.warnings.join(QStringLiteral(" | "));
    }
    const QByteArray after = fileBytes(e.path);
    if (const QString outside = changesOutsideRecord(before, after, e.kind, e.current());
        !outside.isEmpty()) {
        return outside;
    }
    const qint64 start = recordOffset(e.kind, std::int64_t(e.current()));
    const int width = layoutOf(e.kind).width;
    return recordDiffersFromScreen(e.screen, e.fields(), after.mid(start, width),
                                   before.mid(start, width));
}

QString pathBox(QWidget* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("qx2path"))->text();
}

QAction* action(QWidget* window, const char* name) {
    return window->findChild<QAction*>(QLatin1String(name));
}

// The main window that Start on the splash screen opens.
MainWindow* pressStart(Program& program) {
    SplashScreen* splash = program.shell.start();
    QTest::mouseClick(splash->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    return program.shell.mainWindow();
}

// True when the process `pid` ignores `signal`.
bool ignoresSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

void addKindColumn() {
    QTest::addColumn<RecordKind>("kind");
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void readOnlyFileSystem_data();
    void readOnlyFileSystem();
    void directoryThatDoesNotExist_data();
    void directoryThatDoesNotExist();
    void diskFull_data();
    void diskFull();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void failingWrite_data();
    void failingWrite();
    void failingFlush_data();
    void failingFlush();
    void failingFlushAndFailingUndo();
    void historyThatCanNotBeWritten();
    void replacedWhileTheFlushRuns();
    void failingRead_data();
    void failingRead();
    void fileLostAfterTheSave_data();
    void fileLostAfterTheSave();
    void fileChangedByAnotherProgram_data();
    void fileChangedByAnotherProgram();
    void settingsDirectoryReadOnly_data();
    void settingsDirectoryReadOnly();
    void settingsFileOfAnyBytes_data();
    void settingsFileOfAnyBytes();
    void editorIgnoresTheFileSizeSignal();
};

void FaultsTest::readOnlyFileSystem_data() {
    addKindColumn();
    QTest::newRow("players") << RecordKind::Player;
    QTest::newRow("teams") << RecordKind::Team;
}

// Browsing and searching work; saving over a record and appending one are refused.
void FaultsTest::readOnlyFileSystem() {
    QFETCH(RecordKind, kind);
    faults::Mount mount(QStringLiteral("size=1m"));
    if (!mount.error().isEmpty()) {
        QSKIP(qPrintable(mount.error()));
    }
    const QString path = mount.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 3);
    QVERIFY(writeFileBytes(path, before));
    QVERIFY(mount.makeReadOnly());

    EditorHarness e(kind, path);
    QVERIFY(e.screen->isLoaded());
    e.next();
    QCOMPARE(e.shownNumber(), QStringLiteral("1"));
    QCOMPARE(e.edit(e.nameBox())->text(),
             e.players() ? QStringLiteral("First1") : QStringLiteral("Team Long 1"));
    e.searchText(e.players() ? QStringLiteral("last2") : QStringLiteral("t2"));
    QCOMPARE(e.shownNumber(), QStringLiteral("2"));
    QCOMPARE(e.warnings, QStringList());

    e.type(e.nameBox(), QStringLiteral("Changed"));
    e.save();
    QString problem = refusedCleanly(e, before, QStringLiteral("read-only medium"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    e.warnings.clear();
    e.go(3); // the first record the file does not hold
    e.type(e.nameBox(), QStringLiteral("Appended"));
    e.save();
    problem = refusedCleanly(e, before, QStringLiteral("read-only medium"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void FaultsTest::directoryThatDoesNotExist_data() {
    readOnlyFileSystem_data();
}

// Opening an editor on a directory that is not there says so, stays on the main window and
// creates nothing.
void FaultsTest::directoryThatDoesNotExist() {
    QFETCH(RecordKind, kind);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString directory = temporary.path() + QStringLiteral("/not-there/");

    Program program;
    program.state.settingsPath = QFile::encodeName(temporary.filePath("re2vada.ini")).toStdString();
    MainWindow* window = pressStart(program);
    QVERIFY(window);
    window->setDirectory(QFile::encodeName(directory).toStdString());
    action(window, kind == RecordKind::Player ? "Player" : "Team")->trigger();

    QCOMPARE(
        program.messages.texts,
        QStringList{QStringLiteral("%1 was not found in %2").arg(fileNameOf(kind), directory)});
    QCOMPARE(program.shell.mainWindow(), window);
    QVERIFY(visibleWindows<EditorScreen>().isEmpty());
    QVERIFY(!QFileInfo::exists(directory));
    QCOMPARE(openDataFiles(), QStringList());
}

// A save that needs one more block of a file system that has none left. The file's length decides
// what the system does: a record that starts inside a block the file has is written in part (a
// short write) and must be cut back; one that starts on a block boundary fails outright.
void FaultsTest::diskFull_data() {
    addKindColumn();
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("reason");
    const QString shortWrite = QStringLiteral("could be written");
    QTest::newRow("players, appended across a block boundary")
        << RecordKind::Player << "across" << shortWrite;
    QTest::newRow("teams, appended across a block boundary")
        << RecordKind::Team << "across" << shortWrite;
    QTest::newRow("players, appended at a block boundary")
        << RecordKind::Player << "boundary" << systemReason(ENOSPC);
    QTest::newRow("players, partial last record completed")
        << RecordKind::Player << "partial" << shortWrite;
    QTest::newRow("teams, partial last record completed")
        << RecordKind::Team << "partial" << shortWrite;
}

void FaultsTest::diskFull() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, shape);
    QFETCH(QString, reason);
    const qint64 block = ::sysconf(_SC_PAGESIZE); // tmpfs gives out memory pages
    const qint64 width = layoutOf(kind).width;
    const auto startsAt = [&](int records) {
        return recordOffset(kind, std::int64_t(records)) % block;
    };
    const auto crosses = [&](int records) {
        return startsAt(records) != 0 && startsAt(records) + width > block;
    };
    int records = 1;
    while (shape == QLatin1String("boundary") ? startsAt(records) != 0 : !crosses(records)) {
        ++records;
        QVERIFY(records < 2 * block);
    }
    // The partial record fills its file up to the boundary that the save has to cross.
    const int tail = shape == QLatin1String("partial") ? int(block - startsAt(records)) : 0;
    const QByteArray before = sampleFile(kind, records, tail);

    faults::Mount mount(QStringLiteral("size=%1").arg((before.size() / block + 4) * block));
    if (!mount.error().isEmpty()) {
        QSKIP(qPrintable(mount.error()));
    }
    const QString path = mount.filePath(fileNameOf(kind));
    QVERIFY(writeFileBytes(path, before));
    QVERIFY(mount.fill());

    EditorHarness e(kind, path);
    e.go(records);
    QCOMPARE(e.current(), records);
    e.type(e.nameBox(), QStringLiteral("Appended"));
    e.save();
    const QString problem = refusedCleanly(e, before, reason);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // With room again the same save goes through.
    mount.unfill();
    e.warnings.clear();
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
}

// A limit on the size of files: an appended record that starts at the limit fails with EFBIG,
// one that reaches across it is written in part and must be cut back.
void FaultsTest::fileSizeLimit_data() {
    addKindColumn();
    QTest::addColumn<int>("tail"); // bytes of a partial last record
    QTest::addColumn<int>("room"); // bytes the limit leaves beyond the file's end
    QTest::addColumn<QString>("reason");
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const char* name = kind == RecordKind::Player ? "players" : "teams";
        QTest::addRow("%s, appended at the limit", name) << kind << 0 << 0 << systemReason(EFBIG);
        QTest::addRow("%s, appended across the limit", name)
            << kind << 0 << 100 << QStringLiteral("only 100 of");
        QTest::addRow("%s, partial last record completed across the limit", name)
            << kind << 100 << 50 << QStringLiteral("only 150 of");
    }
}

void FaultsTest::fileSizeLimit() {
    QFETCH(RecordKind, kind);
    QFETCH(int, tail);
    QFETCH(int, room);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 3, tail);
    QVERIFY(writeFileBytes(path, before));

    EditorHarness e(kind, path);
    e.go(3);
    e.type(e.nameBox(), QStringLiteral("Appended"));
    {
        faults::FileSizeLimit limit(before.size() + room);
        e.save();
    }
    const QString problem = refusedCleanly(e, before, reason);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    e.warnings.clear();
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
}

void FaultsTest::failingWrite_data() {
    addKindColumn();
    QTest::addColumn<int>("number");
    QTest::newRow("players, over a record") << RecordKind::Player << 1;
    QTest::newRow("players, appended") << RecordKind::Player << 3;
    QTest::newRow("teams, over a record") << RecordKind::Team << 1;
    QTest::newRow("teams, appended") << RecordKind::Team << 3;
}

// The system refuses the write itself.
void FaultsTest::failingWrite() {
    QFETCH(RecordKind, kind);
    QFETCH(int, number);
    if (const QString why = faults::whyNoFailurePoints(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 3);
    QVERIFY(writeFileBytes(path, before));

    EditorHarness e(kind, path);
    e.go(number);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    {
        faults::FailurePoint failing("posix/io/rw/pwrite", EIO);
        QVERIFY(failing.isEnabled());
        e.save();
    }
    const QString problem = refusedCleanly(e, before, systemReason(EIO));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    e.warnings.clear();
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
}

void FaultsTest::failingFlush_data() {
    failingWrite_data();
}

// The write is taken, but flushing it to the disk fails: the save counts as failed, is not tried
// again into a success, and what it wrote is undone.
void FaultsTest::failingFlush() {
    QFETCH(RecordKind, kind);
    QFETCH(int, number);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 3);
    QVERIFY(writeFileBytes(path, before));

    EditorHarness e(kind, path);
    e.go(number);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    const int flushes = faults::flushCalls();
    faults::failNextFlush(EIO);
    e.save();
    // The save's flush, and the flush of the bytes put back.
    QCOMPARE(faults::flushCalls() - flushes, 2);
    const QString problem = refusedCleanly(e, before, systemReason(EIO));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    e.warnings.clear();
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
}

// The flush fails and so does the flush of the bytes put back: the user is told that the record
// may be half written, where, and not that nothing was saved.
void FaultsTest::failingFlushAndFailingUndo() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(RecordKind::Player));
    QVERIFY(writeFileBytes(path, sampleFile(RecordKind::Player, 3)));
    EditorHarness e(RecordKind::Player, path);
    e.go(1);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    faults::failFlushes(EIO, 2);
    e.save();
    QCOMPARE(e.warnings.size(), 1);
    const QString& warning = e.warnings.front();
    QVERIFY2(warning.contains(QStringLiteral("may be half written")) &&
                 warning.contains(QStringLiteral("record 1 (bytes 881 to 1095)")) &&
                 warning.contains(path) && !warning.contains(QStringLiteral("Nothing was saved")),
             qPrintable(warning));
}

// The history's entry is made durable before the data file is touched: when that fails, nothing is
// written and the message names the history file; the next save goes through and is kept.
void FaultsTest::historyThatCanNotBeWritten() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(RecordKind::Player));
    const QByteArray before = sampleFile(RecordKind::Player, 3);
    QVERIFY(writeFileBytes(path, before));
    EditorHarness e(RecordKind::Player, path, true);
    e.go(1);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    faults::failNextFlush(EIO);
    e.save();
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(e.warnings.size(), 1);
    QVERIFY2(e.warnings.front().contains(QStringLiteral("history")) &&
                 e.warnings.front().contains(systemReason(EIO)) &&
                 e.warnings.front().endsWith(QStringLiteral("Nothing was saved.")),
             qPrintable(e.warnings.front()));

    e.warnings.clear();
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
    auto journal = Journal::forDataFile(e.state().dataPath, e.state().history);
    QVERIFY(journal.has_value());
    const auto entries = (*journal)->entries();
    QVERIFY(entries.has_value());
    QVERIFY(!entries->empty());
    QCOMPARE(entries->front().state, EntryState::Complete);
    QCOMPARE(entries->front().records.front().number, 1);
}

// Another program puts a new file at the data path while the save's flush runs: the save went into
// the file that is no longer there, and the user is told so; the new file is untouched.
void FaultsTest::replacedWhileTheFlushRuns() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(RecordKind::Team));
    QVERIFY(writeFileBytes(path, sampleFile(RecordKind::Team, 3)));
    const QByteArray replacement = sampleFile(RecordKind::Team, 5);
    EditorHarness e(RecordKind::Team, path);
    e.go(2);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    faults::duringNextFlush([&] {
        QVERIFY(writeFileBytes(path + QStringLiteral(".new"), replacement));
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()),
                 0);
    });
    e.save();
    QCOMPARE(e.warnings.size(), 1);
    QVERIFY2(e.warnings.front().contains(QStringLiteral("replaced")) &&
                 e.warnings.front().contains(QStringLiteral("is not in")),
             qPrintable(e.warnings.front()));
    QCOMPARE(fileBytes(path), replacement);
}

void FaultsTest::failingRead_data() {
    addKindColumn();
    QTest::addColumn<QString>("move");
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const char* name = kind == RecordKind::Player ? "players" : "teams";
        for (const char* move : {"Next", "Previous", "Reset"}) {
            QTest::addRow("%s, %s", name, move) << kind << QString::fromLatin1(move);
        }
    }
    // The player search's first read is the scanner's (the team search shows its team first).
    QTest::addRow("players, text search") << RecordKind::Player << QStringLiteral("text search");
}

// A move or search whose read fails leaves the screen as it was, record number included: the save
// that follows writes the record the screen shows, not the one the move was going to.
void FaultsTest::failingRead() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, move);
    if (const QString why = faults::whyNoFailurePoints(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 4);
    QVERIFY(writeFileBytes(path, before));

    EditorHarness e(kind, path);
    e.go(2);
    {
        faults::FailurePoint failing("posix/io/rw/pread", EIO, true);
        QVERIFY(failing.isEnabled());
        if (move == QLatin1String("Next")) {
            e.next();
        } else if (move == QLatin1String("Previous")) {
            e.previous();
        } else if (move == QLatin1String("text search")) {
            e.searchText(QStringLiteral("zzz"));
        } else {
            e.click("reset");
        }
    }
    QCOMPARE(e.warnings.size(), 1);
    QVERIFY2(e.warnings[0].contains(e.path) && e.warnings[0].contains(systemReason(EIO)),
             qPrintable(e.warnings[0]));
    QCOMPARE(e.shownNumber(), QStringLiteral("2"));
    QCOMPARE(e.current(), 2);

    e.warnings.clear();
    e.type(e.nameBox(), QStringLiteral("Changed"));
    e.save();
    const QString saved = savedCleanly(e, before);
    QVERIFY2(saved.isEmpty(), qPrintable(saved));
}

void FaultsTest::fileLostAfterTheSave_data() {
    readOnlyFileSystem_data();
}

// The save is written, but the data file can not be opened again afterwards: the editor says so,
// closes and asks for the main window.
void FaultsTest::fileLostAfterTheSave() {
    QFETCH(RecordKind, kind);
    if (const QString why = faults::whyNoFailurePoints(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(fileNameOf(kind));
    const QByteArray before = sampleFile(kind, 3);
    QVERIFY(writeFileBytes(path, before));

    EditorHarness e(kind, path);
    QSignalSpy exited(e.screen.data(), &EditorScreen::exited);
    e.go(1);
    e.type(e.nameBox(), QStringLiteral("Changed"));
    {
        faults::FailurePoint failing("posix/io/oc/open", EACCES);
        QVERIFY(failing.isEnabled());
        e.save();
    }
    QCOMPARE(e.warnings.size(), 1);
    QVERIFY2(e.warnings[0].startsWith(QStringLiteral("The record was saved, but ")) &&
                 e.warnings[0].contains(e.path) && e.warnings[0].contains(systemReason(EACCES)),
             qPrintable(e.warnings[0]));
    QCOMPARE(exited.count(), 1);
    QVERIFY(!e.screen->isVisible());
    QCOMPARE(openDataFiles(), QStringList());
    const QByteArray after = fileBytes(path);
    QCOMPARE(changesOutsideRecord(before, after, kind, 1), QString());
    const qint64 start = recordOffset(kind, 1);
    const int width = layoutOf(kind).width;
    const QString differs = recordDiffersFromScreen(e.screen, e.fields(), after.mid(start, width),
                                                    before.mid(start, width));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

// Another program changes the data file while the editor shows record 2 of 4, before the save.
void FaultsTest::fileChangedByAnotherProgram_data() {
    addKindColumn();
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // empty: the save goes through
    const struct {
        const char* change;
        const char* reason;
    } rows[] = {
        {"deleted", "removed or renamed"},
        {"renamed away", "removed or renamed"},
        {"directory removed", "removed or renamed"},
        {"replaced by another file", "replaced"},
        {"truncated before the record", "gap"},
        {"emptied", "gap"},
        // The record's start is still in the file: the save completes the record.
        {"truncated inside the record", ""},
        {"truncated at the record's start", ""},
    };
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        for (const auto& row : rows) {
            QTest::addRow("%s, %s", kind == RecordKind::Player ? "players" : "teams", row.change)
                << kind << QString::fromLatin1(row.change) << QString::fromLatin1(row.reason);
        }
    }
}

void FaultsTest::fileChangedByAnotherProgram() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString directory = temporary.filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(directory));
    const QString path = directory + QLatin1Char('/') + fileNameOf(kind);
    const QByteArray original = sampleFile(kind, 4);
    QVERIFY(writeFileBytes(path, original));

    EditorHarness e(kind, path);
    e.go(2);
    e.type(e.nameBox(), QStringLiteral("Changed"));

    const QByteArray localPath = QFile::encodeName(path);
    const qint64 start = recordOffset(kind, 2);
    const QByteArray replacement = sampleFile(kind, 6);
    if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("renamed away")) {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    } else if (change == QLatin1String("directory removed")) {
        QVERIFY(QDir(directory).removeRecursively());
    } else if (change == QLatin1String("replaced by another file")) {
        QVERIFY(writeFileBytes(path + QStringLiteral(".new"), replacement));
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             localPath.constData()),
                 0);
    } else {
        const qint64 length = change == QLatin1String("truncated before the record")   ? start - 10
                              : change == QLatin1String("emptied")                     ? 0
                              : change == QLatin1String("truncated inside the record") ? start + 100
                                                                                       : start;
        QCOMPARE(::truncate(localPath.constData(), off_t(length)), 0);
    }
    const QByteArray changed = fileBytes(path);
    const bool fileThere = QFileInfo::exists(path);

    if (reason.isEmpty()) {
        // The stored record is no longer what the screen was filled from: the save asks, and
        // goes ahead once the user says yes.
        messages::setAnswer(true);
        e.save();
        messages::setAnswer(false);
        QCOMPARE(e.warnings.size(), 1);
        QVERIFY2(
            e.warnings.front().startsWith(QStringLiteral("Another program has changed record 2")),
            qPrintable(e.warnings.front()));
        e.warnings.clear();
        const QString saved = savedCleanly(e, changed);
        QVERIFY2(saved.isEmpty(), qPrintable(saved));
        QCOMPARE(fileBytes(path).size(), start + layoutOf(kind).width);
    } else {
        e.save();
        const QString problem = refusedCleanly(e, changed, reason, fileThere);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (change == QLatin1String("renamed away")) {
            QCOMPARE(fileBytes(path + QStringLiteral(".old")), original);
        }
    }
    // The screen goes on: it reopens the data path, or says why it can not.
    e.warnings.clear();
    e.click("reset");
    QCOMPARE(e.warnings.size(), fileThere ? 0 : 1);
    QCOMPARE(QFileInfo::exists(path), fileThere);
}

void FaultsTest::settingsDirectoryReadOnly_data() {
    QTest::addColumn<bool>("stored"); // whether a settings file is there
    QTest::newRow("no settings file yet") << false;
    QTest::newRow("a settings file with the directory") << true;
}

// The settings file can be neither created nor written: the main window and the editor say so
// and go on with the path box's directory.
void FaultsTest::settingsDirectoryReadOnly() {
    QFETCH(bool, stored);
    faults::Mount mount(QStringLiteral("size=64k"));
    if (!mount.error().isEmpty()) {
        QSKIP(qPrintable(mount.error()));
    }
    QTemporaryDir game;
    QVERIFY(game.isValid());
    const QByteArray directory = QFile::encodeName(game.path() + QLatin1Char('/'));
    QVERIFY(writeFileBytes(game.filePath("players.db1"), sampleFile(RecordKind::Player, 2)));
    const QString settings = mount.filePath(QStringLiteral("re2vada.ini"));
    const QByteArray content = stored ? settingsRecord(directory) : QByteArray();
    if (stored) {
        QVERIFY(writeFileBytes(settings, content));
    }
    QVERIFY(mount.makeReadOnly());

    Program program;
    program.state.settingsPath = QFile::encodeName(settings).toStdString();
    MainWindow* window = pressStart(program);
    QVERIFY(window);
    if (stored) {
        QCOMPARE(program.messages.texts, QStringList());
        QCOMPARE(pathBox(window), QFile::decodeName(directory));
    } else {
        QCOMPARE(program.messages.texts.size(), 1);
        QVERIFY2(program.messages.texts[0].contains(settings + QStringLiteral(": ") +
                                                    systemReason(EROFS)),
                 qPrintable(program.messages.texts[0]));
        QCOMPARE(pathBox(window), QString());
        window->setDirectory(directory.toStdString());
        program.messages.texts.clear();
    }

    action(window, "Player")->trigger();
    QCOMPARE(program.messages.texts.size(), 1);
    const QString& warning = program.messages.texts[0];
    QVERIFY2(warning.contains(settings) && (warning.contains(systemReason(EROFS)) ||
                                            warning.contains(QStringLiteral("read-only medium"))),
             qPrintable(warning));
    QCOMPARE(visibleWindows<EditorScreen>().size(), 1);
    QCOMPARE(openDataFiles(), QStringList{canonical((directory + "players.db1").toStdString())});
    QCOMPARE(QFileInfo::exists(settings), stored);
    QCOMPARE(fileBytes(settings), content);
    for (EditorScreen* editor : visibleWindows<EditorScreen>()) {
        editor->close();
    }
}

void FaultsTest::settingsFileOfAnyBytes_data() {
    QTest::addColumn<QByteArray>("content");
    const auto noNul = [](quint32 seed, int size) {
        QRandomGenerator random(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes) {
            byte = char(random.bounded(1, 256));
        }
        return bytes;
    };
    for (const quint32 seed : {1u, 2u, 3u}) {
        QTest::addRow("random bytes, seed %u", seed) << noNul(seed, 50);
    }
    QTest::newRow("all 0xFF") << QByteArray(50, char(0xFF));
    QByteArray ascending(50, Qt::Uninitialized);
    for (int i = 0; i < 50; ++i) {
        ascending[i] = char(1 + i);
    }
    QTest::newRow("bytes 1 to 50, control characters") << ascending;
    QTest::newRow("60 bytes: the last 10 are no part of it") << noNul(4, 60);
}

// The main window shows whatever the 50 bytes hold, and opening an editor writes them back as
// they were; no data file is created on the way.
void FaultsTest::settingsFileOfAnyBytes() {
    QFETCH(QByteArray, content);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString settings = temporary.filePath(QStringLiteral("re2vada.ini"));
    QVERIFY(writeFileBytes(settings, content));
    const QByteArray directory = content.left(50);

    Program program;
    program.state.settingsPath = QFile::encodeName(settings).toStdString();
    MainWindow* window = pressStart(program);
    QVERIFY(window);
    QCOMPARE(program.messages.texts, QStringList());
    QCOMPARE(pathBox(window), QFile::decodeName(directory));

    action(window, "Team")->trigger();
    QCOMPARE(fileBytes(settings), content);
    QCOMPARE(QByteArray::fromStdString(program.state.dataPath), directory + "tmdata.db1");
    // The file name is joined to whatever the bytes end in (the last of them after a '/').
    QCOMPARE(program.messages.texts.size(), 1);
    QVERIFY2(program.messages.texts[0].contains(QStringLiteral("tmdata.db1 was not found in ")),
             qPrintable(program.messages.texts[0]));
    QVERIFY(::access(program.state.dataPath.c_str(), F_OK) != 0);
    QCOMPARE(program.shell.mainWindow(), window);
}

// A save that runs into a file-size limit must live to cut back what it wrote: the editor ignores
// SIGXFSZ, which would otherwise end it in the middle of the save.
void FaultsTest::editorIgnoresTheFileSizeSignal() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath("run"));
    QProcess editor;
    editor.setProcessEnvironment(environment);
    // This test program ignores the signal itself; the editor must not inherit that.
    editor.setChildProcessModifier([] { std::signal(SIGXFSZ, SIG_DFL); });
    editor.start(QStringLiteral(VELMARO_EDITOR_PROGRAM), {});
    QVERIFY2(editor.waitForStarted(), qPrintable(editor.errorString()));
    auto stop = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });

    QTRY_VERIFY_WITH_TIMEOUT(
        ignoresSignal(editor.processId(), SIGXFSZ) || editor.state() != QProcess::Running, 20000);
    QCOMPARE(editor.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(editor.processId()), SIGXFSZ), 0);
    QTest::qWait(300);
    QCOMPARE(editor.state(), QProcess::Running);
}

int main(int argc, char** argv) {
    velmaro::faults::prepareProcess(argv);
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    FaultsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
