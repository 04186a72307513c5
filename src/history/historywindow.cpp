/*
 * Shows the saved changes of all data files in one list, newest first, and lets the user undo one,
 * clear the histories or set how many changes are kept. Everything on screen comes from refresh(),
 * which reads the entries into entries_ and rebuilds the rows from them; each row holds only an
 * index into entries_, so the two must be replaced together. File watching, a short timer and the
 * signal of a finished task lead back to refresh(), as do undoing and clearing. The history
 * settings live in the shared AppState, and the limit is also written to the editor's settings
 * file.
 */
#include "history/historywindow.h"

#include "app/appstate.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "settings/settings.h"
#include "ui/artwork.h"
#include "ui/changeflow.h"
#include "ui/changetext.h"
#include "ui/datafiles.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui/task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace velmaro {

namespace {

// Takes the bytes as UTF-8 and passes the length along, so a zero byte inside the text does not
// cut it short.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString fileText(const std::string& path) {
    return paths::text(path);
}

// Gives at most six record numbers, or five and a count of the rest. Six numbers are all listed;
// eight become five and "and 3 more"; an entry that names 3 of its 40 records becomes those three
// and "and 37 more".
QString recordsText(const HistoryEntry& entry) {
    // Each number once. A change of many records names them in ascending order, each once, and
    // is not copied to find that out.
    const std::vector<std::int32_t>& all = entry.numbers;
    // A listed change of many records names only its first records (in ascending order).
    const bool cut = all.size() < entry.recordCount;
    // The search looks for a neighbour pair whose left number is greater than or equal to the
    // right one. Finding none proves the list strictly ascending, hence free of duplicates, so it
    // can be used in place.
    const bool ascending =
        cut || std::adjacent_find(all.begin(), all.end(), std::greater_equal<>()) == all.end();
    std::vector<std::int32_t> distinct;
    // Keeps the first occurrence of each number in the order found: 7, 3, 7 becomes 7, 3.
    if (!ascending) {
        QSet<std::int32_t> seen;
        for (const std::int32_t number : all) {
            if (!seen.contains(number)) {
                seen.insert(number);
                distinct.push_back(number);
            }
        }
    }
    const std::vector<std::int32_t>& numbers = ascending ? all : distinct;
    QStringList shown;
    // The sixth place is given up when more numbers follow, so a complete list of seven ends in
    // "and 2 more" and never in "and 1 more".
    const std::size_t listed =
        std::min<std::size_t>(numbers.size(), cut || numbers.size() > 6 ? 5 : 6);
    for (std::size_t i = 0; i < listed; ++i) {
        shown << QString::number(numbers[i]);
    }
    // A cut list has to count from recordCount, since its numbers hold only part of the records.
    // In the other case the distinct numbers are counted, so that repeated ones do not inflate the
    // rest.
    const std::size_t count = cut ? entry.recordCount : numbers.size();
    if (listed < count) {
        shown << QStringLiteral("and %L1 more").arg(count - listed);
    }
    return shown.join(QStringLiteral(", "));
}

// The order must match the header labels set in the constructor. ChangesColumn has to stay last:
// fitColumns() stops before it, and the header stretches the last section.
enum Column { IdColumn, TimeColumn, FileColumn, RecordsColumn, NameColumn, ChangesColumn };

} // namespace

namespace {
// Where the number of changes kept is remembered: the editor's own settings
// (~/.config/velmaro-editor/velmaro-editor.ini, settings::editorSettingsPath), never the game's
// 50-byte settings file. velmaro-cli reads it there too (settings::historyLimit).
constexpr const char* kLimitKey = "history/limit";
constexpr int kLargestLimit = 1000000;
} // namespace

// The QSettings object only supplies the name of the file; settings::historyLimit does the reading
// and is handed `fallback`.
std::size_t storedHistoryLimit(std::size_t fallback) {
    // Read where Qt writes it: the same file as settings::editorSettingsPath(), which velmaro-cli
    // reads, unless a test has moved the user's settings.
    const QSettings written(QSettings::IniFormat, QSettings::UserScope,
                            QStringLiteral("velmaro-editor"), QStringLiteral("velmaro-editor"));
    return settings::historyLimit(fallback, QFile::encodeName(written.fileName()).toStdString());
}

// The value reaches the file at the latest when the local QSettings object is destroyed at the end
// of the function.
void storeHistoryLimit(int limit) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmaro-editor"),
                       QStringLiteral("velmaro-editor"));
    settings.setValue(QLatin1String(kLimitKey), limit);
}

HistoryWindow::HistoryWindow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("historywindow"));
    // Closing the window deletes it, so it must be created with new, and a pointer kept elsewhere
    // dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Change History"));
    setWindowIcon(artwork::mainWindowIcon());
    resize(900, 420);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("historylist"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Time"),
                            QStringLiteral("File"), QStringLiteral("Records"),
                            QStringLiteral("Name"), QStringLiteral("Changes")});
    list_->header()->setStretchLastSection(true);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("historysummary"));
    summary_->setWordWrap(true);

    auto* keepLabel = new QLabel(QStringLiteral("&Keep the last"), this);
    limit_ = new QSpinBox(this);
    limit_->setObjectName(QStringLiteral("historylimit"));
    limit_->setRange(1, kLargestLimit);
    limit_->setSingleStep(1000);
    // The minimum is taken as std::size_t before the cast, so a limit beyond the range of int can
    // not wrap to a negative number. The value is set before limitChanged is connected, so merely
    // opening the window stores nothing.
    limit_->setValue(int(std::min<std::size_t>(state_.history.limit, kLargestLimit)));
    const auto suffix = [this](int value) {
        limit_->setSuffix(value == 1 ? QStringLiteral(" change of each file")
                                     : QStringLiteral(" changes of each file"));
    };
    // Called once by hand because the value was set before the connection below existed; later
    // changes reach the suffix through the signal.
    suffix(limit_->value());
    connect(limit_, &QSpinBox::valueChanged, this, suffix);
    // A number out of range is put right as soon as the box is left, so that the box always
    // shows what is kept.
    limit_->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Without this, typing 5000 would report 5, 50 and 500 on the way, and each would be stored as
    // the limit.
    limit_->setKeyboardTracking(false);
    limit_->setToolTip(QStringLiteral("From 1 to %L1 changes of each file").arg(kLargestLimit));
    keepLabel->setBuddy(limit_);

    undoButton_ = new QPushButton(QStringLiteral("&Undo"), this);
    undoButton_->setObjectName(QStringLiteral("undobutton"));
    undoButton_->setToolTip(QStringLiteral("Put back what the selected change replaced"));
    clearButton_ = new QPushButton(QStringLiteral("C&lear History..."), this);
    clearButton_->setObjectName(QStringLiteral("clearbutton"));
    auto* closeButton = new QPushButton(QStringLiteral("&Close"), this);
    closeButton->setObjectName(QStringLiteral("closebutton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(keepLabel);
    buttons->addWidget(limit_);
    buttons->addStretch(1);
    buttons->addWidget(undoButton_);
    buttons->addWidget(clearButton_);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(summary_);
    layout->addLayout(buttons);

    connect(undoButton_, &QPushButton::clicked, this, &HistoryWindow::undoSelected);
    connect(clearButton_, &QPushButton::clicked, this, &HistoryWindow::clearHistory);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The button follows the selection: it is enabled only while selectedEntry() finds an entry
    // for the selected row.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { undoButton_->setEnabled(selectedEntry() != nullptr); });
    connect(limit_, &QSpinBox::valueChanged, this, &HistoryWindow::limitChanged);
    keys::pressButtonsOnEnter(this);
    keys::closeOnEscape(this);

    // Another window or program that changes a history while this list is open: read it again.
    watcher_ = new QFileSystemWatcher(this);
    // Collects bursts of file signals. Each signal restarts the 250 ms, so several writes in quick
    // succession lead to one reading after the last of them.
    reread_ = new QTimer(this);
    reread_->setSingleShot(true);
    reread_->setInterval(250);
    connect(reread_, &QTimer::timeout, this, [this] { refresh(); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, reread_, qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::fileChanged, reread_, qOverload<>(&QTimer::start));
    // refresh() returns at once while a change of this program runs, so this signal makes up for
    // the readings skipped in the meantime.
    connect(&ui::taskWatch(), &ui::TaskWatch::changesDone, this, [this] { refresh(); });
    refresh();
}

// The widgets, the timer and the watcher are children of this window, and Qt deletes them with it.
HistoryWindow::~HistoryWindow() = default;

// A list that is not shown yet has no layout to measure its rows by; its columns are fitted again
// when it is shown.
void HistoryWindow::fitColumns() {
    for (int c = 0; c < ChangesColumn; ++c) {
        list_->resizeColumnToContents(c);
    }
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitColumns();
}

void HistoryWindow::refresh(bool keepSelection) {
    // A change of this program is being written: the list is read again once it is done (never
    // waiting for it here).
    if (ui::Task::changesRunning() > 0) {
        return;
    }
    // A change under way holds its history (this program's own, while its progress is shown, or
    // another program's): the list is read again once it is done, and stays as it is till then.
    HistoryOptions reading = state_.history;
    // Set in a copy, so that only this reading gives up at a held history; state_ keeps its own
    // setting for other operations.
    reading.waitForChanges = false;
    std::vector<std::string> warnings;
    Result<std::vector<HistoryEntry>> read = allEntries(0, reading, &warnings);
    if (!read && read.error().kind() == FailureKind::Busy) {
        // Tries again after the timer's interval, as often as the history is found busy. Nothing
        // has been cleared yet, so the old rows and their entries still belong together.
        reread_->start();
        return;
    }
    // The selected change stays selected when it is still listed.
    std::optional<std::pair<std::string, std::uint64_t>> selected;
    // Remembers the path and the id by value, because the pointer leads into entries_, which is
    // emptied below. Passing false also accepts an entry that can not be undone, so that it keeps
    // its selection too.
    if (const HistoryEntry* e = keepSelection ? selectedEntry(false) : nullptr) {
        selected.emplace(e->dataPath, e->id);
    }
    list_->clear();
    entries_.clear();
    if (!read) {
        messages::warning(this, read.error());
    } else {
        entries_ = std::move(*read);
    }
    // Done on each reading, so that history files created or replaced since the last one are
    // watched as well.
    watchHistories();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const HistoryEntry& e = entries_[i];
        auto* item = new QTreeWidgetItem(list_);
        // The index is good only until entries_ is next replaced; selectedEntry() turns it back
        // into the entry.
        item->setData(0, Qt::UserRole, qulonglong(i));
        item->setText(IdColumn, QStringLiteral("#%1").arg(e.id));
        item->setTextAlignment(IdColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(TimeColumn, QDateTime::fromMSecsSinceEpoch(e.timeMs).toLocalTime().toString(
                                      QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        item->setText(FileColumn, fileText(e.dataPath));
        item->setToolTip(FileColumn, fileText(e.dataPath));
        item->setText(RecordsColumn, recordsText(e));
        QStringList names;
        QStringList changes;
        // A change of many records is summed up by its first three distinct names and its first
        // three descriptions. The record number is put in front of a description only when the
        // entry holds more than one record.
        for (const HistoryRecord& r : e.records) {
            const QString name = changetext::recordName(e.kind, r.after);
            if (!name.isEmpty() && !names.contains(name) && names.size() < 3) {
                names << name;
            }
            if (changes.size() < 3) {
                changes << (e.records.size() > 1 ? QStringLiteral("%1: ").arg(r.number)
                                                 : QString()) +
                               changetext::describe(e.kind, r);
            }
        }
        item->setText(NameColumn, names.join(QStringLiteral(", ")));
        // An entry in the Complete state gets no addition; the other states named here tell how an
        // unfinished change ended.
        QString changeText = fromStd(e.action);
        if (e.state == EntryState::RolledBack) {
            changeText += QStringLiteral(" (not finished, put back)");
        } else if (e.state == EntryState::Pending) {
            changeText += QStringLiteral(" (not finished)");
        } else if (e.state == EntryState::LeftAsFound) {
            changeText += QStringLiteral(" (not finished, left as found)");
        }
        item->setText(ChangesColumn,
                      changeText + QStringLiteral(" — ") + changes.join(QStringLiteral(" | ")));
        item->setToolTip(ChangesColumn, item->text(ChangesColumn));
    }
    fitColumns();
    QString summary = entries_.empty() ? QStringLiteral("No change has been saved yet.")
                      : entries_.size() == 1
                          ? QStringLiteral("1 change.")
                          : QStringLiteral("%L1 changes, newest first.").arg(entries_.size());
    for (const std::string& warning : warnings) {
        summary += QLatin1Char('\n') + fromStd(warning);
    }
    summary_->setText(summary);
    clearButton_->setEnabled(!entries_.empty());
    // The first row is the choice when nothing was selected or the old selection is gone; it is
    // null for an empty list. Rows stand in the order of entries_, so the row number serves as the
    // index. Sorting the list by a column would break that.
    QTreeWidgetItem* current = list_->topLevelItem(0);
    for (int row = 0; selected && row < list_->topLevelItemCount(); ++row) {
        const HistoryEntry& e = entries_[std::size_t(row)];
        if (e.dataPath == selected->first && e.id == selected->second) {
            current = list_->topLevelItem(row);
        }
    }
    if (current) {
        list_->setCurrentItem(current);
    }
    // Set here as well as by the selection signal, so that the button is also right when the list
    // is empty and nothing gets selected.
    undoButton_->setEnabled(selectedEntry() != nullptr);
}

void HistoryWindow::watchHistories() {
    // An empty directory setting stands for the default one.
    const std::string directory =
        state_.history.directory.empty() ? defaultHistoryDirectory() : state_.history.directory;
    // The directory is watched for history files that appear or vanish, and the files themselves
    // for changes of their content.
    QStringList paths{fileText(directory)};
    const QDir folder(paths.front());
    for (const QString& name : folder.entryList({QStringLiteral("*.history")}, QDir::Files)) {
        paths << folder.filePath(name);
    }
    const QStringList watched = watcher_->files() + watcher_->directories();
    // Qt prints a warning when asked to remove an empty list, which is the case on the first call.
    if (!watched.isEmpty()) {
        watcher_->removePaths(watched);
    }
    (void)watcher_->addPaths(paths);
}

// The pointer leads into entries_ and is valid until the next refresh(). With `undoable`, only an
// entry in the Complete state is returned.
const HistoryEntry* HistoryWindow::selectedEntry(bool undoable) const {
    const QTreeWidgetItem* item = list_->currentItem();
    // Qt's current item is the one with the focus and need not be selected, so both are checked.
    if (!item || !item->isSelected()) {
        return nullptr;
    }
    const auto index = std::size_t(item->data(0, Qt::UserRole).toULongLong());
    if (index >= entries_.size() || (undoable && entries_[index].state != EntryState::Complete)) {
        return nullptr;
    }
    return &entries_[index];
}

void HistoryWindow::undoSelected() {
    const HistoryEntry* selected = selectedEntry();
    if (!selected || ui::changeUnderWay(this)) {
        return;
    }
    // A copy, since a refresh() set off while the question is open can replace entries_ and leave
    // `selected` dangling.
    const HistoryEntry entry = *selected;
    // Asked before the file is opened (which may put back a change that a crash cut off).
    if (!messages::question(this, QStringLiteral("Undo \"%1\" in %2?\n\n%3\n\nThe records get "
                                                 "back what they held before it.")
                                      .arg(fromStd(entry.action), fileText(entry.dataPath),
                                           changetext::describe(entry)))) {
        return;
    }
    DataFile::Options options;
    options.history = state_.history;
    options.keepHistory = state_.keepHistory;
    Result<std::unique_ptr<DataFile>> data =
        ui::openDataFile(this, entry.dataPath, entry.kind, options);
    if (!data) {
        messages::warning(this, ui::sentence(data.error()));
    } else {
        (void)ui::undo(this, **data, entry);
    }
    // Runs after a failure too. The old selection is dropped on purpose, so the first row, the
    // newest entry, is selected.
    refresh(false);
}

void HistoryWindow::clearHistory() {
    if (ui::changeUnderWay(this)) {
        return;
    }
    if (!messages::question(this, QStringLiteral("Clear the change history of every file? The "
                                                 "changes stay in the files, but can no longer "
                                                 "be undone."))) {
        return;
    }
    // Many entries can belong to one data file, whose journal needs clearing only once: 40 entries
    // of two files open two journals.
    QSet<QString> done;
    for (const HistoryEntry& e : entries_) {
        const QString path = fileText(e.dataPath);
        if (done.contains(path)) {
            continue;
        }
        done.insert(path);
        Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(e.dataPath, state_.history);
        // Holds either the failure to open the journal or the result of clearing it. Both are
        // reported the same way, and the loop goes on with the next file.
        Status status = journal ? (*journal)->clear() : journal.error();
        if (!status) {
            messages::warning(this, status);
        }
    }
    refresh();
}

// The shared state makes the limit count at once in this program, the settings file for later
// starts. No history is shortened here.
void HistoryWindow::limitChanged(int limit) {
    state_.history.limit = std::size_t(limit);
    storeHistoryLimit(limit);
}

} // namespace velmaro
