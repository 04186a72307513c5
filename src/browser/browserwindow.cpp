#include "browser/browserwindow.h"

#include "browser/rostermodel.h"
#include "records/fieldrules.h"
#include "records/numbers.h"
#include "settings/settings.h"
#include "ui/messages.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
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

#include <atomic>
#include <new>

namespace velmaro::browser {

namespace {

// The editor of a cell: a box that takes no more characters than a text field holds.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(const RosterModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* box = qobject_cast<QLineEdit*>(editor)) {
            box->setObjectName(QStringLiteral("celleditor"));
            const Column& column = model_->columns()[std::size_t(index.column())];
            if (column.field && column.field->kind == FieldKind::Text) {
                box->setMaxLength(int(column.field->width));
            }
        }
        return editor;
    }

private:
    const RosterModel* model_;
};

QString fromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// The data file of a kind in `directory`, by the rule the editors follow.
std::string inDirectory(const std::string& directory, RecordKind kind) {
    return settings::dataPathFor(directory, kind == RecordKind::Player ? "player" : "team")
        .value_or(std::string());
}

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
    return "";
}

} // namespace

struct BrowserWindow::Job {
    std::thread thread;
    std::shared_ptr<Progress> progress;
    std::atomic<bool> done{false};
};

BrowserWindow::BrowserWindow(RecordKind kind, const std::string& directory, QWidget* parent)
    : QWidget(parent), kind_(kind), directory_(directory), dataPath_(inDirectory(directory, kind)),
      teamsPath_(inDirectory(directory, RecordKind::Team)) {
    const bool players = kind == RecordKind::Player;
    setObjectName(players ? QStringLiteral("playerbrowser") : QStringLiteral("teambrowser"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The browser stands beside the main window and the screens; it does not keep the program
    // running once they are gone.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("%1 - %2").arg(players ? QStringLiteral("Browse Players")
                                                         : QStringLiteral("Browse Teams"),
                                                 fromBytes(dataPath_)));
    resize(1000, 640);

    model_ = new RosterModel(kind, this);
    model_->setObjectName(QStringLiteral("rostermodel"));

    auto* layout = new QVBoxLayout(this);

    auto* filterRow = new QHBoxLayout;
    auto* quickLabel = new QLabel(QStringLiteral("&Name contains:"), this);
    quickLabel->setObjectName(QStringLiteral("quicklabel"));
    quickText_ = new QLineEdit(this);
    quickText_->setObjectName(QStringLiteral("quicktext"));
    quickText_->setClearButtonEnabled(true);
    quickText_->setPlaceholderText(players ? QStringLiteral("first name, last name, nation or club")
                                           : QStringLiteral("long or short name"));
    quickLabel->setBuddy(quickText_);
    filterRow->addWidget(quickLabel);
    filterRow->addWidget(quickText_, 1);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    filterRow->addWidget(count_);
    layout->addLayout(filterRow);

    auto* conditionRow = new QHBoxLayout;
    auto* conditionLabel = new QLabel(QStringLiteral("C&ondition:"), this);
    conditionLabel->setObjectName(QStringLiteral("conditionlabel"));
    conditionColumn_ = new QComboBox(this);
    conditionColumn_->setObjectName(QStringLiteral("conditioncolumn"));
    conditionLabel->setBuddy(conditionColumn_);
    const auto& columns = model_->columns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c].isText()) {
            conditionColumn_->addItem(QString::fromStdString(columns[c].caption), int(c));
        }
    }
    conditionCompare_ = new QComboBox(this);
    conditionCompare_->setObjectName(QStringLiteral("conditioncompare"));
    conditionValue_ = new QLineEdit(this);
    conditionValue_->setObjectName(QStringLiteral("conditionvalue"));
    conditionUpper_ = new QLineEdit(this);
    conditionUpper_->setObjectName(QStringLiteral("conditionupper"));
    addCondition_ = new QPushButton(QStringLiteral("&Add"), this);
    addCondition_->setObjectName(QStringLiteral("addcondition"));
    conditionRow->addWidget(conditionLabel);
    conditionRow->addWidget(conditionColumn_);
    conditionRow->addWidget(conditionCompare_);
    conditionRow->addWidget(conditionValue_);
    conditionRow->addWidget(conditionUpper_);
    conditionRow->addWidget(addCondition_);
    conditionRow->addStretch(1);
    layout->addLayout(conditionRow);

    auto* listRow = new QHBoxLayout;
    conditions_ = new QListWidget(this);
    conditions_->setObjectName(QStringLiteral("conditions"));
    conditions_->setMaximumHeight(64);
    removeCondition_ = new QPushButton(QStringLiteral("&Remove"), this);
    removeCondition_->setObjectName(QStringLiteral("removecondition"));
    removeCondition_->setEnabled(false); // until there is a condition
    listRow->addWidget(conditions_, 1);
    listRow->addWidget(removeCondition_, 0, Qt::AlignTop);
    layout->addLayout(listRow);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A cell is edited after F2 or a typed character; a double-click and Enter open the record.
    table_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    table_->setItemDelegate(new CellDelegate(model_, table_));
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Fixed row heights and column widths: the view never measures every row. The model gives the
    // table a window of the rows; the bar beside the table scrolls through all of them.
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const QString caption = QString::fromStdString(columns[c].caption);
        const int text = table_->fontMetrics().horizontalAdvance(caption) + 24;
        // Room for the widest number of a number column: record and team numbers of the largest
        // files, four-byte numbers, a byte.
        const Column& column = columns[c];
        const int digits = column.kind == ColumnKind::Field
                               ? (column.field->kind == FieldKind::FourByte     ? 11
                                  : column.field->kind == FieldKind::ByteNumber ? 3
                                                                                : 0)
                               : 7;
        const int number = table_->fontMetrics().horizontalAdvance(QString(digits, u'9')) + 12;
        const int wanted = column.isText() ? 120 : std::max(48, number);
        table_->setColumnWidth(int(c), std::max(wanted, std::min(text, 120)));
    }
    // Captions keep their font when a row is chosen.
    table_->horizontalHeader()->setHighlightSections(false);
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    rowScroll_ = new QScrollBar(Qt::Vertical, this);
    rowScroll_->setObjectName(QStringLiteral("rowscroll"));
    auto* tableRow = new QHBoxLayout;
    tableRow->setSpacing(0);
    tableRow->addWidget(table_, 1);
    rowScrollColumn_ = new QVBoxLayout;
    rowScrollColumn_->addWidget(rowScroll_);
    tableRow->addLayout(rowScrollColumn_);
    layout->addLayout(tableRow, 1);

    progressPanel_ = new QWidget(this);
    progressPanel_->setObjectName(QStringLiteral("progresspanel"));
    auto* progressRow = new QHBoxLayout(progressPanel_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressText_ = new QLabel(progressPanel_);
    progressText_->setObjectName(QStringLiteral("progresstext"));
    progressBar_ = new QProgressBar(progressPanel_);
    progressBar_->setObjectName(QStringLiteral("progress"));
    progressBar_->setRange(0, 1000);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), progressPanel_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    progressRow->addWidget(progressText_);
    progressRow->addWidget(progressBar_, 1);
    progressRow->addWidget(cancel_);
    progressPanel_->hide();
    layout->addWidget(progressPanel_);

    auto* buttonRow = new QHBoxLayout;
    export_ = new QPushButton(QStringLiteral("&Export CSV..."), this);
    export_->setObjectName(QStringLiteral("export"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("close"));
    auto* hint =
        new QLabel(QStringLiteral("Double-click a row or press Enter to open it in the %1 screen.")
                       .arg(players ? QStringLiteral("player") : QStringLiteral("team")),
                   this);
    hint->setObjectName(QStringLiteral("hint"));
    changeRecords_ = new QPushButton(this);
    changeRecords_->setObjectName(QStringLiteral("changerecords"));
    compareWith_ = new QPushButton(QStringLiteral("Compare &With..."), this);
    compareWith_->setObjectName(QStringLiteral("comparewith"));
    exportDifferences_ = new QPushButton(QStringLiteral("Export &Differences..."), this);
    exportDifferences_->setObjectName(QStringLiteral("exportdifferences"));
    exportDifferences_->hide();
    endComparison_ = new QPushButton(QStringLiteral("E&nd Comparison"), this);
    endComparison_->setObjectName(QStringLiteral("endcomparison"));
    endComparison_->hide();
    buttonRow->addWidget(hint, 1);
    buttonRow->addWidget(compareWith_);
    buttonRow->addWidget(exportDifferences_);
    buttonRow->addWidget(endComparison_);
    buttonRow->addWidget(changeRecords_);
    buttonRow->addWidget(export_);
    buttonRow->addWidget(close);
    layout->addLayout(buttonRow);

    quickDelay_.setSingleShot(true);
    quickDelay_.setInterval(250);
    connect(quickText_, &QLineEdit::textChanged, &quickDelay_, qOverload<>(&QTimer::start));
    connect(&quickDelay_, &QTimer::timeout, this, [this] {
        Query query = requested_;
        query.quickText = quickText_->text().toStdString();
        runQuery(query);
    });
    connect(quickText_, &QLineEdit::returnPressed, this, [this] {
        if (quickDelay_.isActive()) {
            quickDelay_.stop();
            Query query = requested_;
            query.quickText = quickText_->text().toStdString();
            runQuery(query);
        }
    });
    connect(conditionColumn_, &QComboBox::currentIndexChanged, this,
            &BrowserWindow::conditionColumnChanged);
    connect(conditionCompare_, &QComboBox::currentIndexChanged, this, [this] {
        conditionUpper_->setVisible(conditionCompare_->currentData().toInt() ==
                                    int(Compare::Between));
    });
    connect(addCondition_, &QPushButton::clicked, this, &BrowserWindow::addConditionClicked);
    connect(conditionValue_, &QLineEdit::returnPressed, this, &BrowserWindow::addConditionClicked);
    connect(conditionUpper_, &QLineEdit::returnPressed, this, &BrowserWindow::addConditionClicked);
    connect(removeCondition_, &QPushButton::clicked, this, &BrowserWindow::removeConditionClicked);
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &BrowserWindow::headerClicked);
    connect(table_, &QTableView::doubleClicked, this, &BrowserWindow::openRow);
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
    connect(rowScroll_, &QScrollBar::valueChanged, this, [this](int value) { showTopRow(value); });
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &BrowserWindow::tableScrolled);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!movingWindow_) {
                    currentShownRow_ =
                        current.isValid() ? model_->windowStart() + current.row() : -1;
                }
            });
    connect(cancel_, &QPushButton::clicked, this, &BrowserWindow::cancelClicked);
    connect(export_, &QPushButton::clicked, this, &BrowserWindow::exportClicked);
    connect(changeRecords_, &QPushButton::clicked, this, &BrowserWindow::showChangeDialog);
    connect(compareWith_, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Compare With the Game Directory"),
            QFile::decodeName(QByteArray::fromStdString(directory_)));
        if (!chosen.isEmpty()) {
            (void)compareWith(QFile::encodeName(chosen).toStdString());
        }
    });
    connect(exportDifferences_, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Differences"), QString(),
                                         QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty()) {
            (void)exportDifferences(path);
        }
    });
    connect(endComparison_, &QPushButton::clicked, this, [this] { runQuery(requested_); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    watch_.setInterval(50);
    connect(&watch_, &QTimer::timeout, this, &BrowserWindow::watchJobs);

    conditionColumnChanged();
    openFile();
    if (players) {
        buildTeams();
    }
}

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
    QTimer::singleShot(0, QCoreApplication::instance(), [] { giveBackFreeMemory(); });
}

void BrowserWindow::openFile() {
    dataIdentity_ = ReadOnlyFile::identityAt(dataPath_);
    rowsLetGo_ = false;
    if (Status status = model_->open(dataPath_); !status) {
        messages::warning(this, QString::fromStdString(status.message()));
    }
    currentShownRow_ = -1;
    updateRowScroll();
    if (!requested_.isPlain()) {
        runQuery(requested_);
    }
    updateCount();
}

void BrowserWindow::buildTeams() {
    teamsIdentity_ = ReadOnlyFile::identityAt(teamsPath_);
    auto progress = std::make_shared<Progress>();
    const std::string path = teamsPath_;
    auto index = std::make_shared<std::shared_ptr<const TeamIndex>>();
    startJob(
        [this, path, index](Progress& p) {
            try {
                *index = TeamIndex::build(path, &p.cancel);
            } catch (const std::bad_alloc&) {
                // Without the teams, the team column stays empty.
            }
            giveBackFreeMemory();
            QMetaObject::invokeMethod(this, [this, index] {
                teams_ = *index;
                model_->setTeams(teams_);
            });
        },
        progress);
}

bool BrowserWindow::isBusy() const {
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
        raw->done = true;
        raw->done.notify_all();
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
        progressBar_->setValue(total > 0 ? int(done * 1000 / total) : 0);
        progressText_->setText(
            QStringLiteral("%1 of %2 records").arg(QString::number(done), QString::number(total)));
        progressPanel_->show();
    }
    if (jobs_.empty()) {
        watch_.stop();
    }
}

void BrowserWindow::setQuery(const Query& query) {
    runQuery(query);
}

void BrowserWindow::addCondition(const Condition& condition) {
    Query query = requested_;
    query.conditions.push_back(condition);
    runQuery(query);
}

void BrowserWindow::runQuery(Query query) {
    dropComparison();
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
        progressPanel_->hide();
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
    const bool needsTeams = [&] {
        auto isTeam = [&](int c) {
            return columns[std::size_t(c)].kind == ColumnKind::TeamNumber ||
                   columns[std::size_t(c)].kind == ColumnKind::TeamName;
        };
        bool any = isTeam(query.sortColumn);
        for (const Condition& c : query.conditions) {
            any = any || isTeam(c.column);
        }
        return any;
    }();
    const std::string teamsPath = teamsPath_;
    lastQuery_ = startJob(
        [this, path, kind, columns, teams, needsTeams, teamsPath, query, progress, letGo,
         before = lastQuery_](Progress& p) mutable {
            if (before) {
                before->done.wait(false); // the query this one replaces has let go of its memory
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

void BrowserWindow::finishQuery(const Query& query, std::optional<Result<Rows>> result) {
    current_.reset();
    progressPanel_->hide();
    if (rowsLetGo_ && !(result && *result)) {
        // The rows shown before were let go when this query began.
        if (!result && !(query == applied_)) {
            runQuery(applied_); // Cancel: they are made again
            return;
        }
        if (result) {
            messages::warning(this, QString::fromStdString(result->error().message()));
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
        messages::warning(this, QString::fromStdString(result->error().message()));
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
    if (quickText_->text().toStdString() != query.quickText) {
        const QSignalBlocker blocker(quickText_);
        quickText_->setText(QString::fromStdString(query.quickText));
    }
    conditions_->clear();
    for (const Condition& condition : query.conditions) {
        conditions_->addItem(conditionText(condition));
    }
    removeCondition_->setEnabled(!query.conditions.empty());
    table_->horizontalHeader()->setSortIndicator(
        query.sortColumn, query.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void BrowserWindow::updateCount() {
    if (const auto& marks = model_->marks()) {
        const exchange::Comparison& c = marks->comparison;
        QString text = QStringLiteral("%L1 records differ").arg(c.records.size());
        if (c.onlyInOther() > 0) {
            text += QStringLiteral(" (%L1 only in the other file)").arg(c.onlyInOther());
        }
        if (c.onlyInThis() > 0) {
            text += QStringLiteral("; %L1 only in this file").arg(c.onlyInThis());
        }
        if (c.differOnlyInUnshownBytes > 0) {
            text += QStringLiteral("; %L1 differ only in bytes no column shows (not listed)")
                        .arg(c.differOnlyInUnshownBytes);
        }
        count_->setText(text);
        count_->setToolTip(QStringLiteral(
            "A record is listed when a value that a column shows differs. Bytes that no column "
            "shows (after a name's end, flag bytes that show alike) count only then."));
        changeRecords_->setText(QStringLiteral("C&hange %L1 Records...").arg(model_->shownRows()));
        changeRecords_->setEnabled(false);
        return;
    }
    count_->setToolTip(QString());
    changeRecords_->setText(QStringLiteral("C&hange %L1 Records...").arg(model_->shownRows()));
    changeRecords_->setEnabled(!rowsLetGo_ && model_->shownRows() > 0);
    if (rowsLetGo_) {
        count_->setText(
            QStringLiteral("\u2026 of %1 records").arg(QString::number(model_->totalRecords())));
        return;
    }
    count_->setText(
        QStringLiteral("%1 of %2 records")
            .arg(QString::number(model_->shownRows()), QString::number(model_->totalRecords())));
}

QString BrowserWindow::conditionText(const Condition& condition) const {
    const Column& column = model_->columns()[std::size_t(condition.column)];
    const QString caption = QString::fromStdString(column.caption);
    if (column.isFlag()) {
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
    const int column = conditionColumn_->currentData().toInt();
    const Column& chosen = model_->columns()[std::size_t(column)];
    const QSignalBlocker blocker(conditionCompare_);
    conditionCompare_->clear();
    if (chosen.isFlag()) {
        conditionCompare_->addItem(QStringLiteral("is ticked"), int(Compare::Equal));
        conditionCompare_->addItem(QStringLiteral("is clear"), int(Compare::Equal));
        if (chosen.field->kind == FieldKind::FlagByte) {
            conditionCompare_->addItem(QStringLiteral("is greyed"), int(Compare::Equal));
        }
    } else {
        for (Compare compare : {Compare::Equal, Compare::Less, Compare::LessEqual, Compare::Greater,
                                Compare::GreaterEqual, Compare::Between}) {
            conditionCompare_->addItem(QString::fromUtf8(compareText(compare)), int(compare));
        }
    }
    conditionValue_->setVisible(!chosen.isFlag());
    conditionUpper_->setVisible(false);
}

void BrowserWindow::addConditionClicked() {
    Condition condition;
    condition.column = conditionColumn_->currentData().toInt();
    const Column& chosen = model_->columns()[std::size_t(condition.column)];
    if (chosen.isFlag()) {
        condition.compare = Compare::Equal;
        const int choice = conditionCompare_->currentIndex();
        condition.value = choice == 0 ? 1 : choice == 1 ? 0 : 2;
    } else {
        condition.compare = Compare(conditionCompare_->currentData().toInt());
        const auto value = readSearchNumber(conditionValue_->text().toStdString());
        if (!value.wholeValue) {
            messages::warning(
                this, QStringLiteral("%1: \"%2\" is not a whole number.")
                          .arg(QString::fromStdString(chosen.caption), conditionValue_->text()));
            conditionValue_->setFocus();
            conditionValue_->selectAll();
            return;
        }
        condition.value = *value.wholeValue;
        if (condition.compare == Compare::Between) {
            const auto upper = readSearchNumber(conditionUpper_->text().toStdString());
            if (!upper.wholeValue) {
                messages::warning(this, QStringLiteral("%1: \"%2\" is not a whole number.")
                                            .arg(QString::fromStdString(chosen.caption),
                                                 conditionUpper_->text()));
                conditionUpper_->setFocus();
                conditionUpper_->selectAll();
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
    const int row = conditions_->currentRow();
    const std::size_t at = row >= 0 && std::size_t(row) < query.conditions.size()
                               ? std::size_t(row)
                               : query.conditions.size() - 1;
    query.conditions.erase(query.conditions.begin() + std::ptrdiff_t(at));
    runQuery(query);
}

void BrowserWindow::headerClicked(int section) {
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
        current_->cancel = true;
    }
}

void BrowserWindow::openRow(const QModelIndex& index) {
    const std::int64_t number = model_->recordAt(index.row());
    if (number >= 0) {
        emit openRecordRequested(kind_, std::int32_t(number));
    }
}

bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
            model_->isFlagCell(table_->currentIndex())) {
            toggleCurrentFlag();
            return true;
        }
        // The Enter that ends a cell's edit comes on to the table from the cell's box, which has
        // the focus: it writes the cell, and does not open the record.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !table_->hasFocus()) {
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            table_->currentIndex().isValid()) {
            openRow(table_->currentIndex());
            return true;
        }
        // The first and the last row shown, not those of the model's window.
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
            (key->modifiers() & Qt::ControlModifier)) {
            goToShownRow(key->key() == Qt::Key_Home ? 0 : model_->shownRows() - 1);
            return true;
        }
    }
    if (watched == table_->viewport() && event->type() == QEvent::Resize) {
        model_->setWindowRows(std::max(windowRowsWanted_, 4 * pageRows()));
        QTimer::singleShot(0, this, &BrowserWindow::updateRowScroll);
    }
    return QWidget::eventFilter(watched, event);
}

int BrowserWindow::pageRows() const {
    const int rowHeight = std::max(1, table_->verticalHeader()->defaultSectionSize());
    return std::max(1, table_->viewport()->height() / rowHeight);
}

std::int64_t BrowserWindow::topShownRow() const {
    return model_->windowStart() + table_->verticalScrollBar()->value();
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
    const int frame = table_->frameWidth();
    const QScrollBar* across = table_->horizontalScrollBar();
    rowScrollColumn_->setContentsMargins(0, table_->horizontalHeader()->height() + frame, 0,
                                         (across->isVisible() ? across->height() : 0) + frame);
    const int page = pageRows();
    const QSignalBlocker blocker(rowScroll_);
    rowScroll_->setRange(0, int(std::max<std::int64_t>(0, model_->shownRows() - page)));
    rowScroll_->setPageStep(page);
    rowScroll_->setSingleStep(1);
    rowScroll_->setValue(int(topShownRow()));
}

void BrowserWindow::showTopRow(std::int64_t top, bool centreWindow) {
    const int page = pageRows();
    top = std::clamp<std::int64_t>(top, 0, std::max<std::int64_t>(0, model_->shownRows() - page));
    const std::int64_t start = model_->windowStart();
    if (centreWindow || top < start || top + page > start + model_->rowCount()) {
        // The window moves so that the row is in its middle.
        moveWindow(top - (model_->windowRows() - page) / 2);
    }
    movingWindow_ = true;
    table_->verticalScrollBar()->setValue(int(top - model_->windowStart()));
    movingWindow_ = false;
    const QSignalBlocker blocker(rowScroll_);
    rowScroll_->setValue(int(topShownRow()));
}

void BrowserWindow::tableScrolled() {
    if (movingWindow_) {
        return;
    }
    {
        const QSignalBlocker blocker(rowScroll_);
        rowScroll_->setValue(int(topShownRow()));
    }
    // Keys, the wheel and the view's own scrolling move within the window; near its edge, with
    // more rows beyond, the window moves on (once the view has done what it is doing).
    const std::int64_t start = model_->windowStart();
    const std::int64_t rows = model_->rowCount();
    const std::int64_t value = table_->verticalScrollBar()->value();
    const std::int64_t margin = rows / 4;
    const bool nearTop = start > 0 && value < margin;
    const bool nearEnd = start + rows < model_->shownRows() && value + pageRows() > rows - margin;
    if ((nearTop || nearEnd) && !recenterQueued_) {
        recenterQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            recenterQueued_ = false;
            showTopRow(topShownRow(), true);
        });
    }
}

void BrowserWindow::moveWindow(std::int64_t start) {
    const int column = std::max(0, table_->currentIndex().column());
    const std::int64_t top = topShownRow();
    movingWindow_ = true;
    model_->setWindowStart(start);
    table_->verticalScrollBar()->setValue(int(top - model_->windowStart()));
    // The current row stays with its record row, without scrolling the table to it.
    const bool autoScroll = table_->hasAutoScroll();
    table_->setAutoScroll(false);
    const std::int64_t at = currentShownRow_ - model_->windowStart();
    if (currentShownRow_ >= 0 && at >= 0 && at < model_->rowCount()) {
        table_->selectionModel()->setCurrentIndex(model_->index(int(at), column),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    } else {
        table_->selectionModel()->clear();
    }
    table_->setAutoScroll(autoScroll);
    movingWindow_ = false;
}

void BrowserWindow::goToShownRow(std::int64_t row) {
    row = std::clamp<std::int64_t>(row, 0, model_->shownRows() - 1);
    if (row < 0) {
        return;
    }
    const int page = pageRows();
    const std::int64_t top = topShownRow();
    if (row < top) {
        showTopRow(row);
    } else if (row >= top + page) {
        showTopRow(row - page + 1);
    }
    const int column = std::max(0, table_->currentIndex().column());
    table_->setCurrentIndex(model_->index(int(row - model_->windowStart()), column));
}

void BrowserWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refresh();
    }
}

void BrowserWindow::refresh() {
    const auto identity = ReadOnlyFile::identityAt(dataPath_);
    if (identity.file != dataIdentity_.file) {
        openFile(); // another file at the path now
    } else {
        model_->reread();
        if ((changed_ || identity != dataIdentity_) && !requested_.isPlain()) {
            runQuery(requested_);
        }
        dataIdentity_ = identity;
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
        QFileInfo(fromBytes(dataPath_)).absolutePath() + QLatin1Char('/') +
        (kind_ == RecordKind::Player ? QStringLiteral("players.csv") : QStringLiteral("teams.csv"));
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
    const std::string outPath = QFile::encodeName(path).toStdString();
    const RecordKind kind = kind_;
    export_->setEnabled(false);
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
                export_->setEnabled(true);
                if (current_ == progress) {
                    current_.reset();
                }
                progressPanel_->hide();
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
             quickText_, conditionColumn_, conditionCompare_, conditionValue_, conditionUpper_,
             addCondition_, conditions_}) {
        control->setEnabled(usable);
    }
    removeCondition_->setEnabled(usable && !requested_.conditions.empty());
}

} // namespace velmaro::browser
