// The browser's Check: the check of the game's data run over the window's file on a task's
// thread, only the records with findings shown, the cells at fault marked, a choice of rule, and
// the mechanical fixes written as one change of the history, as Change N Records writes.

#include "browser/browserchanges.h"
#include "browser/browserwindow.h"
#include "browser/rostermodel.h"
#include "check/fixes.h"
#include "exchange/compare.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui/progressshower.h"
#include "ui/task.h"
#include "ui_browserwindow.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <new>

namespace velmaro::browser {

namespace {

// The view carries no promise of a terminating zero, so its length goes along with the pointer.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// What the check's thread hands to the window.
struct CheckRun {
    // Starts as a failure, so a run that never reaches an assignment can not be taken for a
    // finished check with no findings.
    Result<check::CheckOutcome> outcome = Status::failure("The check did not run");
    std::vector<check::RecordsWithFindings::Row> rows;
    // The check reads this source through a plain pointer, then ownership passes on to the
    // window's marks. It stays null when the team file did not open.
    std::shared_ptr<const exchange::RecordSource> teams;
};

// The check of `kind`'s rules over the file at `dataPath` (and the team file at `teamsPath`, which
// the club rule reads): the records with findings, and what the check learnt for the records'
// findings later. Without a team file, a player's club is not checked.
CheckRun runCheck(RecordKind kind, const std::string& dataPath, const std::string& teamsPath,
                  ui::TaskProgress& progress) {
    // The order of the openings decides what can be checked. Teams come first because both kinds
    // use them: a check of teams stops without them, while a check of players goes on with one
    // rule fewer. For teams, `dataPath` is never opened and `players` stays null.
    CheckRun run;
    check::CheckOptions options;
    options.rules = check::RuleSet::all().onlyOf(kind);
    options.keepForRecords = true;
    options.progress = progress.callback();
    Result<std::unique_ptr<exchange::ReadOnlySource>> teams =
        exchange::ReadOnlySource::open(teamsPath);
    if (!teams && kind == RecordKind::Team) {
        run.outcome = teams.error();
        return run;
    }
    std::unique_ptr<exchange::ReadOnlySource> players;
    if (kind == RecordKind::Player) {
        Result<std::unique_ptr<exchange::ReadOnlySource>> opened =
            exchange::ReadOnlySource::open(dataPath);
        if (!opened) {
            // Unlike a lacking team file, a lacking player file leaves nothing to check, so its
            // error becomes the outcome.
            run.outcome = opened.error();
            return run;
        }
        players = std::move(*opened);
        if (!teams) {
            // The set is rebuilt from the rules already chosen for the kind, leaving out the one
            // that looks a club up among the teams. Starting from all rules instead would bring
            // the other kind's rules back in.
            check::RuleSet rules;
            for (const check::Rule& rule : check::rules()) {
                if (options.rules.has(rule.id) && rule.id != check::RuleId::ClubWithoutTeam) {
                    rules.add(rule.id);
                }
            }
            options.rules = rules;
        }
    }
    if (teams) {
        run.teams = std::shared_ptr<const exchange::RecordSource>(std::move(*teams));
    }
    // This runs on the task's thread. Running out of memory while findings pile up becomes an
    // ordinary failure that the window can show as a warning.
    try {
        check::RecordsWithFindings sink;
        run.outcome = check::checkFiles(players.get(), run.teams.get(), options, sink);
        // Rows are taken only from a check that ran to its end. After a failure or a cancel they
        // stay empty, so a partial list is never handed over.
        if (run.outcome && !run.outcome->summary.cancelled) {
            run.rows = sink.rows(kind);
        }
    } catch (const std::bad_alloc&) {
        run.outcome = Status::failure("There is not enough memory to check " + dataPath);
    }
    return run;
}

// "Read 1,000 of 12,755,663 records"
QString checkLabel(std::int64_t done, std::int64_t total) {
    // The total picks the noun, not the count done: 1 of 1 gives "record", 1 of 2 gives "records".
    // %L writes the numbers with the locale's digit grouping.
    return QStringLiteral("Checked %L1 of %L2 %3")
        .arg(done)
        .arg(total)
        .arg(QLatin1String(total == 1 ? "record" : "records"));
}

} // namespace

bool BrowserWindow::isChecking() const {
    // The marks held by the model are the one sign that findings are shown, so setting or clearing
    // them there switches the window's mode.
    return model_->checks() != nullptr;
}

void BrowserWindow::startCheck() {
    // The same pointer also holds the planning of a fix, so a check does not start while a fix is
    // being planned either.
    if (checkTask_) {
        return; // the one under way goes on
    }
    ui::TaskOptions task;
    task.dialogName = QStringLiteral("checkprogress");
    task.title = QStringLiteral("Checking the game's data");
    task.label = checkLabel;
    task.delayMs = progressDelayMs_;
    checkTask_ = ui::run<CheckRun>(
        this, std::move(task),
        [kind = kind_, dataPath = dataPath_, teamsPath = teamsPath_](ui::TaskProgress& progress) {
            // The kind and the paths were copied into the closure, so the task's thread reads none
            // of the window's members while the window stays in use.
            return runCheck(kind, dataPath, teamsPath, progress);
        },
        [this](CheckRun run) {
            // Cancel pressed as the check ended leaves the window as it was, too.
            const bool cancelled = checkTask_ && checkTask_->progress().cancelled();
            // The cancel flag had to be read before this, since it belongs to the task let go
            // here. Clearing the pointer on every path lets the next check or fix start.
            checkTask_ = nullptr;
            if (cancelled) {
                // As it was.
            } else if (!run.outcome) {
                messages::warning(this, run.outcome.error());
            } else if (!run.outcome->summary.cancelled) {
                // Only a check neither failed nor cancelled gets here. The parts are moved out, so
                // `run` must not be read for them afterwards.
                showCheck(std::move(run.outcome->summary), std::move(run.outcome->context),
                          std::move(run.rows), std::move(run.teams));
            }
            // Sent after a cancel, a failure and a success alike, once the window has its final
            // state.
            emit jobFinished();
        });
}

void BrowserWindow::showCheck(check::CheckSummary summary,
                              std::shared_ptr<const check::CheckContext> context,
                              std::vector<check::RecordsWithFindings::Row> rows,
                              std::shared_ptr<const exchange::RecordSource> teams) {
    // The rows are the records with findings; the query's rows come back when the check ends.
    if (current_) {
        // The flag is set first, because after the reset the window has no way left to reach the
        // query and stop it.
        current_->cancel = true;
        current_.reset();
    }
    dropComparison();
    // Filled completely before the model gets it, since from then on it is read as const.
    auto checks = std::make_shared<CheckMarks>();
    checks->kind = kind_;
    checks->rows = std::move(rows);
    checks->summary = std::move(summary);
    checks->context = std::move(context);
    checks->teams = std::move(teams);
    rowsLetGo_ = false;
    model_->setChecks(checks);
    // The Finding column stands beside the frozen columns, in view while the table scrolls.
    const int finding = model_->findingColumn();
    QHeaderView* header = ui_->table->horizontalHeader();
    // moveSection takes places on screen, while findingColumn gives the model's index, hence
    // visualIndex. With two frozen columns at places 0 and 1, the column goes to place 2. Asking
    // for its present place also works when an earlier check has already moved it.
    header->moveSection(header->visualIndex(finding), ui_->table->frozenColumns());
    ui_->table->setColumnWidth(finding, 360);

    // Clearing and filling the box would otherwise set off showCheckRule on half-built lists. It
    // is called once by hand at the end instead.
    const QSignalBlocker blocker(ui_->checkrule);
    ui_->checkrule->clear();
    // The data -1 stands for no single rule, which no rule's id may equal. The number counts rows,
    // so a record that breaks two rules counts once here.
    ui_->checkrule->addItem(QStringLiteral("Every rule (%L1)").arg(checks->rows.size()), -1);
    for (const check::Rule& rule : check::rules()) {
        const std::int64_t count = checks->summary.counts[std::size_t(rule.id)];
        // Rules of the other kind and rules without findings get no entry, so choosing a listed
        // rule does not lead to an empty choice.
        if (rule.kind == kind_ && count > 0) {
            ui_->checkrule->addItem(QStringLiteral("%1 (%L2)").arg(fromUtf8(rule.name)).arg(count),
                                    int(rule.id));
            ui_->checkrule->setItemData(ui_->checkrule->count() - 1, fromUtf8(rule.description),
                                        Qt::ToolTipRole);
        }
    }
    ui_->checkrule->setCurrentIndex(0);
    ui_->check->setText(QStringLiteral("End Chec&k"));
    ui_->check->setToolTip(QStringLiteral("The rows of the filter come back"));
    ui_->checkrulelabel->show();
    ui_->checkrule->show();
    ui_->fixfindings->show();
    ui_->comparewith->setEnabled(false);
    showCheckRule();
}

void BrowserWindow::chooseCheckRule(std::optional<check::RuleId> rule) {
    // A rule without an entry in the box is not found, and the present choice then stays. No rule
    // looks for -1, the first entry.
    const int at = ui_->checkrule->findData(rule ? int(*rule) : -1);
    if (at >= 0) {
        ui_->checkrule->setCurrentIndex(at); // showCheckRule follows
    }
}

std::optional<check::RuleId> BrowserWindow::checkRule() const {
    // An empty box gives 0 here, which would pass for a rule's id, and the box keeps its entries
    // after a check ends. That is why isChecking must hold as well.
    const int chosen = ui_->checkrule->currentData().toInt();
    return chosen >= 0 && isChecking() ? std::optional(check::RuleId(chosen)) : std::nullopt;
}

// Builds the table's rows from the marks for the chosen rule. It reads only what the check left,
// so changing the rule does not run the check again.
void BrowserWindow::showCheckRule() {
    const std::shared_ptr<const CheckMarks>& checks = model_->checks();
    if (!checks) {
        return;
    }
    const std::optional<check::RuleId> rule = checkRule();
    const auto listed = [&rule](const check::RecordsWithFindings::Row& row) {
        // Each row carries one bit per rule, at the place of the rule's id. For id 3 the mask is
        // 8, so a row with 10 (bits 1 and 3) is listed and one with 2 is not. Ids must stay below
        // 32.
        return !rule || (row.rules & (std::uint32_t(1) << unsigned(*rule))) != 0;
    };
    // Counted first so the exact size is known before filling. Both passes must use the same test,
    // or the rows would outgrow what was reserved.
    const auto count = std::size_t(std::count_if(checks->rows.begin(), checks->rows.end(), listed));
    // Pages of their own: reserved for the rows, never grown.
    auto rows =
        count == 0 ? std::make_shared<RowNumbers>() : std::make_shared<RowNumbers>(count, 0);
    for (const check::RecordsWithFindings::Row& row : checks->rows) {
        if (listed(row)) {
            rows->push_back(std::uint32_t(row.record));
        }
    }
    model_->setRows(std::move(rows));
    // The old position counted within the previous list and means nothing in the new one.
    currentShownRow_ = -1;
    updateRowScroll();
    const bool fixable = rule && check::rule(*rule).fixable;
    // Needs a single fixable rule and at least one listed record. With every rule shown there is
    // no one fix to plan.
    ui_->fixfindings->setEnabled(fixable && model_->shownRows() > 0);
    ui_->fixfindings->setToolTip(
        fixable ? QStringLiteral("Gives every record of %1 the value the game expects, as one "
                                 "change of the history")
                      .arg(fromUtf8(check::rule(*rule).name))
                : QStringLiteral("Choose a rule whose records can be fixed without asking: "
                                 "age-from-dob, seating-above-capacity, b-team-essential"));
    updateCount();
}

// Clears the marks and puts the controls back, but leaves the table's rows alone. A caller that
// wants the filter's rows again has to run the query, as endCheck does.
void BrowserWindow::dropCheck() {
    if (!isChecking()) {
        return;
    }
    model_->setChecks(nullptr);
    ui_->check->setText(QStringLiteral("Chec&k..."));
    ui_->check->setToolTip(QStringLiteral(
        "Shows only the records in which the check of the game's data finds something wrong"));
    ui_->checkrulelabel->hide();
    ui_->checkrule->hide();
    ui_->fixfindings->hide();
    ui_->comparewith->setEnabled(true);
}

void BrowserWindow::endCheck() {
    if (isChecking()) {
        // The marks go before the query runs, so its rows do not arrive while the window still
        // counts as checking.
        dropCheck();
        runQuery(requested_);
    }
}

QString BrowserWindow::checkCountText() const {
    // Must only be called while findings are shown, since the marks are read without a test for
    // null.
    const CheckMarks& checks = *model_->checks();
    const check::CheckSummary& summary = checks.summary;
    const std::int64_t records = kind_ == RecordKind::Player ? summary.players : summary.teams;
    const auto count = std::int64_t(checks.rows.size());
    if (count == 0) {
        return QStringLiteral("No findings in %L1 %2")
            .arg(records)
            .arg(QLatin1String(records == 1 ? "record" : "records"));
    }
    QString text = count == 1 ? QStringLiteral("1 record with findings")
                              : QStringLiteral("%L1 records with findings").arg(count);
    if (const std::optional<check::RuleId> rule = checkRule()) {
        // With 12 rows shown out of 340 found in 5,000 records, the text becomes "12 of 340
        // records with findings (rule name) of 5,000". The last two values go in by one call, so a
        // percent sign in the first is not taken for a place to fill.
        text = QStringLiteral("%L1 of %2 (%3)")
                   .arg(model_->shownRows())
                   .arg(text, fromUtf8(check::rule(*rule).name));
    }
    return text + QStringLiteral(" of %L1").arg(records);
}

// Works in two steps: a task plans the change without writing, then its end shows the plan, asks,
// and commits. Nothing is written before the user agrees.
void BrowserWindow::fixChosenRule() {
    const std::optional<check::RuleId> chosen = checkRule();
    if (!chosen || !check::rule(*chosen).fixable || checkTask_) {
        return;
    }
    // Both closures below keep this reference after the function has returned, so it has to name a
    // rule that outlives the task.
    const check::Rule& rule = check::rule(*chosen);
    // Shared by both closures, which keeps the file open from the planning through to the commit.
    // The closure also takes its own hold on the check's context, so ending the check meanwhile
    // does not pull it away.
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return;
    }
    ui::TaskOptions task;
    task.dialogName = QStringLiteral("changeprogress");
    task.title = QStringLiteral("Fixing records");
    task.label = progressLabel("Read");
    task.delayMs = progressDelayMs_;
    // The plan, on a thread of its own, from the records as the session reads them; the fix goes
    // by what the check found (the season, for the age).
    checkTask_ = ui::run<Result<exchange::BulkPlan>>(
        this, std::move(task),
        [data, &rule, context = model_->checks()->context](ui::TaskProgress& progress) {
            exchange::BulkOptions options;
            options.progress = progress.callback();
            // Reads through the reader of the file opened for the change, so plan and commit work
            // on the same data.
            const exchange::RecordFileSource source(data->reader());
            return check::planFix(rule, source, *context, options);
        },
        [this, data, &rule](Result<exchange::BulkPlan> plan) {
            // Cleared before any of the returns below, or a refused or declined fix would block
            // later checks.
            checkTask_ = nullptr;
            if (!plan) {
                messages::warning(this, plan.error());
                return;
            }
            if (plan->cancelled) {
                return;
            }
            // Made before the tests because three of the messages below show it. The rule must
            // name at least one field, whose first one is used here.
            const QString preview =
                changePreview(*plan, fieldNamed(fieldsOf(kind_), std::string(rule.fields.front())));
            const QString name = fromUtf8(rule.name);
            if (plan->changing == 0) {
                messages::information(this, QStringLiteral("No record of %1 needs the fix of %2 "
                                                           "now.\n\n%3")
                                                .arg(paths::text(dataPath_), name, preview));
                return;
            }
            // One refusal stops the whole fix: with 500 records changing and 1 refused, none of
            // the 500 is written.
            if (plan->refused > 0) {
                messages::warning(this, QStringLiteral("The fix of %1 can not be made. Nothing "
                                                       "was changed.\n\n%2")
                                            .arg(name, preview));
                return;
            }
            if (!messages::question(
                    this, QStringLiteral("Fix %1 in %2 as one change of the history? One undo "
                                         "takes it back.\n\n%3")
                              .arg(name,
                                   plan->changing == 1
                                       ? QStringLiteral("1 record")
                                       : QStringLiteral("%L1 records").arg(plan->changing),
                                   preview))) {
                return;
            }
            // Written as Change N Records writes a change the user saw planned.
            ui::ProgressShower progress(this, QStringLiteral("changeprogress"),
                                        QStringLiteral("Fixing records"), progressDelayMs_,
                                        progressLabel("Written"));
            // The callback set here belongs to the local progress dialog, which therefore has to
            // live until the commit returns. The plan's change is moved into that commit, so the
            // plan is used up afterwards.
            ui::CommitOptions commit;
            commit.apply.progress = progress.progress();
            commit.asPlanned = true;
            (void)commitChange(*data, std::move(plan->change), commit, std::nullopt);
        });
}

} // namespace velmaro::browser
