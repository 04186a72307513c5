#pragma once

#include "records/datafile.h"
#include "records/fieldrules.h"

#include <QString>

#include <cstdint>
#include <span>

class QWidget;

// The one way a window changes a data file: it builds the Change (or picks the history's entry),
// and this module writes it and talks to the user about it. A commit asks before it overwrites a
// record that was changed since it was read (naming the fields), tries again when told to, says
// what the history had to say and why a change failed; an undo asks first and asks again when
// the records were changed since. Every window gets the same questions, texts and outcomes.
namespace velmaro::ui {

enum class Outcome {
    Written,  // the change (or the undo) is in the data file and in its history
    Declined, // the user answered No; nothing was written
    Failed,   // it could not be made; the user has been told why
};

// The questions and messages of the flow. By default they are the program's message boxes
// (ui/messages.h); a test gives its own to script the answers.
class Dialogue {
public:
    virtual ~Dialogue();
    // Yes or No; No is the default.
    virtual bool ask(QWidget* parent, const QString& question);
    virtual void warn(QWidget* parent, const QString& text);
    virtual void tell(QWidget* parent, const QString& text);
};

// The dialogue of message boxes.
Dialogue& boxes();

// A failure's message as one sentence: the message (one sentence without its last stop) with its
// stop.
QString sentence(const Status& failure);
// A failed change as the user is told it: the sentence, then what the failure's kind says was
// left: "Nothing was saved." for every kind but a half-written change, whose message says where.
QString failureText(const Status& failure);

struct CommitOptions {
    // The fields that the question before an overwrite compares (empty: every field of the
    // change's kind).
    std::span<const FieldSpec> fields;
    // Progress and Cancel of the write.
    DataFile::ApplyOptions apply;
    // A change of many records that the user saw planned: written only as it was planned, so a
    // record changed since fails it, unasked (as a change whose records are in a source does).
    bool asPlanned = false;
    Dialogue* dialogue = nullptr;
};

// Writes `change` into `data` (kept in the history first). A record that another program changed
// since it was read is shown, field by field, and the change written over it only when the user
// says so. A change whose records are in a source (a large one) is written only as it was
// planned: a record changed since fails it. Whatever the outcome, the history's warnings are told
// first, then the failure (failureText; a cancelled change is told, not warned of).
//
// While a change of this program is being written on a task's thread, nothing is tried: the user
// is told to try again when it is done (ui::changeUnderWay).
//
// Every question that the user's answer settles is asked here, in one place, before the change is
// tried again: a window never asks its own.
Outcome commit(QWidget* parent, DataFile& data, Change change, const CommitOptions& options = {});

// The end of a commit whose write ran elsewhere (on a task's thread, ui/task.h): the history's
// warnings and the failure `written` are told as commit tells them. For a change that is never
// asked about (asPlanned, or its records in a source).
Outcome report(QWidget* parent, DataFile& data, const Status& written,
               const CommitOptions& options = {});

struct UndoOptions {
    // Asked before anything is done (empty: nothing is asked).
    QString question;
    // The entry undone is itself an undo (a redo): the question before an overwrite says "Redo".
    bool redo = false;
    Dialogue* dialogue = nullptr;
    // When not null: the failure's kind, when the outcome is Failed.
    FailureKind* failure = nullptr;
};

// Undoes `entry` of `data`'s history (a change of its own; data.lastChangeId() is its id). When
// records were changed since the entry, the user is asked whether to undo anyway and overwrite
// those changes. The history's warnings and a failure are told.
Outcome undo(QWidget* parent, DataFile& data, const HistoryEntry& entry,
             const UndoOptions& options = {});

} // namespace velmaro::ui
