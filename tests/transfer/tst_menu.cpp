// File, Export and Import of the main window: what they write is what velmaro-cli writes, an
// import is one undoable change of the history, a refused or cancelled import writes nothing.
//
// The file dialog is replaced by a chooser that gives the test's file, and the half second before
// the progress dialog shows is shortened (or lengthened) through the progress delay, so that no
// dialog waits for a user and no test waits for the clock.

#include "app/appstate.h"
#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "records/journal.h"
#include "records/recordfile.h"
#include "shell/mainwindow.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/messagecatcher.h"
#include "transfer/filetransfer.h"
#include "ui/task.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

using namespace velmaro;
using namespace velmaro::testing;

Q_DECLARE_METATYPE(velmaro::RecordKind)
Q_DECLARE_METATYPE(velmaro::exchange::Format)

namespace {

constexpr int kNever = 3600 * 1000;
// More records than one block of about 1 MiB, so that an export reports its progress.
constexpr int kSeveralBlocks = 3 * ((1 << 20) / 215) + 100;

class StringOutput : public exchange::Output {
public:
    Status write(std::string_view text) override {
        text_.append(text.data(), qsizetype(text.size()));
        return Status::success();
    }
    QByteArray text_;
};

// What velmaro-cli export writes for the data file at `path`.
QByteArray libraryExport(const QString& path, RecordKind kind,
                         const exchange::ExportOptions& options) {
    RecordFile file;
    if (!file.openRecordFile(path.toStdString(), OpenMode::ExistingOnly)) {
        return {};
    }
    StringOutput out;
    const Result<exchange::ExportOutcome> done = exchange::exportRecords(file, kind, options, out);
    (void)file.closeAllFiles();
    return done ? out.text_ : QByteArray();
}

// The refusals velmaro-cli import finds in the CSV at `csvPath`, as it words them.
QStringList libraryRefusals(const QString& dataPath, RecordKind kind, const QString& csvPath) {
    RecordFile file;
    QStringList lines;
    std::FILE* stream = std::fopen(csvPath.toStdString().c_str(), "rb");
    if (!stream || !file.openRecordFile(dataPath.toStdString(), OpenMode::ExistingOnly)) {
        return lines;
    }
    exchange::CsvReader csv(stream, "import.csv");
    const Result<exchange::ImportPlan> plan = exchange::planImport(file, kind, csv);
    for (const exchange::CellRefusal& refusal : plan->refusals) {
        lines << QString::fromStdString(refusal.message("import.csv"));
    }
    std::fclose(stream);
    return lines;
}

std::vector<HistoryEntry> history(const QString& dataPath, const AppState& state) {
    auto journal = Journal::forDataFile(dataPath.toStdString(), state.history);
    if (!journal) {
        return {};
    }
    auto entries = (*journal)->entries();
    return entries ? *entries : std::vector<HistoryEntry>();
}

// A program at its main window over a directory with both data files.
struct Fixture {
    explicit Fixture(int players = 6, int teams = 4) {
        playersPath = dir.filePath(QStringLiteral("players.db1"));
        teamsPath = dir.filePath(QStringLiteral("tmdata.db1"));
        writeFileBytes(playersPath, dataFile(samplePlayers(players)));
        writeFileBytes(teamsPath, dataFile(sampleTeams(teams)));
        window = shell.showMainWindow();
        window->setDirectory(QFile::encodeName(dir.path() + QLatin1Char('/')).toStdString());
        window->transfer().setProgressDelay(kNever);
        window->transfer().setFileChooser([this](QWidget*, TransferDirection, RecordKind) {
            return std::optional<TransferFile>(chosen);
        });
    }
    ~Fixture() {
        if (window) {
            window->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString dataPath(RecordKind kind) const {
        return kind == RecordKind::Player ? playersPath : teamsPath;
    }
    void trigger(const char* direction, RecordKind kind) {
        const QString name =
            QLatin1String(direction) +
            (kind == RecordKind::Player ? QStringLiteral("players") : QStringLiteral("teams"));
        QAction* action = window->findChild<QAction*>(name);
        QVERIFY2(action, qPrintable(name));
        action->trigger();
        // The command's work runs on a thread of its own; it has told its outcome once done.
        QTRY_VERIFY_WITH_TIMEOUT(ui::Task::running() == 0, 60000);
    }
    // Presses Cancel of the progress dialog as soon as it shows, with a label that begins with
    // `label` (any label when empty).
    void cancelProgress(const QString& label = {}) {
        auto* poll = new QTimer(window);
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, window, [this, poll, label] {
            auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("transferprogress"));
            if (dialog && dialog->isVisible() && dialog->labelText().startsWith(label)) {
                progressShown = true;
                progressWindowModal = dialog->windowModality() == Qt::WindowModal;
                poll->stop();
                poll->deleteLater();
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            }
        });
        poll->start();
    }

    MessageCatcher messages;
    QStringList& texts = messages.texts;
    QTemporaryDir dir;
    QString playersPath;
    QString teamsPath;
    AppState state;
    Shell shell{state};
    QPointer<MainWindow> window;
    TransferFile chosen;
    bool progressShown = false;
    bool progressWindowModal = false;
};

} // namespace

class TransferMenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fileMenuKeepsItsItems();
    void exportWritesWhatTheCommandLineWrites_data();
    void exportWritesWhatTheCommandLineWrites();
    void importOfOneCellWritesThatRecordAsOneChange_data();
    void importOfOneCellWritesThatRecordAsOneChange();
    void refusedImportWritesNothingAndListsEveryRefusal();
    void spreadsheetFilesAreReadAsTheyWereSaved();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void noFileIsLeftOpen();
};

// Set Path and Exit keep their captions and shortcuts; Export and Import come between them, each
// with players and teams, and no two items of a menu share an access key.
void TransferMenuTest::fileMenuKeepsItsItems() {
    Fixture f;
    auto* file = f.window->findChild<QMenu*>(QStringLiteral("File"));
    QVERIFY(file);
    QStringList captions;
    for (QAction* action : file->actions()) {
        if (!action->isSeparator()) {
            captions << action->text();
        }
    }
    QCOMPARE(captions, (QStringList{"&Set Path", "&Export", "&Import", "E&xit"}));
    QCOMPARE(f.window->findChild<QAction*>(QStringLiteral("path"))->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(f.window->findChild<QAction*>(QStringLiteral("exit"))->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+X")));
    for (const char* name : {"exportmenu", "importmenu"}) {
        auto* menu = f.window->findChild<QMenu*>(QLatin1String(name));
        QVERIFY2(menu, name);
        QStringList items;
        for (QAction* action : menu->actions()) {
            items << action->text();
        }
        QCOMPARE(items, (QStringList{"&Players...", "&Teams..."}));
    }
}

void TransferMenuTest::exportWritesWhatTheCommandLineWrites_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<exchange::Format>("format");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<QString>("summary");
    QTest::newRow("players, CSV") << RecordKind::Player << exchange::Format::Csv << false
                                  << "6 players exported to ";
    QTest::newRow("players, CSV for Excel")
        << RecordKind::Player << exchange::Format::Csv << true << "6 players exported to ";
    QTest::newRow("players, JSON")
        << RecordKind::Player << exchange::Format::Json << false << "6 players exported to ";
    QTest::newRow("teams, CSV") << RecordKind::Team << exchange::Format::Csv << false
                                << "4 teams exported to ";
    QTest::newRow("teams, JSON") << RecordKind::Team << exchange::Format::Json << false
                                 << "4 teams exported to ";
}

void TransferMenuTest::exportWritesWhatTheCommandLineWrites() {
    QFETCH(RecordKind, kind);
    QFETCH(exchange::Format, format);
    QFETCH(bool, bom);
    QFETCH(QString, summary);
    Fixture f;
    const QByteArray before = fileBytes(f.dataPath(kind));
    f.chosen = {f.dir.filePath(QStringLiteral("out.txt")), format, bom};
    f.trigger("export", kind);

    exchange::ExportOptions options;
    options.format = format;
    options.byteOrderMark = bom;
    options.keepText = bom;
    options.separator = bom ? platform::listSeparator() : ',';
    const QByteArray expected = libraryExport(f.dataPath(kind), kind, options);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(fileBytes(f.chosen.path), expected);
    QCOMPARE(fileBytes(f.dataPath(kind)), before);
    QCOMPARE(f.texts.size(), 1);
    QVERIFY2(f.texts[0].startsWith(summary), qPrintable(f.texts[0]));
    // Only the exported file is new beside the data files.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files).size(), 3);
}

void TransferMenuTest::importOfOneCellWritesThatRecordAsOneChange_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("record"); // what record `number` holds afterwards

    PlayerRecord player = samplePlayer(2);
    player.caps = 77;
    QTest::newRow("players, caps")
        << RecordKind::Player << QByteArray("record,caps\r\n2,77\r\n") << 2 << recordBytes(player);
    PlayerRecord renamed = samplePlayer(4);
    setText(renamed.firstname, "Zo\xEB");
    QTest::newRow("players, a name beyond ASCII, every column")
        << RecordKind::Player
        << QByteArray("record,firstname,lastname\n3,First3,Last3\n4,Zo\xC3\xAB,Last4\n") << 4
        << recordBytes(renamed);
    TeamRecord team = sampleTeam(1);
    team.cash = *splitFourBytes(98765);
    QTest::newRow("teams, cash") << RecordKind::Team << QByteArray("record,cash\r\n1,98765\r\n")
                                 << 1 << recordBytes(team);
}

void TransferMenuTest::importOfOneCellWritesThatRecordAsOneChange() {
    QFETCH(RecordKind, kind);
    QFETCH(QByteArray, csv);
    QFETCH(int, number);
    QFETCH(QByteArray, record);
    Fixture f;
    const QString path = f.dataPath(kind);
    const QByteArray before = fileBytes(path);
    f.chosen.path = f.dir.filePath(QStringLiteral("import.csv"));
    QVERIFY(writeFileBytes(f.chosen.path, csv));
    f.trigger("import", kind);

    QByteArray expected = before;
    const qint64 width = kind == RecordKind::Player ? PlayerRecord::width : TeamRecord::width;
    expected.replace(qsizetype(headerBytes(kind) + width * number), qsizetype(width), record);
    QCOMPARE(fileBytes(path), expected);
    QCOMPARE(f.texts.size(), 1);
    QVERIFY2(f.texts[0].startsWith(QStringLiteral("1 record changed.\n")), qPrintable(f.texts[0]));

    const std::vector<HistoryEntry> entries = history(path, f.state);
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].action, std::string("Import"));
    QCOMPARE(entries[0].state, EntryState::Complete);
    QCOMPARE(entries[0].records.size(), std::size_t(1));
    QCOMPARE(entries[0].records[0].number, number);

    // The import is undone as one change.
    RecordFile file;
    QVERIFY(file.openRecordFile(path.toStdString(), OpenMode::ExistingOnly));
    QVERIFY(undo(file, kind, entries[0].id, false, nullptr, f.state.history));
    QCOMPARE(fileBytes(path), before);
}

// A cell that can not be stored, a column that is no field and a record that would leave a gap:
// every problem is listed, and neither the good rows nor the history are written. The summary
// counts the problems (two of them in one row here), not the rows.
void TransferMenuTest::refusedImportWritesNothingAndListsEveryRefusal() {
    Fixture f;
    const QByteArray before = fileBytes(f.playersPath);
    f.chosen.path = f.dir.filePath(QStringLiteral("import.csv"));
    QVERIFY(writeFileBytes(f.chosen.path, "record,caps,Ability\r\n"
                                          "0,256,300\r\n"
                                          "1,40,abc\r\n"
                                          "2,41,150\r\n"
                                          "9,1,1\r\n"));
    const QStringList refusals = libraryRefusals(f.playersPath, RecordKind::Player, f.chosen.path);
    QCOMPARE(refusals.size(), 4);
    f.trigger("import", RecordKind::Player);

    QCOMPARE(fileBytes(f.playersPath), before);
    QVERIFY(history(f.playersPath, f.state).empty());
    QCOMPARE(f.texts.size(), 1);
    const QString& text = f.texts[0];
    QVERIFY2(text.startsWith(QStringLiteral("4 problems found; 0 records changed.")),
             qPrintable(text));
    for (const QString& refusal : refusals) {
        QVERIFY2(text.contains(QLatin1Char('\n') + refusal), qPrintable(text));
    }
}

// What Excel writes on a German system (Windows-1252, semicolons) is read as it is and the
// summary says how; cells that another program misread as Windows-1252 are refused unless the
// user, asked, takes them as they are; a misread file among other problems is only refused.
void TransferMenuTest::spreadsheetFilesAreReadAsTheyWereSaved() {
    Fixture f;
    const QByteArray before = fileBytes(f.playersPath);
    f.chosen.path = f.dir.filePath(QStringLiteral("import.csv"));
    QVERIFY(writeFileBytes(f.chosen.path, "record;lastname;caps\r\n1;Sekul\xE1s;1\r\n"));
    f.trigger("import", RecordKind::Player);
    QCOMPARE(f.texts.size(), 1);
    QVERIFY2(f.texts[0].startsWith(QStringLiteral("1 record changed.")), qPrintable(f.texts[0]));
    QVERIFY2(f.texts[0].endsWith(QStringLiteral("Read as Windows-1252 (it is not UTF-8), cells "
                                                "separated by \";\" (from its header row).")),
             qPrintable(f.texts[0]));
    std::vector<PlayerRecord> players = samplePlayers(6);
    setText(players[1].lastname, "Sekul\xE1s");
    QCOMPARE(fileBytes(f.playersPath), dataFile(players));

    // "Sekulás" misread and saved again as UTF-8: asked, No writes nothing, Yes writes it.
    QVERIFY(writeFileBytes(f.playersPath, before));
    QVERIFY(writeFileBytes(f.chosen.path, "record,lastname\r\n1,Sekul\xC3\x83\xC2\xA1s\r\n"));
    for (const bool yes : {false, true}) {
        f.texts.clear();
        messages::setAnswer(yes);
        f.trigger("import", RecordKind::Player);
        QVERIFY(!f.texts.isEmpty());
        QVERIFY2(f.texts[0].startsWith(QStringLiteral("1 cell of import.csv looks like UTF-8 text "
                                                      "that another program read as "
                                                      "Windows-1252")),
                 qPrintable(f.texts[0]));
        QVERIFY2(f.texts[0].contains(QStringLiteral("\"SekulÃ¡s\" for \"Sekulás\"")),
                 qPrintable(f.texts[0]));
        setText(players[1].lastname, "Sekul\xC3\xA1s");
        QCOMPARE(fileBytes(f.playersPath), yes ? dataFile(players) : before);
    }
    messages::setAnswer(false);

    // Beside another problem: refused, with the hint.
    QVERIFY(writeFileBytes(f.playersPath, before));
    QVERIFY(
        writeFileBytes(f.chosen.path, "record,lastname,caps\r\n1,Sekul\xC3\x83\xC2\xA1s,256\r\n"));
    f.texts.clear();
    f.trigger("import", RecordKind::Player);
    QCOMPARE(f.texts.size(), 1);
    QVERIFY2(f.texts[0].startsWith(QStringLiteral("2 problems found; 0 records changed.")),
             qPrintable(f.texts[0]));
    QVERIFY2(f.texts[0].contains(QStringLiteral("save it as \"CSV UTF-8\"")),
             qPrintable(f.texts[0]));
    QCOMPARE(fileBytes(f.playersPath), before);
}

// A cancel while the progress shows writes nothing: neither the records of an import (nor its
// history; an import cancelled while it writes is put back whole) nor the file of an export,
// whose older content stays. The same commands run to their end without a cancel.
void TransferMenuTest::cancelWritesNothing_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("phase"); // the label of the progress that is cancelled
    QTest::newRow("import, cancelled") << "import" << true << "";
    QTest::newRow("import, cancelled while writing") << "import" << true << "Written";
    QTest::newRow("import, not cancelled") << "import" << false << "";
    QTest::newRow("export, cancelled") << "export" << true << "";
    QTest::newRow("export, not cancelled") << "export" << false << "";
}

void TransferMenuTest::cancelWritesNothing() {
    QFETCH(QString, direction);
    QFETCH(bool, cancel);
    QFETCH(QString, phase);
    Fixture f(kSeveralBlocks);
    const QByteArray before = fileBytes(f.playersPath);
    const bool import = direction == QLatin1String("import");
    f.chosen.path = f.dir.filePath(QStringLiteral("big.csv"));
    QByteArray changedFile;
    if (import) {
        // Every player's caps changed: a CSV of several MiB.
        std::vector<PlayerRecord> players = samplePlayers(kSeveralBlocks);
        for (PlayerRecord& p : players) {
            p.caps = std::uint8_t(p.caps + 1);
        }
        changedFile = dataFile(players);
        QTemporaryDir other;
        QVERIFY(writeFileBytes(other.filePath(QStringLiteral("players.db1")), changedFile));
        const QByteArray csv =
            libraryExport(other.filePath(QStringLiteral("players.db1")), RecordKind::Player, {});
        QVERIFY(csv.size() > 2 * (1 << 20));
        QVERIFY(writeFileBytes(f.chosen.path, csv));
    } else {
        QVERIFY(writeFileBytes(f.chosen.path, "older"));
    }
    f.window->transfer().setProgressDelay(cancel ? 0 : kNever);
    f.cancelProgress(phase);
    f.trigger(qPrintable(direction), RecordKind::Player);
    QCoreApplication::processEvents();

    QCOMPARE(f.progressShown, cancel);
    if (cancel) {
        QVERIFY(f.progressWindowModal);
    }
    QCOMPARE(f.texts.size(), 1);
    QCOMPARE(f.texts[0].contains(QStringLiteral("cancelled")), cancel);
    if (import) {
        QCOMPARE(fileBytes(f.playersPath), cancel ? before : changedFile);
        // A write cancelled while the history keeps it leaves no entry; one cancelled while the
        // data file is written is put back whole, and its entry says it was not made.
        const auto entries = history(f.playersPath, f.state);
        if (cancel && !phase.isEmpty()) {
            QVERIFY(entries.size() <= 1);
        } else {
            QCOMPARE(entries.size(), std::size_t(cancel ? 0 : 1));
        }
        if (!entries.empty()) {
            QCOMPARE(entries.front().state, cancel ? EntryState::RolledBack : EntryState::Complete);
        }
    } else {
        QCOMPARE(fileBytes(f.playersPath), before);
        QCOMPARE(fileBytes(f.chosen.path) == "older", cancel);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files).size(), 3);
    }
}

// The main window has no data file open, before and after each command, whatever its outcome;
// a missing data file is reported, not created.
void TransferMenuTest::noFileIsLeftOpen() {
    Fixture f;
    f.chosen.path = f.dir.filePath(QStringLiteral("import.csv"));
    QVERIFY(writeFileBytes(f.chosen.path, "record,caps\r\n0,999\r\n"));
    f.trigger("import", RecordKind::Player);
    QCOMPARE(openDataFiles(), QStringList());
    f.trigger("export", RecordKind::Team);
    QCOMPARE(openDataFiles(), QStringList());
    QVERIFY(QFile::remove(f.teamsPath));
    f.texts.clear();
    f.trigger("export", RecordKind::Team);
    QCOMPARE(openDataFiles(), QStringList());
    QCOMPARE(f.texts, QStringList{QStringLiteral("tmdata.db1 was not found in %1")
                                      .arg(QDir::toNativeSeparators(f.dir.path() + '/'))});
    QVERIFY(!QFileInfo::exists(f.teamsPath));
}

QTEST_MAIN(TransferMenuTest)
#include "tst_menu.moc"
