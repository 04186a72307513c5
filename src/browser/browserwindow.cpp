#include "browser/browserwindow.h"

#include "browser/rostermodel.h"
#include "records/fieldrules.h"
#include "records/numbers.h"
#include "settings/settings.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui_browserwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace velmaro::browser {

namespace {

// "Change 12 Records...", "Change 1 Record...".
QString changeButtonText(std::int64_t rows) {
    return rows == 1 ? QStringLiteral("C&hange 1 Record...")
                     : QStringLiteral("C&hange %L1 Records...").arg(rows);
}

// The editor of a cell. It takes a text of any length, so that a text longer than its field
// (typed, or pasted) reaches the field rules and is refused with the screen's message, never cut.
// Enter writes it, and so does a move to another cell of the table (Tab, a click), as in Qt's
// item views; Escape drops it, and so does the focus leaving the table for another control or
// another window, which Qt's delegate would write.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(QAbstractItemView* table) : QStyledItemDelegate(table), table_(table) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* box = qobject_cast<QLineEdit*>(editor)) {
            box->setObjectName(QStringLiteral("celleditor"));
        }
        return editor;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (!editor || event->type() != QEvent::FocusOut ||
            (editor->isActiveWindow() && QApplication::focusWidget() == editor)) {
            return QStyledItemDelegate::eventFilter(object, event);
        }
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (w == editor || w == table_) {
                // Within the editor (its menu), or on to another cell: as Qt does it.
                return QStyledItemDelegate::eventFilter(object, event);
            }
        }
        const bool backToTable =
            static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason;
        emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        if (backToTable) {
            table_->setFocus(); // where the focus is when the window is active again
        }
        return false;
    }

private:
    QAbstractItemView* table_;
};

QString fromBytes(const std::string& bytes) {
    return paths::text(bytes);
}

// The data file of a kind in `directory`, by the rule the editors follow.
std::string inDirectory(const std::string& directory, RecordKind kind) {
    return settings::dataPathFor(directory, kind == RecordKind::Player ? "player" : "team")
        .value_or(std::string());
}

// The strings are decoded with fromUtf8 by both callers, because two of the signs lie outside
// ASCII.
const char* compareText(Compare compare) {
    switch (compare) {
    case Compare::Equal:
        return "=";
    case Compare::Less:
        return "<";
    case Compare::LessEqual:
        return "\u2264";
    case Compare::Greater:
        return ">";
    case Compare::GreaterEqual:
        return "\u2265";
    case Compare::Between:
        return "between";
    }
    // Reached only by a value that names no enumerator, which is possible because a Compare can be
    // made from an int by a cast.
    return "";
}

} // namespace

struct BrowserWindow::Job {
    std::thread thread;
    std::shared_ptr<Progress> progress;
    std::atomic<bool> done{false};
    // Waits for `done` with a lock and a condition, not std::atomic's wait: the C++ library of
    // MinGW (GCC 12) can miss the notification where the system has no futex, and the waiting
    // job then never ends.
    std::mutex mutex;
    std::condition_variable ended;

    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
    }
    void waitUntilDone() {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return done.load(); });
    }
};

BrowserWindow::BrowserWindow(RecordKind kind, const std::string& directory, QWidget* parent)
    : QWidget(parent), kind_(kind), directory_(directory), dataPath_(inDirectory(directory, kind)),
      teamsPath_(inDirectory(directory, RecordKind::Team)),
      ui_(std::make_unique<Ui::BrowserWindow>()) {
    const bool players = kind == RecordKind::Player;
    setObjectName(players ? QStringLiteral("playerbrowser") : QStringLiteral("teambrowser"));
    // Closing the window deletes it, so it must be created with new, and whoever holds a pointer
    // to it must expect the pointer to go stale.
    setAttribute(Qt::WA_DeleteOnClose);
    // The browser stands beside the main window and the screens; it does not keep the program
    // running once they are gone.
    setAttribute(Qt::WA_QuitOnClose, false);

    // The model comes before the form's controls are set up because the filter controls and the
    // table are both built from its columns.
    model_ = new RosterModel(kind, this);
    model_->setObjectName(QStringLiteral("rostermodel"));

    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("%1 - %2").arg(players ? QStringLiteral("Browse Players")
                                                         : QStringLiteral("Browse Teams"),
                                                 fromBytes(dataPath_)));
    ui_->quicktext->setPlaceholderText(players
                                           ? QStringLiteral("first name, last name, nation or club")
                                           : QStringLiteral("long or short name"));
    ui_->hint->setText(
        QStringLiteral("Double-click a row or press Enter to open it in the %1 screen.")
            .arg(players ? QStringLiteral("player") : QStringLiteral("team")));
    // The form can not give a control the name `export` (a word of C++): it is named here.
    ui_->exportcsv->setObjectName(QStringLiteral("export"));

    // The order matters: connectTable uses the table's selection model, which setUpTable replaces
    // when it sets the model.
    setUpFilterControls();
    setUpTable();
    connectTable();
    connectButtons();
    // The timer polls the jobs every 50 ms while there are any; startJob starts it and watchJobs
    // stops it.
    watch_.setInterval(50);
    connect(&watch_, &QTimer::timeout, this, &BrowserWindow::watchJobs);

    // The combo box chose its first column while it was being filled, before its signal was
    // connected, so the comparisons for that column are filled in here.
    conditionColumnChanged();
    openFile();
    if (players) {
        buildTeams();
    }
}

void BrowserWindow::setUpFilterControls() {
    // A long count (a comparison's) takes a second line rather than widening the window.
    ui_->count->setWordWrap(true);
    ui_->count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui_->count->setMinimumWidth(ui_->count->fontMetrics().horizontalAdvance(
        QStringLiteral("9,999,999 of 9,999,999 records")));
    const auto& columns = model_->columns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c].isText()) {
            ui_->conditioncolumn->addItem(QString::fromStdString(columns[c].caption), int(c));
        }
    }
    quickDelay_.setSingleShot(true);
    quickDelay_.setInterval(250);
    connect(ui_->quicktext, &QLineEdit::textChanged, &quickDelay_, qOverload<>(&QTimer::start));
    connect(&quickDelay_, &QTimer::timeout, this, [this] {
        Query query = requested_;
        query.quickText = ui_->quicktext->text().toStdString();
        runQuery(query);
    });
    connect(ui_->quicktext, &QLineEdit::returnPressed, this, [this] {
        if (quickDelay_.isActive()) {
            quickDelay_.stop();
            Query query = requested_;
            query.quickText = ui_->quicktext->text().toStdString();
            runQuery(query);
        }
    });
    connect(ui_->conditioncolumn, &QComboBox::currentIndexChanged, this,
            &BrowserWindow::conditionColumnChanged);
    connect(ui_->conditioncompare, &QComboBox::currentIndexChanged, this, [this] {
        ui_->conditionupper->setVisible(ui_->conditioncompare->currentData().toInt() ==
                                        int(Compare::Between));
    });
    connect(ui_->addcondition, &QPushButton::clicked, this, &BrowserWindow::addConditionClicked);
    connect(ui_->conditionvalue, &QLineEdit::returnPressed, this,
            &BrowserWindow::addConditionClicked);
    connect(ui_->conditionupper, &QLineEdit::returnPressed, this,
            &BrowserWindow::addConditionClicked);
    connect(ui_->removecondition, &QPushButton::clicked, this,
            &BrowserWindow::removeConditionClicked);
}

void BrowserWindow::setUpTable() {
    QTableView* table = ui_->table;
    table->setModel(model_);
    // The form lets F2 or a typed character edit a cell; a double-click and Enter open the record.
    table->setItemDelegate(new CellDelegate(table));
    // Fixed row heights and column widths: the view never measures every row. The model gives the
    // table a window of the rows; the bar beside the table (rowscroll) scrolls through all of
    // them, the table's own vertical bar is never shown.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    const auto& columns = model_->columns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const QString caption = QString::fromStdString(columns[c].caption);
        const int text = table->fontMetrics().horizontalAdvance(caption) + 24;
        // Room for the widest number of a number column: record and team numbers of the largest
        // files, four-byte numbers, a byte.
        const Column& column = columns[c];
        const int digits = column.kind == ColumnKind::Field
                               ? (column.field->kind == FieldKind::FourByte     ? 11
                                  : column.field->kind == FieldKind::ByteNumber ? 3
                                                                                : 0)
                               : 7;
        const int number = table->fontMetrics().horizontalAdvance(QString(digits, u'9')) + 12;
        const int wanted = column.isText() ? 120 : std::max(48, number);
        table->setColumnWidth(int(c), std::max(wanted, std::min(text, 120)));
    }
    ui_->table->setFrozenColumns(frozenColumnsOf(kind_));
    // The rest of the table's look is in the form: cells chosen as in a spreadsheet, captions that
    // keep their font when a cell is chosen, no row numbers.
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
}

void BrowserWindow::connectTable() {
    connect(ui_->table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &BrowserWindow::headerClicked);
    connect(ui_->table, &QTableView::doubleClicked, this, &BrowserWindow::openRow);
    // The edit is written once the cell's editor has closed, so that a question about it never
    // stands in the middle of the table's own handling of the key that ended the edit.
    connect(
        model_, &RosterModel::editRequested, this,
        [this](qint64 number, int column, const QString& text, const QByteArray& shown) {
            (void)editCell(number, column, text,
                           std::vector<std::uint8_t>(shown.begin(), shown.end()));
        },
        Qt::QueuedConnection);
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    undo->setObjectName(QStringLiteral("undochange"));
    connect(undo, &QShortcut::activated, this, &BrowserWindow::undoLastChange);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        auto* redo = new QShortcut(keys, this);
        redo->setObjectName(QStringLiteral("redochange"));
        connect(redo, &QShortcut::activated, this, &BrowserWindow::redoLastUndo);
    }
    connect(ui_->table, &RosterTable::cellChosen, this, &BrowserWindow::cellChosen);
    // The cells chosen stay through a reset of the model that shows the same rows (the window's
    // rows given anew, the file read again); other rows drop them.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        rowsBeforeReset_ = model_->rows().get();
        shownBeforeReset_ = model_->shownRows();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (model_->rows().get() != rowsBeforeReset_ || model_->shownRows() != shownBeforeReset_) {
            selection_.clear();
        }
        showSelection();
    });
    connect(ui_->rowscroll, &QScrollBar::valueChanged, this,
            [this](int value) { showTopRow(value); });
    connect(ui_->table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &BrowserWindow::tableScrolled);
    connect(ui_->table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!movingWindow_) {
                    currentShownRow_ =
                        current.isValid() ? model_->windowStart() + current.row() : -1;
                }
            });
}

void BrowserWindow::connectButtons() {
    connect(ui_->cancel, &QPushButton::clicked, this, &BrowserWindow::cancelClicked);
    connect(ui_->exportcsv, &QPushButton::clicked, this, &BrowserWindow::exportClicked);
    connect(ui_->changerecords, &QPushButton::clicked, this, &BrowserWindow::showChangeDialog);
    connect(ui_->comparewith, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Compare With the Game Directory"), paths::text(directory_));
        if (!chosen.isEmpty()) {
            (void)compareWith(paths::native(chosen));
        }
    });
    connect(ui_->exportdifferences, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Differences"), QString(),
                                         QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty()) {
            (void)exportDifferences(path);
        }
    });
    connect(ui_->takevalues, &QPushButton::clicked, this, [this] { (void)takeTheirValues(); });
    connect(ui_->endcomparison, &QPushButton::clicked, this, [this] { runQuery(requested_); });
    connect(ui_->check, &QPushButton::clicked, this, [this] {
        if (isChecking()) {
            endCheck();
        } else {
            startCheck();
        }
    });
    connect(ui_->checkrule, &QComboBox::currentIndexChanged, this, &BrowserWindow::showCheckRule);
    connect(ui_->fixfindings, &QPushButton::clicked, this, &BrowserWindow::fixChosenRule);
    connect(ui_->close, &QPushButton::clicked, this, &QWidget::close);
}

// Every job is told to stop before the first join, so that they wind down side by side and a query
// waiting for its predecessor is not held up by one that still runs at full length. The joins are
// needed because the workers use this window to post their outcome; what they have posted but not
// delivered is discarded by Qt along with the window.
BrowserWindow::~BrowserWindow() {
    for (auto& job : jobs_) {
        job->progress->cancel = true;
    }
    for (auto& job : jobs_) {
        job->thread.join();
    }
    jobs_.clear();
    lastQuery_.reset();
    // The rows and the teams go with the window, and what the allocator kept of them and of the
    // window's widgets goes back to the system once they are deleted.
    model_->setRows(nullptr);
    model_->setTeams(nullptr);
    teams_.reset();
    // The call is put off to the next turn of the event loop, when the members and widgets have
    // been freed too. It hangs on the application object and captures nothing, as this window no
    // longer exists then.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { giveBackFreeMemory(); });
}

QTableView* BrowserWindow::table() const {
    return ui_->table;
}

QScrollBar* BrowserWindow::rowScroll() const {
    return ui_->rowscroll;
}

void BrowserWindow::openFile() {
    dropComparison(); // it was of the file that was at the path
    dropCheck();
    session_.reset();
    // As every opening of a data file: a change that a crash cut off is put back before a row is
    // read, and the user is told. A file that can not be opened so (said already) shows no rows.
    const bool recovered = openForChange() != nullptr;
    dataIdentity_ = ReadOnlyFile::identityAt(dataPath_);
    rowsLetGo_ = false;
    if (Status status = model_->open(recovered ? dataPath_ : std::string()); !status && recovered) {
        messages::warning(this, status);
    }
    currentShownRow_ = -1;
    updateRowScroll();
    if (!requested_.isPlain()) {
        runQuery(requested_);
    }
    updateCount();
}

// Builds the index of teams in the background and gives it to the model when it is ready. Its
// progress is not made current_, so it does not show in the progress panel, and neither a new
// query nor the Cancel button stops it.
void BrowserWindow::buildTeams() {
    teamsIdentity_ = ReadOnlyFile::identityAt(teamsPath_);
    auto progress = std::make_shared<Progress>();
    const std::string path = teamsPath_;
    // The outer pointer is a box shared by the worker, which fills it, and the posted call, which
    // reads it afterwards. It stays null when memory runs out, and the window then holds no team
    // index.
    auto index = std::make_shared<std::shared_ptr<const TeamIndex>>();
    startJob(
        [this, path, index](Progress& p) {
            try {
                *index = TeamIndex::build(path, &p.cancel);
            } catch (const std::bad_alloc&) {
                // Without the teams, the team column stays empty.
            }
            giveBackFreeMemory();
            // From the worker's thread this call is queued, so teams_ and the model are touched
            // only by the window's own thread.
            QMetaObject::invokeMethod(this, [this, index] {
                teams_ = *index;
                model_->setTeams(teams_);
            });
        },
        progress);
}

bool BrowserWindow::isBusy() const {
    if (checkTask_ && checkTask_->isRunning()) {
        return true;
    }
    for (const auto& job : jobs_) {
        if (!job->done.load()) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<BrowserWindow::Job> BrowserWindow::startJob(std::function<void(Progress&)> work,
                                                            std::shared_ptr<Progress> progress) {
    auto job = std::make_shared<Job>();
    Job* raw = job.get();
    job->progress = progress;
    job->thread = std::thread([work = std::move(work), progress, raw] {
        work(*progress);
        raw->finish();
    });
    jobs_.push_back(job);
    watch_.start();
    return job;
}

void BrowserWindow::watchJobs() {
    // Threads that have ended are joined; their outcome has been posted to this window.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    // With the rows shown before let go, the table is empty: the progress shows at once.
    if (current_ && (rowsLetGo_ || since_.elapsed() >= progressDelayMs_)) {
        const std::int64_t total = current_->total.load();
        const std::int64_t done = current_->done.load();
        ui_->progress->setValue(total > 0 ? int(done * 1000 / total) : 0);
        ui_->progresstext->setText(QStringLiteral("%L1 of %L2 %3")
                                       .arg(done)
                                       .arg(total)
                                       .arg(QLatin1String(total == 1 ? "record" : "records")));
        ui_->progresspanel->show();
    }
    if (jobs_.empty()) {
        watch_.stop();
    }
}

void BrowserWindow::setQuery(const Query& query) {
    runQuery(query);
}

void BrowserWindow::addCondition(const Condition& condition) {
    // It builds on the query last requested, not the one last applied, so that a condition added
    // while another query still runs does not lose that query's changes.
    Query query = requested_;
    query.conditions.push_back(condition);
    runQuery(query);
}

void BrowserWindow::runQuery(Query query) {
    dropComparison();
    dropCheck();
    if (current_) {
        current_->cancel = true; // its outcome would be out of date
        current_.reset();
    }
    requested_ = query;
    showQuery(query);
    if (query.isPlain()) {
        applied_ = query;
        rowsLetGo_ = false;
        model_->setRows(nullptr);
        currentShownRow_ = -1;
        updateRowScroll();
        ui_->progresspanel->hide();
        updateCount();
        emit jobFinished();
        return;
    }
    if (model_->rows() && std::int64_t(model_->rows()->size()) >= largeResult_) {
        // The rows shown go before the new ones are made: one large result at a time.
        model_->setRows(std::make_shared<const RowNumbers>());
        currentShownRow_ = -1;
        rowsLetGo_ = true;
        updateRowScroll();
        updateCount();
    }
    const bool letGo = rowsLetGo_;
    auto progress = std::make_shared<Progress>();
    current_ = progress;
    since_.start();
    const std::string path = dataPath_;
    const RecordKind kind = kind_;
    const auto columns = model_->columns();
    auto teams = teams_;
    const bool needsTeams = usesTeams(query);
    const std::string teamsPath = teamsPath_;
    lastQuery_ = startJob(
        [this, path, kind, columns, teams, needsTeams, teamsPath, query, progress, letGo,
         before = lastQuery_](Progress& p) mutable {
            if (before) {
                before->waitUntilDone(); // the query this one replaces has let go of its memory
                before.reset();
            }
            ReadOnlyFile file;
            std::optional<Result<Rows>> result;
            if (p.cancel.load()) {
                // Replaced before it began.
            } else if (Status status = file.open(path); !status) {
                result = Result<Rows>(status);
            } else {
                try {
                    if (needsTeams && !teams) {
                        teams = TeamIndex::build(teamsPath, &p.cancel);
                    }
                    result = velmaro::browser::runQuery(file, kind, wholeRecords(kind, file.size()),
                                                        columns, query, teams, p);
                } catch (const std::bad_alloc&) {
                    result = Result<Rows>(Status::failure(
                        "There is not enough memory to sort and filter the records of " + path +
                        (letGo ? ". The records are shown in the file's order."
                               : ". The rows shown before stay.")));
                }
            }
            if (p.cancel.load()) {
                result.reset(); // its rows go here, before another query's are made
            }
            teams.reset();
            giveBackFreeMemory();
            auto shared = std::make_shared<std::optional<Result<Rows>>>(std::move(result));
            QMetaObject::invokeMethod(this, [this, query, progress, shared] {
                if (current_ != progress) {
                    return; // a later query replaced this one
                }
                finishQuery(query, std::move(*shared));
            });
        },
        progress);
}

// Tells whether the sort column or a condition looks at the team number or team name, in which
// case the worker must have the team index.
bool BrowserWindow::usesTeams(const Query& query) const {
    const auto& columns = model_->columns();
    const auto isTeam = [&](int c) {
        return columns[std::size_t(c)].kind == ColumnKind::TeamNumber ||
               columns[std::size_t(c)].kind == ColumnKind::TeamName;
    };
    return isTeam(query.sortColumn) ||
           std::any_of(query.conditions.begin(), query.conditions.end(),
                       [&](const Condition& c) { return isTeam(c.column); });
}

void BrowserWindow::finishQuery(const Query& query, std::optional<Result<Rows>> result) {
    current_.reset();
    ui_->progresspanel->hide();
    if (rowsLetGo_ && !(result && *result)) {
        // The rows shown before were let go when this query began.
        if (!result && !(query == applied_)) {
            runQuery(applied_); // Cancel: they are made again
            return;
        }
        if (result) {
            messages::warning(this, result->error());
        }
        runQuery(Query{}); // else every record in the file's order
        return;
    }
    if (!result) {
        requested_ = applied_; // cancelled: the rows shown before stay
        showQuery(applied_);
    } else if (!*result) {
        requested_ = applied_;
        showQuery(applied_);
        messages::warning(this, result->error());
    } else {
        applied_ = query;
        rowsLetGo_ = false;
        model_->setRows(std::make_shared<const RowNumbers>(std::move(result->value().numbers)));
        currentShownRow_ = -1;
        updateRowScroll();
    }
    updateCount();
    emit jobFinished();
}

void BrowserWindow::showQuery(const Query& query) {
    // The box is written only if its text differs, because setText would move the cursor of
    // someone who is still typing. The blocker keeps the new text from starting the search delay
    // and with it another query.
    if (ui_->quicktext->text().toStdString() != query.quickText) {
        const QSignalBlocker blocker(ui_->quicktext);
        ui_->quicktext->setText(QString::fromStdString(query.quickText));
    }
    ui_->conditions->clear();
    // The list keeps the order of query.conditions, and removeConditionClicked relies on that to
    // turn a list row into a condition.
    for (const Condition& condition : query.conditions) {
        ui_->conditions->addItem(conditionText(condition));
    }
    ui_->removecondition->setEnabled(!query.conditions.empty());
    ui_->table->horizontalHeader()->setSortIndicator(
        query.sortColumn, query.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void BrowserWindow::updateCount() {
    if (const auto& marks = model_->marks()) {
        const exchange::Comparison& c = marks->comparison;
        const std::int64_t differing = marks->stillDiffering;
        QString text = differing == 1 ? QStringLiteral("1 record differs")
                                      : QStringLiteral("%L1 records differ").arg(differing);
        if (c.onlyInOther() > 0) {
            text += QStringLiteral(" (%L1 only in the other file)").arg(c.onlyInOther());
        }
        if (c.onlyInThis() > 0) {
            text += QStringLiteral("; %L1 only in this file").arg(c.onlyInThis());
        }
        if (c.differOnlyInUnshownBytes > 0) {
            text += (c.differOnlyInUnshownBytes == 1
                         ? QStringLiteral("; 1 differs")
                         : QStringLiteral("; %L1 differ").arg(c.differOnlyInUnshownBytes)) +
                    QStringLiteral(" only in bytes no column shows (not listed)");
        }
        ui_->count->setText(text);
        ui_->count->setToolTip(QStringLiteral(
            "A record is listed when a value that a column shows differs. Bytes that no column "
            "shows (after a name's end, flag bytes that show alike) count only then."));
        ui_->changerecords->setText(changeButtonText(changeRows()));
        ui_->changerecords->setEnabled(false);
        return;
    }
    ui_->count->setToolTip(QString());
    if (isChecking()) {
        ui_->count->setText(checkCountText());
        ui_->changerecords->setText(changeButtonText(changeRows()));
        ui_->changerecords->setEnabled(model_->shownRows() > 0);
        return;
    }
    ui_->changerecords->setText(changeButtonText(changeRows()));
    ui_->changerecords->setEnabled(!rowsLetGo_ && model_->shownRows() > 0);
    if (rowsLetGo_) {
        ui_->count->setText(QStringLiteral("\u2026 of %L1 records").arg(model_->totalRecords()));
        return;
    }
    ui_->count->setText(
        QStringLiteral("%L1 of %L2 %3")
            .arg(model_->shownRows())
            .arg(model_->totalRecords())
            .arg(QLatin1String(model_->totalRecords() == 1 ? "record" : "records")));
}

QString BrowserWindow::conditionText(const Condition& condition) const {
    const Column& column = model_->columns()[std::size_t(condition.column)];
    const QString caption = QString::fromStdString(column.caption);
    if (column.isFlag()) {
        // Both texts are filled in by one call, so a percent sign within a caption is not taken
        // for a placeholder. The values match those set in addConditionClicked: 0 clear, 1 ticked,
        // 2 greyed.
        return QStringLiteral("%1 is %2")
            .arg(caption, condition.value == 0   ? QStringLiteral("clear")
                          : condition.value == 1 ? QStringLiteral("ticked")
                                                 : QStringLiteral("greyed"));
    }
    if (condition.compare == Compare::Between) {
        return QStringLiteral("%1 between %2 and %3")
            .arg(caption, QString::number(condition.value), QString::number(condition.upper));
    }
    return QStringLiteral("%1 %2 %3")
        .arg(caption, QString::fromUtf8(compareText(condition.compare)),
             QString::number(condition.value));
}

void BrowserWindow::conditionColumnChanged() {
    const int column = ui_->conditioncolumn->currentData().toInt();
    const Column& chosen = model_->columns()[std::size_t(column)];
    // Clearing and refilling would otherwise report a change of index at each stage. As the
    // handler that shows the second number box is silenced too, that box is hidden by hand below;
    // the first item is never the range.
    const QSignalBlocker blocker(ui_->conditioncompare);
    ui_->conditioncompare->clear();
    if (chosen.isFlag()) {
        // The choices for a flag all carry Equal, so the item's data can not tell them apart.
        // addConditionClicked goes by their position, and the two must be changed together.
        ui_->conditioncompare->addItem(QStringLiteral("is ticked"), int(Compare::Equal));
        ui_->conditioncompare->addItem(QStringLiteral("is clear"), int(Compare::Equal));
        if (chosen.field->kind == FieldKind::FlagByte) {
            ui_->conditioncompare->addItem(QStringLiteral("is greyed"), int(Compare::Equal));
        }
    } else {
        for (Compare compare : {Compare::Equal, Compare::Less, Compare::LessEqual, Compare::Greater,
                                Compare::GreaterEqual, Compare::Between}) {
            ui_->conditioncompare->addItem(QString::fromUtf8(compareText(compare)), int(compare));
        }
    }
    ui_->conditionvalue->setVisible(!chosen.isFlag());
    ui_->conditionupper->setVisible(false);
}

void BrowserWindow::addConditionClicked() {
    Condition condition;
    condition.column = ui_->conditioncolumn->currentData().toInt();
    const Column& chosen = model_->columns()[std::size_t(condition.column)];
    if (chosen.isFlag()) {
        condition.compare = Compare::Equal;
        const int choice = ui_->conditioncompare->currentIndex();
        // Position 0, ticked, becomes 1; position 1, clear, becomes 0; position 2, greyed, becomes
        // 2.
        condition.value = choice == 0 ? 1 : choice == 1 ? 0 : 2;
    } else {
        condition.compare = Compare(ui_->conditioncompare->currentData().toInt());
        const auto value = readSearchNumber(ui_->conditionvalue->text().toStdString());
        // On input that is not a whole number, the query stays as it is and the text is selected,
        // ready to be typed over.
        if (!value.wholeValue) {
            messages::warning(this, QStringLiteral("%1: \"%2\" is not a whole number.")
                                        .arg(QString::fromStdString(chosen.caption),
                                             ui_->conditionvalue->text()));
            ui_->conditionvalue->setFocus();
            ui_->conditionvalue->selectAll();
            return;
        }
        condition.value = *value.wholeValue;
        if (condition.compare == Compare::Between) {
            const auto upper = readSearchNumber(ui_->conditionupper->text().toStdString());
            if (!upper.wholeValue) {
                messages::warning(this, QStringLiteral("%1: \"%2\" is not a whole number.")
                                            .arg(QString::fromStdString(chosen.caption),
                                                 ui_->conditionupper->text()));
                ui_->conditionupper->setFocus();
                ui_->conditionupper->selectAll();
                return;
            }
            condition.upper = *upper.wholeValue;
        }
    }
    addCondition(condition);
}

void BrowserWindow::removeConditionClicked() {
    Query query = requested_;
    if (query.conditions.empty()) {
        return;
    }
    const int row = ui_->conditions->currentRow();
    // With no row chosen, currentRow is -1 and the last condition goes: of three conditions, the
    // one at index 2.
    const std::size_t at = row >= 0 && std::size_t(row) < query.conditions.size()
                               ? std::size_t(row)
                               : query.conditions.size() - 1;
    query.conditions.erase(query.conditions.begin() + std::ptrdiff_t(at));
    runQuery(query);
}

void BrowserWindow::headerClicked(int section) {
    if (section == model_->findingColumn()) {
        return; // findings are not sorted
    }
    Query query = requested_;
    if (query.sortColumn == section) {
        query.descending = !query.descending;
    } else {
        query.sortColumn = section;
        query.descending = false;
    }
    runQuery(query);
}

void BrowserWindow::cancelClicked() {
    if (current_) {
        // This only raises the flag. The job notices it in its own time and its posted outcome
        // then restores the controls.
        current_->cancel = true;
    }
}

void BrowserWindow::openRow(const QModelIndex& index) {
    // The index counts within the model's window; the model turns it into a record number, and a
    // negative one means there is nothing to open.
    const std::int64_t number = model_->recordAt(index.row());
    if (number >= 0) {
        emit openRecordRequested(kind_, std::int32_t(number));
    }
}

bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Not the keys that come on from the cell's editor, which have their own meaning there.
        if (!ui_->table->isEditing() && sheetKey(*key)) {
            return true;
        }
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
            model_->isFlagCell(ui_->table->currentIndex())) {
            toggleCurrentFlag();
            return true;
        }
        // The Enter that ends a cell's edit comes on to the table from the cell's box, which has
        // the focus: it writes the cell, and does not open the record.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !ui_->table->hasFocus()) {
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            ui_->table->currentIndex().isValid()) {
            openRow(ui_->table->currentIndex());
            return true;
        }
        // The first and the last row shown, not those of the model's window.
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
            (key->modifiers() & Qt::ControlModifier)) {
            moveCurrent(key->key() == Qt::Key_Home ? 0 : model_->shownRows() - 1, -1,
                        key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    if (watched == ui_->table->viewport() && event->type() == QEvent::Resize) {
        model_->setWindowRows(std::max(windowRowsWanted_, 4 * pageRows()));
        QTimer::singleShot(0, this, &BrowserWindow::updateRowScroll);
    }
    return QWidget::eventFilter(watched, event);
}

// Counts the whole rows that fit: a viewport 510 pixels high with rows of 20 gives 25. Both lower
// limits of 1 keep the result usable as a divisor and a page step while the table has no real
// height.
int BrowserWindow::pageRows() const {
    const int rowHeight = std::max(1, ui_->table->verticalHeader()->defaultSectionSize());
    return std::max(1, ui_->table->viewport()->height() / rowHeight);
}

// The table's own bar counts in rows, so its value is the top row within the window: a window
// start of 1000 and a value of 37 give shown row 1037. Scrolling by pixels would break this sum.
std::int64_t BrowserWindow::topShownRow() const {
    return model_->windowStart() + ui_->table->verticalScrollBar()->value();
}

void BrowserWindow::setWindowRows(int rows) {
    windowRowsWanted_ = rows;
    model_->setWindowRows(std::max(windowRowsWanted_, 4 * pageRows()));
    currentShownRow_ = -1;
    updateRowScroll();
}

void BrowserWindow::updateRowScroll() {
    // The bar stands beside the rows: below the column captions, above the table's own
    // horizontal bar.
    const int frame = ui_->table->frameWidth();
    const QScrollBar* across = ui_->table->horizontalScrollBar();
    ui_->rowscrollcolumn->setContentsMargins(0, ui_->table->horizontalHeader()->height() + frame, 0,
                                             (across->isVisible() ? across->height() : 0) + frame);
    const int page = pageRows();
    // The range and value are set to follow the table. Without the blocker, they would come back
    // through showTopRow as if the user had moved the bar.
    const QSignalBlocker blocker(ui_->rowscroll);
    // The largest value is the top row of the last page: 1000 rows with a page of 25 give 975. If
    // everything fits on one page, the range is empty.
    ui_->rowscroll->setRange(0, int(std::max<std::int64_t>(0, model_->shownRows() - page)));
    ui_->rowscroll->setPageStep(page);
    ui_->rowscroll->setSingleStep(1);
    ui_->rowscroll->setValue(int(topShownRow()));
}

// Scrolls so that shown row `top` comes first, moving the model's window only if the page would
// not lie wholly within it or if centreWindow asks for it.
void BrowserWindow::showTopRow(std::int64_t top, bool centreWindow) {
    const int page = pageRows();
    top = std::clamp<std::int64_t>(top, 0, std::max<std::int64_t>(0, model_->shownRows() - page));
    const std::int64_t start = model_->windowStart();
    if (centreWindow || top < start || top + page > start + model_->rowCount()) {
        // The window moves so that the row is in its middle.
        moveWindow(top - (model_->windowRows() - page) / 2);
    }
    // moveWindow clears this flag when it ends, so it is set again here to keep tableScrolled from
    // answering this change.
    movingWindow_ = true;
    ui_->table->verticalScrollBar()->setValue(int(top - model_->windowStart()));
    movingWindow_ = false;
    const QSignalBlocker blocker(ui_->rowscroll);
    ui_->rowscroll->setValue(int(topShownRow()));
}

void BrowserWindow::tableScrolled() {
    if (movingWindow_) {
        return;
    }
    {
        const QSignalBlocker blocker(ui_->rowscroll);
        ui_->rowscroll->setValue(int(topShownRow()));
    }
    // Keys, the wheel and the view's own scrolling move within the window; near its edge, with
    // more rows beyond, the window moves on (once the view has done what it is doing).
    const std::int64_t start = model_->windowStart();
    const std::int64_t rows = model_->rowCount();
    const std::int64_t value = ui_->table->verticalScrollBar()->value();
    const std::int64_t margin = rows / 4;
    const bool nearTop = start > 0 && value < margin;
    // With 100 rows in the window and a page of 25, the margin is 25: a value below 25 is near the
    // top, one above 50 near the end. Recentring puts the value at about 37, outside both margins,
    // so it does not set off another move.
    const bool nearEnd = start + rows < model_->shownRows() && value + pageRows() > rows - margin;
    if ((nearTop || nearEnd) && !recenterQueued_) {
        // Several scroll steps can arrive before the queued call runs; the flag turns them into
        // one move of the window.
        recenterQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            recenterQueued_ = false;
            showTopRow(topShownRow(), true);
        });
    }
}

void BrowserWindow::moveWindow(std::int64_t start) {
    const int column = std::max(0, ui_->table->currentIndex().column());
    const std::int64_t top = topShownRow();
    movingWindow_ = true;
    model_->setWindowStart(start);
    ui_->table->verticalScrollBar()->setValue(int(top - model_->windowStart()));
    // The current row stays with its record row, without scrolling the table to it.
    const bool autoScroll = ui_->table->hasAutoScroll();
    ui_->table->setAutoScroll(false);
    const std::int64_t at = currentShownRow_ - model_->windowStart();
    if (currentShownRow_ >= 0 && at >= 0 && at < model_->rowCount()) {
        ui_->table->selectionModel()->setCurrentIndex(model_->index(int(at), column),
                                                      QItemSelectionModel::NoUpdate);
    } else {
        ui_->table->selectionModel()->clear();
    }
    showSelection();
    ui_->table->setAutoScroll(autoScroll);
    movingWindow_ = false;
}

void BrowserWindow::goToShownRow(std::int64_t row) {
    moveCurrent(row, -1, false);
}

void BrowserWindow::moveCurrent(std::int64_t row, int column, bool extend) {
    row = std::clamp<std::int64_t>(row, 0, model_->shownRows() - 1);
    if (row < 0) {
        return;
    }
    // Taken first: moving the model's window of rows resets the current cell.
    if (column < 0) {
        column = std::max(0, ui_->table->currentIndex().column());
    }
    const int page = pageRows();
    const std::int64_t top = topShownRow();
    if (row < top) {
        showTopRow(row);
    } else if (row >= top + page) {
        showTopRow(row - page + 1);
    }
    ui_->table->setCurrentIndex(model_->index(int(row - model_->windowStart()), column));
    selection_.setShape(model_->shownRows(), model_->columnCount());
    if (extend) {
        selection_.extendTo({row, column});
    } else {
        selection_.choose({row, column});
    }
    showSelection();
}

void BrowserWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The event comes both when the window becomes active and when it stops being so; only the
    // first calls for a look at the files, which may have changed meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refresh();
    }
}

void BrowserWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    session_.reset(); // the file is not held open for a window out of sight
}

void BrowserWindow::refresh() {
    if (comparing_) {
        return; // the comparison reads both files anew as it is
    }
    const auto identity = ReadOnlyFile::identityAt(dataPath_);
    if (identity.file != dataIdentity_.file) {
        openFile(); // another file at the path now
    } else {
        if (identity != dataIdentity_) {
            // Changed since it was last read, maybe by a change that was cut off: opened again,
            // with recovery, before its rows are read.
            session_.reset();
            (void)openForChange();
        }
        model_->reread();
        const bool fileChanged = changed_ || identity != dataIdentity_;
        dataIdentity_ = identity;
        if (fileChanged && isComparing()) {
            compareAgain();
        } else if (fileChanged && !requested_.isPlain() && !isChecking()) {
            runQuery(requested_);
        }
    }
    if (kind_ == RecordKind::Player &&
        (changed_ || ReadOnlyFile::identityAt(teamsPath_) != teamsIdentity_)) {
        buildTeams();
    }
    changed_ = false;
    updateRowScroll();
    updateCount();
}

void BrowserWindow::exportClicked() {
    // Beside the data file.
    const QString suggested =
        QFileInfo(fromBytes(dataPath_))
            .absoluteDir()
            .filePath(kind_ == RecordKind::Player ? QStringLiteral("players.csv")
                                                  : QStringLiteral("teams.csv"));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export the rows shown"), suggested,
                                     QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty()) {
        exportTo(path);
    }
}

void BrowserWindow::exportTo(const QString& path) {
    if (current_) {
        messages::information(this, QStringLiteral("Wait until the rows are sorted and filtered, "
                                                   "then export them."));
        return;
    }
    auto progress = std::make_shared<Progress>();
    current_ = progress;
    since_.start();
    auto numbers = model_->rows();
    const std::int64_t everyRecord = model_->totalRecords();
    const std::string dataPath = dataPath_;
    const std::string outPath = paths::native(path);
    const RecordKind kind = kind_;
    ui_->exportcsv->setEnabled(false);
    startJob(
        [this, numbers, everyRecord, dataPath, outPath, kind, progress](Progress& p) mutable {
            ReadOnlyFile file;
            std::optional<Status> status = file.open(dataPath);
            try {
                if (!numbers) {
                    auto every = std::make_shared<RowNumbers>(std::size_t(everyRecord),
                                                              std::size_t(everyRecord));
                    for (std::size_t i = 0; i < every->size(); ++i) {
                        (*every)[i] = std::uint32_t(i);
                    }
                    numbers = std::move(every);
                }
                if (*status) {
                    status = exportCsv(file, kind, *numbers, outPath, p);
                }
            } catch (const std::bad_alloc&) {
                status = Status::failure("There is not enough memory to export the rows to " +
                                         outPath + ".");
            }
            QMetaObject::invokeMethod(this, [this, status, progress, outPath] {
                ui_->exportcsv->setEnabled(true);
                if (current_ == progress) {
                    current_.reset();
                }
                ui_->progresspanel->hide();
                if (status && !*status) {
                    messages::warning(this, QString::fromStdString(status->message()));
                }
                emit jobFinished();
            });
        },
        progress);
}

void BrowserWindow::showFilterControls(bool usable) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_->quicktext, ui_->conditioncolumn, ui_->conditioncompare, ui_->conditionvalue,
             ui_->conditionupper, ui_->addcondition, ui_->conditions}) {
        control->setEnabled(usable);
    }
    // Removing needs a condition to remove, so this button is not simply switched along with the
    // other controls.
    ui_->removecondition->setEnabled(usable && !requested_.conditions.empty());
}

} // namespace velmaro::browser
