#include "history/historywindow.h"

#include "app/appstate.h"
#include "records/fieldrules.h"
#include "ui/artwork.h"
#include "ui/changetext.h"
#include "ui/keys.h"
#include "ui/messages.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmaro {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString fileText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString recordsText(const HistoryEntry& entry) {
    QStringList numbers;
    QSet<std::int32_t> seen;
    for (const HistoryRecord& r : entry.records) {
        if (!seen.contains(r.number)) {
            seen.insert(r.number);
            numbers << QString::number(r.number);
        }
    }
    if (numbers.size() > 6) {
        const qsizetype more = numbers.size() - 5;
        numbers = numbers.mid(0, 5);
        numbers << QStringLiteral("and %1 more").arg(more);
    }
    return numbers.join(QStringLiteral(", "));
}

enum Column { TimeColumn, FileColumn, RecordsColumn, NameColumn, ChangesColumn };

} // namespace

namespace {
// Where the number of changes kept is remembered: the editor's own settings
// (~/.config/velmaro-editor/velmaro-editor.ini), never the game's 50-byte settings file.
constexpr const char* kLimitKey = "history/limit";
} // namespace

std::size_t storedHistoryLimit(std::size_t fallback) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmaro-editor"),
                       QStringLiteral("velmaro-editor"));
    bool ok = false;
    const int value = settings.value(QLatin1String(kLimitKey)).toInt(&ok);
    return ok && value >= 1 ? std::size_t(value) : fallback;
}

void storeHistoryLimit(int limit) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmaro-editor"),
                       QStringLiteral("velmaro-editor"));
    settings.setValue(QLatin1String(kLimitKey), limit);
}

HistoryWindow::HistoryWindow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("historywindow"));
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
    list_->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("File"),
                            QStringLiteral("Records"), QStringLiteral("Name"),
                            QStringLiteral("Changes")});
    list_->header()->setStretchLastSection(true);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("historysummary"));

    auto* keepLabel = new QLabel(QStringLiteral("&Keep the last"), this);
    limit_ = new QSpinBox(this);
    limit_->setObjectName(QStringLiteral("historylimit"));
    limit_->setRange(1, 1000000);
    limit_->setSingleStep(1000);
    limit_->setValue(int(state_.history.limit));
    limit_->setSuffix(QStringLiteral(" changes of each file"));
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
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { undoButton_->setEnabled(selectedEntry() != nullptr); });
    connect(limit_, &QSpinBox::valueChanged, this, &HistoryWindow::limitChanged);
    keys::pressButtonsOnEnter(this);
    keys::closeOnEscape(this);
    refresh();
}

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

void HistoryWindow::refresh() {
    list_->clear();
    entries_.clear();
    Result<std::vector<HistoryEntry>> read = allEntries(0, state_.history);
    if (!read) {
        messages::warning(this, fromStd(read.error().message()));
    } else {
        entries_ = std::move(*read);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const HistoryEntry& e = entries_[i];
        auto* item = new QTreeWidgetItem(list_);
        item->setData(0, Qt::UserRole, qulonglong(i));
        item->setText(TimeColumn, QDateTime::fromMSecsSinceEpoch(e.timeMs).toLocalTime().toString(
                                      QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        item->setText(FileColumn, fileText(e.dataPath));
        item->setToolTip(FileColumn, fileText(e.dataPath));
        item->setText(RecordsColumn, recordsText(e));
        QStringList names;
        QStringList changes;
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
    summary_->setText(entries_.empty()
                          ? QStringLiteral("No change has been saved yet.")
                          : QStringLiteral("%L1 changes, newest first.").arg(entries_.size()));
    clearButton_->setEnabled(!entries_.empty());
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
    }
    undoButton_->setEnabled(selectedEntry() != nullptr);
}

const HistoryEntry* HistoryWindow::selectedEntry() const {
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item || !item->isSelected()) {
        return nullptr;
    }
    const auto index = std::size_t(item->data(0, Qt::UserRole).toULongLong());
    if (index >= entries_.size() || entries_[index].state != EntryState::Complete) {
        return nullptr;
    }
    return &entries_[index];
}

void HistoryWindow::undoSelected() {
    const HistoryEntry* selected = selectedEntry();
    if (!selected) {
        return;
    }
    const HistoryEntry entry = *selected;
    if (!messages::question(this, QStringLiteral("Undo \"%1\" in %2?\n\n%3\n\nThe records get "
                                                 "back what they held before it.")
                                      .arg(fromStd(entry.action), fileText(entry.dataPath),
                                           changetext::describe(entry)))) {
        return;
    }
    RecordFile& file = state_.file;
    (void)file.closeAllFiles();
    const QString problem = [&]() -> QString {
        if (Status opened = file.openRecordFile(entry.dataPath); !opened) {
            return fromStd(opened.message());
        }
        Result<RecoveryOutcome> recovered = recover(file, entry.kind, state_.history);
        if (!recovered) {
            return fromStd(recovered.error().message());
        }
        if (!recovered->message.empty()) {
            messages::information(this, fromStd(recovered->message));
        }
        std::vector<ChangeConflict> conflicts;
        Result<std::uint64_t> undone =
            undo(file, entry.kind, entry.id, false, &conflicts, state_.history);
        if (!undone && !conflicts.empty()) {
            if (!messages::question(this, fromStd(undone.error().message()) +
                                              QStringLiteral("\n\nUndo anyway and overwrite "
                                                             "those changes?"))) {
                return {};
            }
            undone = undo(file, entry.kind, entry.id, true, nullptr, state_.history);
        }
        return undone ? QString() : fromStd(undone.error().message());
    }();
    (void)file.closeAllFiles();
    if (!problem.isEmpty()) {
        messages::warning(this, problem);
    }
    refresh();
}

void HistoryWindow::clearHistory() {
    if (!messages::question(this, QStringLiteral("Clear the change history of every file? The "
                                                 "changes stay in the files, but can no longer "
                                                 "be undone."))) {
        return;
    }
    QSet<QString> done;
    for (const HistoryEntry& e : entries_) {
        const QString path = fileText(e.dataPath);
        if (done.contains(path)) {
            continue;
        }
        done.insert(path);
        Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(e.dataPath, state_.history);
        Status status = journal ? (*journal)->clear() : journal.error();
        if (!status) {
            messages::warning(this, fromStd(status.message()));
        }
    }
    refresh();
}

void HistoryWindow::limitChanged(int limit) {
    state_.history.limit = std::size_t(limit);
    storeHistoryLimit(limit);
}

} // namespace velmaro
