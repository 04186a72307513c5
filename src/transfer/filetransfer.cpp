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
#include "ui/progressshower.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace velmaro {

namespace {

// While the progress dialog is up, it is brought up to date and the waiting events (a press of
// Cancel among them) are handled at most this often, so that painting takes next to nothing from
// the work.
constexpr qint64 kProgressUpdateMs = 50;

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

const char* editMode(RecordKind kind) {
    return kind == RecordKind::Player ? "player" : "team";
}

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
    QString told = fromStd(format.describe());
    told[0] = told[0].toUpper();
    return QStringLiteral("\n\n%1.").arg(told);
}

QString counted(std::int64_t count, const char* one, const char* many) {
    return QStringLiteral("%L1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Runs `work` on a thread of its own while this thread keeps the windows alive and shows the
// progress that `work` reports through the progress function it is given; once Cancel is pressed,
// that function answers false. The first report waits until the progress has been brought up to
// date once, or, when the dialog appears at that moment, once more, so that a Cancel pressed as
// soon as the dialog shows is never missed.
void runInBackground(ui::ProgressShower& shower,
                     const std::function<void(const exchange::Progress& progress)>& work) {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> reported{false};
    QSemaphore firstShown;
    const exchange::Progress progress = [&](std::int64_t d, std::int64_t t) {
        done = d;
        total = t;
        if (!reported.exchange(true)) {
            firstShown.acquire();
        }
        return !cancelled.load();
    };
    const auto tick = [&] {
        const bool wasShown = shower.shown();
        if (!shower.report(done, total)) {
            cancelled = true;
        }
        if (reported && firstShown.available() == 0 && (wasShown || !shower.shown())) {
            firstShown.release();
        }
    };
    std::unique_ptr<QThread> thread(QThread::create([&] { work(progress); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QTimer timer;
    timer.setInterval(int(kProgressUpdateMs));
    QObject::connect(&timer, &QTimer::timeout, tick);
    thread->start();
    timer.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
}

struct StreamCloser {
    std::FILE* stream;
    ~StreamCloser() {
        if (stream) {
            std::fclose(stream);
        }
    }
};

// What an import's steps tell the user about: the window they speak from, when their progress
// shows, and the names of the CSV file and the data file.
struct ImportNames {
    QWidget* parent;
    int progressDelayMs;
    QString csv;
    QString data;
};

// Checks every row of an import against its record, off the windows' thread with progress and
// Cancel. The plan when it changes records; otherwise nothing, and the user has been told why
// (the check failed or was cancelled, rows were refused, every row equals its record).
//
// When the only problems are cells that look like UTF-8 text read as Windows-1252, the user is
// asked whether to import them as they are: `again` is then set for a Yes (the caller checks the
// file again with the options that accept them).
std::optional<exchange::ImportPlan>
checkImport(const ImportNames& names, DataFile& data, RecordKind kind, exchange::CsvReader& csv,
            std::int64_t csvSize, const exchange::ImportOptions& options, bool& again) {
    ui::ProgressShower shower(names.parent, QStringLiteral("transferprogress"),
                              QStringLiteral("Importing"), names.progressDelayMs,
                              [&names](std::int64_t done, std::int64_t total) {
                                  return QStringLiteral("Checked %L1 of %L2 KiB of %3")
                                      .arg((done + 1023) / 1024)
                                      .arg((total + 1023) / 1024)
                                      .arg(names.csv);
                              });
    std::optional<Result<exchange::ImportPlan>> checked;
    runInBackground(shower, [&](const exchange::Progress& progress) {
        checked.emplace(
            exchange::planImport(data.reader(), kind, csv, csvSize, progress, {}, options));
    });
    shower.close();
    Result<exchange::ImportPlan>& planned = *checked;
    if (!planned) {
        messages::warning(names.parent, ui::failureText(planned.error()));
        return std::nullopt;
    }
    if (planned->cancelled) {
        messages::information(
            names.parent,
            QStringLiteral("The import was cancelled; nothing was written to %1.").arg(names.data));
        return std::nullopt;
    }
    const QString format = readAs(planned->format);
    if (planned->problems != 0) {
        QStringList lines;
        for (const std::string& line : exchange::refusalLines(*planned, names.csv.toStdString())) {
            lines << fromStd(line);
        }
        if (planned->misread == planned->problems) {
            again = messages::question(
                names.parent,
                QStringLiteral("%1 of %2 %3 like UTF-8 text that another program read as "
                               "Windows-1252 and saved again, such as \"%4\" for \"%5\".%6\n\n"
                               "Save the file again as \"CSV UTF-8\" to import the names as "
                               "they should be. Import these cells as they are?")
                    .arg(counted(planned->misread, "cell", "cells"), names.csv,
                         planned->misread == 1 ? QStringLiteral("looks") : QStringLiteral("look"),
                         fromStd(planned->refusals.front().value),
                         fromStd(planned->refusals.front().original), format));
            return std::nullopt;
        }
        messages::warning(
            names.parent,
            QStringLiteral("%1 found; 0 records changed.\n\n%2 can not be "
                           "imported; nothing was written to %3.%4 Show Details "
                           "lists the problems.")
                .arg(counted(planned->problems, "problem", "problems"), names.csv, names.data,
                     format.isEmpty() ? QString() : QStringLiteral(" ") + format.trimmed()),
            lines.join(QLatin1Char('\n')));
        return std::nullopt;
    }
    if (planned->change.size() == 0) {
        messages::information(names.parent, QStringLiteral("0 records changed.\n\nEvery row "
                                                           "of %1 equals its record; nothing was "
                                                           "written to %2.")
                                                .arg(names.csv, names.data));
        return std::nullopt;
    }
    return std::move(*planned);
}

// Writes an import's change (the history keeps it before the data file is written), off the
// windows' thread with progress and Cancel. False, the user told why, when it was not written.
bool writeImport(const ImportNames& names, DataFile& data, const Change& change) {
    ui::ProgressShower writing(names.parent, QStringLiteral("transferprogress"),
                               QStringLiteral("Importing"), names.progressDelayMs,
                               [&names](std::int64_t done, std::int64_t total) {
                                   return QStringLiteral("Written %L1 of %L2 records of %3")
                                       .arg(done)
                                       .arg(total)
                                       .arg(names.data);
                               });
    Status status = Status::success();
    runInBackground(writing, [&](const exchange::Progress& progress) {
        DataFile::ApplyOptions options;
        options.progress = [&progress](std::size_t done, std::size_t total) {
            return progress(std::int64_t(done), std::int64_t(total));
        };
        status = data.apply(change, options);
    });
    writing.close();
    ui::CommitOptions told;
    told.asPlanned = true;
    return ui::report(names.parent, data, status, told) == ui::Outcome::Written;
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
    QString filter = csv;
    QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Export %1").arg(name), name + QStringLiteral(".csv"),
        QStringList{csv, excel, json}.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    TransferFile chosen{path};
    chosen.format = filter == json ? exchange::Format::Json : exchange::Format::Csv;
    chosen.byteOrderMark = filter == excel;
    const QString suffix =
        chosen.format == exchange::Format::Json ? QStringLiteral(".json") : QStringLiteral(".csv");
    if (QFileInfo(path).suffix().isEmpty()) {
        chosen.path += suffix;
    }
    return chosen;
}

FileTransfer::FileTransfer(AppState& state, QWidget* parent)
    : state_(state), parent_(parent), chooser_(chooseTransferFile) {}

std::optional<std::string> FileTransfer::dataPath(RecordKind kind, const std::string& directory) {
    const std::optional<std::string> path = settings::dataPathFor(directory, editMode(kind));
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
    const std::unique_ptr<DataFile> data = openDataFile(kind, *path);
    if (!data) {
        return;
    }

    exchange::ExportOptions options;
    options.format = chosen->format;
    options.byteOrderMark = chosen->byteOrderMark && chosen->format == exchange::Format::Csv;
    options.keepText = options.byteOrderMark;
    options.separator = options.byteOrderMark ? platform::listSeparator() : ',';
    const std::string keep[] = {*settings::dataPathFor(directory, editMode(RecordKind::Player)),
                                *settings::dataPathFor(directory, editMode(RecordKind::Team))};
    ui::ProgressShower shower(parent_, QStringLiteral("transferprogress"),
                              QStringLiteral("Exporting"), progressDelayMs_,
                              [kind](std::int64_t done, std::int64_t total) {
                                  return QStringLiteral("Exported %L1 of %L2 %3")
                                      .arg(done)
                                      .arg(total)
                                      .arg(recordsWord(kind, total));
                              });
    const Result<exchange::ExportOutcome> done = exchange::exportToFile(
        data->reader(), kind, options, pathBytes(chosen->path), keep, shower.progress());
    shower.close();
    if (!done) {
        messages::warning(parent_, done.error());
        return;
    }
    if (done->cancelled) {
        messages::information(
            parent_,
            QStringLiteral("The export was cancelled; %1 was not written.").arg(chosen->path));
        return;
    }
    messages::information(
        parent_,
        QStringLiteral("%1 exported to %2.")
            .arg(QStringLiteral("%L1 %2").arg(done->records).arg(recordsWord(kind, done->records)),
                 chosen->path));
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
    const QString csvName = QFileInfo(chosen->path).fileName();
    std::FILE* stream = platform::openStream(pathBytes(chosen->path), "rb");
    if (!stream) {
        messages::warning(parent_, QStringLiteral("Could not open %1: %2")
                                       .arg(chosen->path, QString::fromLocal8Bit(platform::reason(
                                                              platform::lastError()))));
        return;
    }
    StreamCloser csvCloser{stream};
    const std::unique_ptr<DataFile> data = openDataFile(kind, *path);
    if (!data) {
        return;
    }
    const ImportNames names{parent_, progressDelayMs_, csvName, pathText(*path)};
    exchange::ImportOptions options;
    std::optional<exchange::ImportPlan> plan;
    for (;;) {
        exchange::CsvReader csv(stream, csvName.toStdString());
        bool again = false;
        plan = checkImport(names, *data, kind, csv, QFileInfo(chosen->path).size(), options, again);
        if (!again || options.acceptMisread) {
            break;
        }
        // Once more from the start, taking the misread cells as they are.
        options.acceptMisread = true;
        if (std::fseek(stream, 0, SEEK_SET) != 0) {
            messages::warning(parent_,
                              QStringLiteral("Could not read %1 again.").arg(chosen->path));
            return;
        }
    }
    if (!plan || !writeImport(names, *data, plan->change)) {
        return;
    }
    QString summary = QStringLiteral("%1 changed.\n\n%2 was imported into %3")
                          .arg(counted(std::int64_t(plan->change.size()), "record", "records"),
                               csvName, names.data);
    if (plan->added > 0) {
        summary += QStringLiteral(" (%1 added)").arg(counted(plan->added, "record", "records"));
    }
    summary += QStringLiteral("; %1 unchanged.").arg(counted(plan->unchanged, "row", "rows"));
    if (state_.keepHistory) {
        summary += QStringLiteral(" Edit, Change History can undo it.");
    }
    summary += readAs(plan->format);
    messages::information(parent_, summary);
}

} // namespace velmaro
