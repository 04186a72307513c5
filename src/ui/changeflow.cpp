/*
 * Takes a change from a window to the data file and turns the result into questions, messages and
 * an Outcome. commit applies the change, may settle a conflict with one question and a second try,
 * and passes the last status to report, which also ends writes that ran elsewhere. undo takes the
 * same course with the data file's own undo. Both stop before touching the data file while another
 * change is under way, and both talk through one Dialogue, the caller's or the shared one from
 * boxes().
 */
#include "ui/changeflow.h"

#include "ui/changetext.h"
#include "ui/messages.h"
#include "ui/task.h"

#include <algorithm>
#include <optional>

namespace velmaro::ui {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void tellWarnings(QWidget* parent, DataFile& data, Dialogue& say) {
    for (const std::string& warning : data.takeWarnings()) {
        say.warn(parent, fromStd(warning));
    }
}

// The question that settles a conflict of `change`: the first record changed since it was read,
// field by field. Nothing when the change can not be written over it (its records are in a
// source, written only as planned) or nothing was expected of the record.
std::optional<QString> overwriteQuestion(const DataFile& data, const Change& change,
                                         const CommitOptions& options) {
    if (change.source || options.asPlanned || data.conflicts().empty()) {
        return std::nullopt;
    }
    const ChangeConflict& conflict = data.conflicts().front();
    // The write must still carry its expected bytes, as they are dereferenced below for the
    // "shown" side of the comparison.
    const auto write = std::find_if(change.writes.begin(), change.writes.end(), [&](auto& w) {
        return w.number == conflict.number && w.expected;
    });
    if (write == change.writes.end()) {
        return std::nullopt;
    }
    return changetext::overwriteQuestion(conflict.number, data.path(),
                                         options.fields.empty() ? fieldsOf(change.kind)
                                                                : options.fields,
                                         *write->expected, conflict.stored);
}

} // namespace

Dialogue::~Dialogue() = default;

bool Dialogue::ask(QWidget* parent, const QString& question) {
    return messages::question(parent, question);
}

void Dialogue::warn(QWidget* parent, const QString& text) {
    messages::warning(parent, text);
}

void Dialogue::tell(QWidget* parent, const QString& text) {
    messages::information(parent, text);
}

Dialogue& boxes() {
    static Dialogue dialogue;
    return dialogue;
}

// A stop is added only where none is: "Disk full" and "Disk full." both come out as "Disk full."
QString sentence(const Status& failure) {
    QString text = fromStd(failure.message());
    if (!text.endsWith(QLatin1Char('.'))) {
        text += QLatin1Char('.');
    }
    return text;
}

QString failureText(const Status& failure) {
    if (failure.kind() == FailureKind::HalfWritten) {
        return sentence(failure);
    }
    return sentence(failure) + QStringLiteral(" Nothing was saved.");
}

// `change` is a copy, so dropping its expected bytes for a second try leaves the caller's own
// change as it was.
Outcome commit(QWidget* parent, DataFile& data, Change change, const CommitOptions& options) {
    Dialogue& say = options.dialogue ? *options.dialogue : boxes();
    if (changeUnderWay(parent, &say)) {
        return Outcome::Failed;
    }
    Status status = data.apply(change, options.apply);
    // The failures that an answer settles, each asked once before the change is tried again.
    if (status.kind() == FailureKind::Conflict) {
        // Without a question the conflict stays in `status`, and report tells it as a failure.
        if (const auto question = overwriteQuestion(data, change, options)) {
            if (!say.ask(parent, *question)) {
                say.tell(parent, QStringLiteral("Nothing was saved."));
                return Outcome::Declined;
            }
            // One answer covers the whole change: the expected bytes go from every write, not only
            // from the one the question showed.
            for (RecordWrite& w : change.writes) {
                w.expected.reset();
            }
            // The second result replaces the first; a conflict met here is not asked about again
            // but reported.
            status = data.apply(change, options.apply);
        }
    }
    return report(parent, data, status, options);
}

Outcome report(QWidget* parent, DataFile& data, const Status& status,
               const CommitOptions& options) {
    Dialogue& say = options.dialogue ? *options.dialogue : boxes();
    // What the history had to say (a damaged end it dropped, a change it could not mark
    // finished) is told, whether or not the change went through.
    tellWarnings(parent, data, say);
    if (status) {
        return Outcome::Written;
    }
    if (status.kind() == FailureKind::Cancelled) {
        say.tell(parent, failureText(status));
    } else {
        say.warn(parent, failureText(status));
    }
    return Outcome::Failed;
}

Outcome undo(QWidget* parent, DataFile& data, const HistoryEntry& entry,
             const UndoOptions& options) {
    Dialogue& say = options.dialogue ? *options.dialogue : boxes();
    if (changeUnderWay(parent, &say)) {
        return Outcome::Failed;
    }
    if (!options.question.isEmpty() && !say.ask(parent, options.question)) {
        return Outcome::Declined;
    }
    // The entry's checksum goes along with its id in both tries; only the last argument changes,
    // from false to true once the user accepts the overwrite.
    Result<std::uint64_t> made = data.undo(entry.id, entry.checksum, false);
    if (!made && made.error().kind() == FailureKind::Conflict) {
        if (!say.ask(parent, fromStd(made.error().message()) +
                                 (options.redo ? QStringLiteral("\n\nRedo anyway and overwrite "
                                                                "those changes?")
                                               : QStringLiteral("\n\nUndo anyway and overwrite "
                                                                "those changes?")))) {
            return Outcome::Declined;
        }
        made = data.undo(entry.id, entry.checksum, true);
    }
    // Runs after the last try and before the result is looked at, so warnings are told on success
    // too.
    tellWarnings(parent, data, say);
    if (!made) {
        if (options.failure) {
            *options.failure = made.error().kind();
        }
        // This uses sentence and not failureText, so the message makes no claim of its own about
        // what was saved.
        say.warn(parent, sentence(made.error()));
        return Outcome::Failed;
    }
    return Outcome::Written;
}

} // namespace velmaro::ui
