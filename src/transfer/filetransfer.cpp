/*
 * Moves player or team records between a data file and an exchange file: out to CSV or JSON, in
 * from CSV. Both directions find the data file, ask for the exchange file and open the data file
 * last, so a cancelled dialog leaves it unopened. An import takes two tasks in a fixed order:
 * checkImport compares the rows and builds a plan, and writeImport applies that plan once
 * toldCheck finds a change to write. A shared TransferImport carries the open CSV stream and the
 * data file between them. The work runs in one callback, and a second one tells the user its
 * result.
 */
#include "transfer/filetransfer.h"

#include "app/appstate.h"
#include "exchange/csv.h"
#include "platform/platform.h"
#include "records/datafile.h"
#include "records/journal.h"
#include "records/writeroute.h"
#include "settings/settings.h"
#include "ui/changeflow.h"
#include "ui/datafiles.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui/task.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace velmaro {

namespace {

// For text that is UTF-8, such as the exchange module's descriptions. Paths go through pathText
// instead, because fromStdString would decode their bytes as UTF-8 whatever the file system uses.
QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

QString pathText(const std::string& bytes) {
    return paths::text(bytes);
}

// A file dialog's path in the system's form.
std::string pathBytes(const QString& path) {
    return paths::native(path);
}

// The word settings::dataPathFor takes for a record kind; Shell compares state_.editMode with the
// same two words, so they have to stay alike.
const char* editMode(RecordKind kind) {
    return kind == RecordKind::Player ? "player" : "team";
}

// Gives the word without the number, since the progress label puts two numbers before it:
// "Exported 1 of 20 players" takes its plural from the total, not from the 1.
QString recordsWord(RecordKind kind, std::int64_t count) {
    if (kind == RecordKind::Player) {
        return count == 1 ? QStringLiteral("player") : QStringLiteral("players");
    }
    return count == 1 ? QStringLiteral("team") : QStringLiteral("teams");
}

// "\n\nThe file was read as Windows-1252 ..." when it was not plain UTF-8 with commas; else "".
QString readAs(const exchange::CsvFormat& format) {
    if (!format.unusual()) {
        return {};
    }
    // The description turns into a sentence in a paragraph of its own: its first letter is raised,
    // and the blank line and full stop are added here.
    QString told = fromStd(format.describe());
    told[0] = told[0].toUpper();
    return QStringLiteral("\n\n%1.").arg(told);
}

// %L1 writes the number with the locale's digit grouping. Just 1 takes the singular, so 0 gives "0
// cells".
QString counted(std::int64_t count, const char* one, const char* many) {
    return QStringLiteral("%L1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Closes the stream on whichever path the import ends. A copy would close the same stream a second
// time, so a TransferImport is created in place by make_shared and passed on by its pointer, not
// copied or moved.
struct StreamCloser {
    std::FILE* stream;
    ~StreamCloser() {
        if (stream) {
            std::fclose(stream);
        }
    }
};

} // namespace

// An import under way, from one step to the next: the CSV file it reads, the data file it
// changes, and the names it tells the user.
struct TransferImport {
    RecordKind kind;
    StreamCloser csvFile;
    // In bytes; planImport receives it along with the reader, and the check's label turns progress
    // into KiB.
    std::int64_t csvSize = 0;
    QString csvPath;
    QString csv;  // the CSV file's name
    QString data; // the data file's path
    std::unique_ptr<DataFile> dataFile;
    // Starts with the defaults; acceptMisread is set when the user agrees to take misread cells as
    // they are, and the second check reads it from here.
    exchange::ImportOptions options;
};

namespace {

// What the check of an import found, told as it is; true when there is a change to write. A Yes
// to the question about misread cells sets `again` (the caller checks the file again, taking
// them as they are).
bool toldCheck(QWidget* parent, const TransferImport& names, Result<exchange::ImportPlan>& planned,
               bool& again) {
    // The order of the tests matters: the plan can be looked into only once the result is known to
    // hold one, and a cancelled check is told as such before its counts are considered.
    if (!planned) {
        messages::warning(parent, ui::failureText(planned.error()));
        return false;
    }
    if (planned->cancelled) {
        messages::information(
            parent,
            QStringLiteral("The import was cancelled; nothing was written to %1.").arg(names.data));
        return false;
    }
    const QString format = readAs(planned->format);
    if (planned->problems != 0) {
        QStringList lines;
        for (const std::string& line : exchange::refusalLines(*planned, names.csv.toStdString())) {
            lines << fromStd(line);
        }
        // The question is asked only if misread cells are the whole trouble. With 5 problems of
        // which 4 are misread, accepting those 4 would still leave one that stops the import, so
        // the refusal below is shown instead.
        if (planned->misread == planned->problems) {
            // The first refusal serves as the example, its value beside the text it probably stood
            // for. The answer goes into again while the function still returns false: this plan is
            // not written, even after a Yes.
            again = messages::question(
                parent,
                QStringLiteral("%1 of %2 %3 like UTF-8 text that another program read as "
                               "Windows-1252 and saved again, such as \"%4\" for \"%5\".%6\n\n"
                               "Save the file again as \"CSV UTF-8\" to import the names as "
                               "they should be. Import these cells as they are?")
                    .arg(counted(planned->misread, "cell", "cells"), names.csv,
                         planned->misread == 1 ? QStringLiteral("looks") : QStringLiteral("look"),
                         fromStd(planned->refusals.front().value),
                         fromStd(planned->refusals.front().original), format));
            return false;
        }
        messages::warning(
            parent,
            QStringLiteral("%1 found; 0 records changed.\n\n%2 can not be "
                           "imported; nothing was written to %3.%4 Show Details "
                           "lists the problems.")
                .arg(counted(planned->problems, "problem", "problems"), names.csv, names.data,
                     format.isEmpty() ? QString() : QStringLiteral(" ") + format.trimmed()),
            lines.join(QLatin1Char('\n')));
        return false;
    }
    // A plan without problems can still hold no change, when the rows equal their records.
    // Stopping here keeps writeImport from starting a task with nothing to write.
    if (planned->change.size() == 0) {
        messages::information(parent, QStringLiteral("0 records changed.\n\nEvery row "
                                                     "of %1 equals its record; nothing was "
                                                     "written to %2.")
                                          .arg(names.csv, names.data));
        return false;
    }
    return true;
}

} // namespace

std::optional<TransferFile> chooseTransferFile(QWidget* parent, TransferDirection direction,
                                               RecordKind kind) {
    const QString name =
        kind == RecordKind::Player ? QStringLiteral("players") : QStringLiteral("teams");
    const QString csv = QStringLiteral("CSV files (*.csv)");
    if (direction == TransferDirection::Import) {
        const QString path =
            QFileDialog::getOpenFileName(parent, QStringLiteral("Import %1 from CSV").arg(name),
                                         QString(), csv + QStringLiteral(";;All files (*)"));
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return TransferFile{path};
    }
    // For a spreadsheet: a byte-order mark, the list separator of the regional settings, and
    // texts that a spreadsheet would change kept as ="007" (see exchange::ExportOptions).
    const QString excel = QStringLiteral("CSV files for Excel and LibreOffice (*.csv)");
    const QString json = QStringLiteral("JSON files (*.json)");
    // Goes in as the filter selected at first and comes back as the one the user chose; the format
    // is read from it below.
    QString filter = csv;
    QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Export %1").arg(name), name + QStringLiteral(".csv"),
        QStringList{csv, excel, json}.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    TransferFile chosen{path};
    // The chosen filter decides the format, not the typed name: "players.json" saved under the CSV
    // filter is written as CSV.
    chosen.format = filter == json ? exchange::Format::Json : exchange::Format::Csv;
    chosen.byteOrderMark = filter == excel;
    const QString suffix =
        chosen.format == exchange::Format::Json ? QStringLiteral(".json") : QStringLiteral(".csv");
    // Only a name without a suffix gets one: "players" becomes "players.csv", while "players.txt"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) {
        chosen.path += suffix;
    }
    return chosen;
}

// Import and export both ask for their file through chooser_, which starts out as the dialogs
// above.
FileTransfer::FileTransfer(AppState& state, QWidget* parent)
    : state_(state), parent_(parent), chooser_(chooseTransferFile) {}

std::optional<std::string> FileTransfer::dataPath(RecordKind kind, const std::string& directory) {
    const std::optional<std::string> path = settings::dataPathFor(directory, editMode(kind));
    // When no path could be formed, the directory stands in for it, so that the warning still has
    // a place to name.
    const QFileInfo info(pathText(path.value_or(directory)));
    if (!path || !info.exists()) {
        // "players.db1 was not found in /dir/", also when the directory did not end in a
        // separator or was empty.
        messages::warning(parent_, QStringLiteral("%1 was not found in %2")
                                       .arg(QLatin1String(dataFileName(kind)),
                                            paths::directoryText(info.absolutePath())));
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<DataFile> FileTransfer::openDataFile(RecordKind kind, const std::string& path) {
    DataFile::Options options;
    options.history = state_.history;
    options.keepHistory = state_.keepHistory;
    // A failure is told here, so callers just return on null. The history settings given here also
    // govern the write at the end of an import.
    Result<std::unique_ptr<DataFile>> data = ui::openDataFile(parent_, path, kind, options);
    if (!data) {
        messages::warning(parent_, data.error());
        return nullptr;
    }
    return std::move(*data);
}

void FileTransfer::exportRecords(RecordKind kind, const std::string& directory) {
    const std::optional<std::string> path = dataPath(kind, directory);
    if (!path) {
        return;
    }
    const std::optional<TransferFile> chosen = chooser_(parent_, TransferDirection::Export, kind);
    if (!chosen) {
        return;
    }
    std::unique_ptr<DataFile> data = openDataFile(kind, *path);
    if (!data) {
        return;
    }

    exchange::ExportOptions options;
    options.format = chosen->format;
    // The byte-order mark, kept texts and the regional separator go together: the spreadsheet
    // filter turns on all three, while plain CSV and JSON get none of them and keep the comma.
    options.byteOrderMark = chosen->byteOrderMark && chosen->format == exchange::Format::Csv;
    options.keepText = options.byteOrderMark;
    options.separator = options.byteOrderMark ? platform::listSeparator() : ',';
    const std::vector<std::string> keep{
        *settings::dataPathFor(directory, editMode(RecordKind::Player)),
        *settings::dataPathFor(directory, editMode(RecordKind::Team))};
    ui::TaskOptions task;
    task.dialogName = QStringLiteral("transferprogress");
    task.title = QStringLiteral("Exporting");
    task.delayMs = progressDelayMs_;
    task.label = [kind](std::int64_t done, std::int64_t total) {
        return QStringLiteral("Exported %L1 of %L2 %3")
            .arg(done)
            .arg(total)
            .arg(recordsWord(kind, total));
    };
    // Shared ownership lets the work callback hold the data file for as long as the task keeps
    // that callback, independent of this method's local variables.
    const std::shared_ptr<DataFile> file = std::move(data);
    const QString target = chosen->path;
    ui::run<Result<exchange::ExportOutcome>>(
        parent_, std::move(task),
        [file, kind, options, keep, target](ui::TaskProgress& progress) {
            // The work uses only what it captured by value and its progress object; messages and
            // parent_ are left to the second callback.
            return exchange::exportToFile(file->reader(), kind, options, pathBytes(target), keep,
                                          progress.callback());
        },
        [this, kind, target](Result<exchange::ExportOutcome> done) {
            if (!done) {
                messages::warning(parent_, done.error());
            } else if (done->cancelled) {
                messages::information(
                    parent_,
                    QStringLiteral("The export was cancelled; %1 was not written.").arg(target));
            } else {
                messages::information(parent_, QStringLiteral("%1 exported to %2.")
                                                   .arg(QStringLiteral("%L1 %2")
                                                            .arg(done->records)
                                                            .arg(recordsWord(kind, done->records)),
                                                        target));
            }
        });
}

void FileTransfer::importRecords(RecordKind kind, const std::string& directory) {
    const std::optional<std::string> path = dataPath(kind, directory);
    if (!path) {
        return;
    }
    const std::optional<TransferFile> chosen = chooser_(parent_, TransferDirection::Import, kind);
    if (!chosen) {
        return;
    }
    auto job = std::make_shared<TransferImport>();
    job->kind = kind;
    job->csvPath = chosen->path;
    job->csv = QFileInfo(chosen->path).fileName();
    job->data = pathText(*path);
    // The CSV file is opened before the data file, so one that can not be read ends the import
    // without touching the game's data. From here on an early return drops the job, which closes
    // the stream.
    job->csvFile.stream = platform::openStream(pathBytes(chosen->path), "rb");
    if (!job->csvFile.stream) {
        messages::warning(parent_, QStringLiteral("Could not open %1: %2")
                                       .arg(chosen->path, QString::fromLocal8Bit(platform::reason(
                                                              platform::lastError()))));
        return;
    }
    job->csvSize = QFileInfo(chosen->path).size();
    job->dataFile = openDataFile(kind, *path);
    if (!job->dataFile) {
        return;
    }
    checkImport(std::move(job));
}

// Checks every row of the import against its record, with progress and Cancel.
void FileTransfer::checkImport(std::shared_ptr<TransferImport> job) {
    ui::TaskOptions task;
    task.dialogName = QStringLiteral("transferprogress");
    task.title = QStringLiteral("Importing");
    task.delayMs = progressDelayMs_;
    // Bytes are rounded up to whole KiB: 1 byte shows as 1, 2048 as 2 and 2049 as 3, so a small
    // file does not read as "0 of 0".
    task.label = [csv = job->csv](std::int64_t done, std::int64_t total) {
        return QStringLiteral("Checked %L1 of %L2 KiB of %3")
            .arg((done + 1023) / 1024)
            .arg((total + 1023) / 1024)
            .arg(csv);
    };
    ui::run<Result<exchange::ImportPlan>>(
        parent_, std::move(task),
        [job](ui::TaskProgress& progress) {
            // A second check makes a new reader over the same stream, which belongs to the job;
            // that is why the stream must be set back to its start in between.
            exchange::CsvReader csv(job->csvFile.stream, job->csv.toStdString());
            return exchange::planImport(job->dataFile->reader(), job->kind, csv, job->csvSize,
                                        progress.callback(), {}, job->options);
        },
        [this, job](Result<exchange::ImportPlan> planned) {
            bool again = false;
            if (toldCheck(parent_, *job, planned, again)) {
                // toldCheck returned true, so the result holds a plan that was not cancelled, has
                // no problems and changes at least one record. Moving out of it relies on that.
                writeImport(job, std::move(*planned));
            } else if (again && !job->options.acceptMisread) {
                // Once more from the start, taking the misread cells as they are.
                job->options.acceptMisread = true;
                // The first check has read from this stream, so without the rewind the second
                // would miss rows. If it fails, the import ends with nothing written.
                if (std::fseek(job->csvFile.stream, 0, SEEK_SET) != 0) {
                    messages::warning(parent_,
                                      QStringLiteral("Could not read %1 again.").arg(job->csvPath));
                    return;
                }
                // Runs as a new task with the same job. As acceptMisread is now set, the condition
                // above can not hold again, so a file is checked twice at most.
                checkImport(job);
            }
        });
}

// Writes the import's change (the history keeps it before the data file is written), with
// progress and Cancel, and says what was done.
void FileTransfer::writeImport(std::shared_ptr<TransferImport> job, exchange::ImportPlan plan) {
    ui::TaskOptions task;
    task.dialogName = QStringLiteral("transferprogress");
    task.title = QStringLiteral("Importing");
    task.delayMs = progressDelayMs_;
    // Set for this task alone, the one of the three that changes the data file.
    task.changesFile = true;
    task.label = [data = job->data](std::int64_t done, std::int64_t total) {
        return QStringLiteral("Written %L1 of %L2 records of %3").arg(done).arg(total).arg(data);
    };
    // Both callbacks need the plan: the work applies its change, and the summary afterwards reads
    // its counts and format.
    auto planned = std::make_shared<exchange::ImportPlan>(std::move(plan));
    // Task::start hands no result to its second callback, unlike ui::run, so the outcome of apply
    // travels through this shared status.
    auto status = std::make_shared<Status>(Status::success());
    ui::Task::start(
        parent_, std::move(task),
        [job, planned, status](ui::TaskProgress& progress) {
            DataFile::ApplyOptions options;
            options.progress = progress.callback();
            *status = job->dataFile->apply(planned->change, options);
        },
        [this, job, planned, status] {
            ui::CommitOptions told;
            told.asPlanned = true;
            // Any outcome other than Written ends here, so the summary below can state that the
            // records were changed.
            if (ui::report(parent_, *job->dataFile, *status, told) != ui::Outcome::Written) {
                return;
            }
            // Built up in pieces. With 3 changes, 1 added and 20 unchanged it reads "3 records
            // changed.", then "players.csv was imported into ... (1 record added); 20 rows
            // unchanged."
            QString summary =
                QStringLiteral("%1 changed.\n\n%2 was imported into %3")
                    .arg(counted(std::int64_t(planned->change.size()), "record", "records"),
                         job->csv, job->data);
            if (planned->added > 0) {
                summary +=
                    QStringLiteral(" (%1 added)").arg(counted(planned->added, "record", "records"));
            }
            summary +=
                QStringLiteral("; %1 unchanged.").arg(counted(planned->unchanged, "row", "rows"));
            // The same flag was given to the data file when it was opened, so undo is promised
            // only if a history was asked for.
            if (state_.keepHistory) {
                summary += QStringLiteral(" Edit, Change History can undo it.");
            }
            // Comes last because it opens a new paragraph; it adds nothing for a plain UTF-8 file
            // with commas.
            summary += readAs(planned->format);
            messages::information(parent_, summary);
        });
}

} // namespace velmaro
