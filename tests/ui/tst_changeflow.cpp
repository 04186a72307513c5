// The change flow every window goes through, without a window: the questions answered by a
// script, the file's bytes and the history checked after each outcome.

#include "records/datafile.h"
#include "records/records.h"
#include "support/fixtures.h"
#include "ui/changeflow.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// Answers the questions in turn (No once the answers run out) and keeps every text.
class Script : public ui::Dialogue {
public:
    std::deque<bool> answers;
    QStringList questions;
    QStringList warnings;
    QStringList told;

    bool ask(QWidget*, const QString& question) override {
        questions << question;
        if (answers.empty()) {
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void warn(QWidget*, const QString& text) override { warnings << text; }
    void tell(QWidget*, const QString& text) override { told << text; }
};

std::vector<std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A players file of three records, its history in a directory of its own, open as a window
// opens it.
struct Open {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DataFile> data;
    Script script;

    Open() {
        path = dir.filePath(QStringLiteral("players.db1"));
        writeFileBytes(path, dataFile(samplePlayers(3)));
        DataFile::Options options;
        options.history.directory = dir.filePath(QStringLiteral("history")).toStdString();
        data = std::move(DataFile::open(path.toStdString(), RecordKind::Player, options).value());
    }
    QByteArray record(int n) const { return recordAt<PlayerRecord>(fileBytes(path), n); }
    // Record `n` as another program writes it: its last name changed.
    void otherProgramWrites(int n, const char* lastName) {
        PlayerRecord changed = samplePlayers(3)[std::size_t(n)];
        setText(changed.lastname, lastName);
        QByteArray file = fileBytes(path);
        file.replace(qsizetype(headerBytes(RecordKind::Player) + PlayerRecord::width * n),
                     qsizetype(PlayerRecord::width), recordBytes(changed));
        writeFileBytes(path, file);
    }
    // A change of record `n` giving it the first name `firstName`, expecting what it was read as.
    Change rename(int n, const char* firstName) {
        PlayerRecord changed = samplePlayers(3)[std::size_t(n)];
        const QByteArray shown = recordBytes(changed);
        setText(changed.firstname, firstName);
        Change change{.kind = RecordKind::Player,
                      .writes = {},
                      .source = nullptr,
                      .action = "Save",
                      .cutTo = std::nullopt};
        change.writes.push_back({n, bytesOf(recordBytes(changed)), bytesOf(shown)});
        return change;
    }
    std::vector<HistoryEntry> entries() const { return *(*data->history())->entries(); }
};

} // namespace

class ChangeFlowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void failureIsOneSentence_data();
    void failureIsOneSentence();
    void conflictIsAskedNamingTheField_data();
    void conflictIsAskedNamingTheField();
    void plannedChangeIsNotAskedAbout();
    void undoAsksAgainWhenChangedSince_data();
    void undoAsksAgainWhenChangedSince();
};

void ChangeFlowTest::failureIsOneSentence_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("told");
    QTest::newRow("without its stop") << int(FailureKind::Io) << "Could not write x: disk full"
                                      << "Could not write x: disk full. Nothing was saved.";
    QTest::newRow("with a stop already")
        << int(FailureKind::Conflict) << "Another program has changed x (record 2)."
        << "Another program has changed x (record 2). Nothing was saved.";
    QTest::newRow("half written says where, not that nothing was saved")
        << int(FailureKind::HalfWritten) << "Record 1 of x may be half written"
        << "Record 1 of x may be half written.";
    QTest::newRow("cancelled") << int(FailureKind::Cancelled) << "The change of x was cancelled"
                               << "The change of x was cancelled. Nothing was saved.";
}

void ChangeFlowTest::failureIsOneSentence() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, told);
    QCOMPARE(ui::failureText(Status::failure(FailureKind(kind), message.toStdString())), told);
}

// Another program changed record 1 since it was read: the question names the field that differs;
// No writes nothing and says so, Yes writes the change over it. Either way, one question.
void ChangeFlowTest::conflictIsAskedNamingTheField_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void ChangeFlowTest::conflictIsAskedNamingTheField() {
    QFETCH(bool, yes);
    Open f;
    f.otherProgramWrites(1, "Outsider");
    const QByteArray theirs = f.record(1);
    f.script.answers = {yes};
    ui::CommitOptions options;
    options.dialogue = &f.script;
    const ui::Outcome outcome = ui::commit(nullptr, *f.data, f.rename(1, "Ann"), options);

    QCOMPARE(f.script.questions.size(), 1);
    QVERIFY2(f.script.questions.front().contains(QStringLiteral("record 1")) &&
                 f.script.questions.front().contains(QStringLiteral("is now \"Outsider\"")),
             qPrintable(f.script.questions.front()));
    QCOMPARE(f.script.warnings, QStringList());
    if (!yes) {
        QCOMPARE(outcome, ui::Outcome::Declined);
        QCOMPARE(f.script.told, QStringList{QStringLiteral("Nothing was saved.")});
        QCOMPARE(f.record(1), theirs);
        QVERIFY(f.entries().empty());
        return;
    }
    QCOMPARE(outcome, ui::Outcome::Written);
    QCOMPARE(f.script.told, QStringList());
    PlayerRecord expected = samplePlayers(3)[1];
    setText(expected.firstname, "Ann");
    QCOMPARE(f.record(1), recordBytes(expected));
    QCOMPARE(f.entries().size(), std::size_t(1));
    QCOMPARE(f.data->lastChangeId(), f.entries().front().id);
}

// A change of many records that the user saw planned is written only as planned: a record changed
// since fails it with one warning, and nothing is asked or written.
void ChangeFlowTest::plannedChangeIsNotAskedAbout() {
    Open f;
    f.otherProgramWrites(2, "Outsider");
    const QByteArray before = fileBytes(f.path);
    Change change = f.rename(0, "Ann");
    change.writes.push_back(f.rename(2, "Bea").writes.front());
    ui::CommitOptions options;
    options.dialogue = &f.script;
    options.asPlanned = true;
    QCOMPARE(ui::commit(nullptr, *f.data, std::move(change), options), ui::Outcome::Failed);
    QCOMPARE(f.script.questions, QStringList());
    QCOMPARE(f.script.warnings.size(), 1);
    QVERIFY2(f.script.warnings.front().contains(QStringLiteral("record 2")) &&
                 f.script.warnings.front().endsWith(QStringLiteral("). Nothing was saved.")),
             qPrintable(f.script.warnings.front()));
    QCOMPARE(fileBytes(f.path), before);
}

// An undo asks its question first; when the record was changed since the entry, it asks again
// ("Undo anyway", "Redo anyway" for an undo of an undo), and only Yes to both writes.
void ChangeFlowTest::undoAsksAgainWhenChangedSince_data() {
    QTest::addColumn<bool>("redo");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("questions");
    QTest::newRow("No to the first")
        << false << QList<bool>{false} << int(ui::Outcome::Declined) << 1;
    QTest::newRow("No to undo anyway")
        << false << QList<bool>{true, false} << int(ui::Outcome::Declined) << 2;
    QTest::newRow("Yes to both") << false << QList<bool>{true, true} << int(ui::Outcome::Written)
                                 << 2;
    QTest::newRow("redo, Yes to both")
        << true << QList<bool>{true, true} << int(ui::Outcome::Written) << 2;
}

void ChangeFlowTest::undoAsksAgainWhenChangedSince() {
    QFETCH(bool, redo);
    QFETCH(QList<bool>, answers);
    QFETCH(int, outcome);
    QFETCH(int, questions);
    Open f;
    QCOMPARE(ui::commit(nullptr, *f.data, f.rename(1, "Ann")), ui::Outcome::Written);
    const QByteArray saved = f.record(1);
    if (redo) {
        QCOMPARE(ui::undo(nullptr, *f.data, f.entries().front()), ui::Outcome::Written);
        QCOMPARE(f.record(1), recordBytes(samplePlayers(3)[1]));
    }
    const HistoryEntry entry = f.entries().front();
    f.otherProgramWrites(1, "Outsider");
    const QByteArray theirs = f.record(1);
    f.script.answers.assign(answers.begin(), answers.end());
    ui::UndoOptions options;
    options.question = QStringLiteral("Undo it?");
    options.redo = redo;
    options.dialogue = &f.script;
    QCOMPARE(int(ui::undo(nullptr, *f.data, entry, options)), outcome);
    QCOMPARE(f.script.questions.size(), questions);
    QCOMPARE(f.script.questions.front(), QStringLiteral("Undo it?"));
    if (questions > 1) {
        QVERIFY2(f.script.questions[1].endsWith(redo ? QStringLiteral("Redo anyway and overwrite "
                                                                      "those changes?")
                                                     : QStringLiteral("Undo anyway and overwrite "
                                                                      "those changes?")),
                 qPrintable(f.script.questions[1]));
    }
    QCOMPARE(f.script.warnings, QStringList());
    if (outcome != int(ui::Outcome::Written)) {
        QCOMPARE(f.record(1), theirs);
        return;
    }
    // Undone: the first name holds what the entry found, a redo brings the saved one back; the
    // other program's last name stays (the change did not write it).
    QByteArray expected = redo ? saved : recordBytes(samplePlayers(3)[1]);
    const FieldSpec& lastname = fieldNamed(playerFields(), "lastname");
    expected.replace(lastname.offset, lastname.width, theirs.mid(lastname.offset, lastname.width));
    QCOMPARE(f.record(1), expected);
    QCOMPARE(f.data->lastChangeId(), f.entries().front().id);
}

QTEST_MAIN(ChangeFlowTest)
#include "tst_changeflow.moc"
