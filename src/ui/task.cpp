/*
 * Runs work on a thread of its own while a timer on the window's thread shows how far it has got.
 * start() counts the task, starts the timer and launches the thread, which at its end posts
 * finish() back to the window's thread; finish() joins it, removes the dialog, lowers the counts
 * and calls the done callback. The destructor is the other way out, for a task destroyed before
 * finish() ran. The two counts are plain ints shared by the tasks, and the worker's own code here
 * does not touch them.
 */
#include "ui/task.h"

#include "records/journal.h"
#include "ui/changeflow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace velmaro::ui {

namespace {

// How often the progress is brought up to date on the screen.
constexpr int kUpdateMs = 50;

int& runningTasks() {
    static int count = 0;
    return count;
}

int& runningChanges() {
    static int count = 0;
    return count;
}

} // namespace

TaskWatch& taskWatch() {
    static TaskWatch watch;
    return watch;
}

Task::Task(QWidget* window, TaskOptions options, std::function<void()> done)
    : QObject(window), window_(window), options_(std::move(options)), done_(std::move(done)),
      progress_(std::make_shared<TaskProgress>()) {}

Task* Task::start(QWidget* window, TaskOptions options, std::function<void(TaskProgress&)> work,
                  std::function<void()> done) {
    auto* task = new Task(window, std::move(options), std::move(done));
    ++runningTasks();
    if (task->options_.changesFile) {
        ++runningChanges();
    }
    task->since_.start();
    if (task->options_.holdsWindow) {
        QCoreApplication::instance()->installEventFilter(task);
    }
    task->timer_ = new QTimer(task);
    task->timer_->setInterval(kUpdateMs);
    connect(task->timer_, &QTimer::timeout, task, &Task::tick);
    task->timer_->start();
    // since_ must be running by now: tick() compares it with delayMs, and 0 ms elapsed is not
    // below a delay of 0.
    if (task->options_.delayMs <= 0) {
        task->tick(); // shown at once, before the work can end or be cancelled
    }
    task->thread_ = std::thread([task, work = std::move(work), progress = task->progress_] {
        work(*progress);
        // Dropped when the task (with its window) is gone before this arrives.
        QMetaObject::invokeMethod(task, &Task::finish, Qt::QueuedConnection);
    });
    return task;
}

Task::~Task() {
    // Still joinable means that finish() has not run. The join comes before QObject's destructor,
    // so `task` is valid when the worker posts to it.
    if (thread_.joinable()) {
        progress_->cancel();
        thread_.join();
    }
    // done_ is skipped, but the counts must come down, or changeUnderWay() would go on refusing
    // changes.
    if (!finished_) {
        finished_ = true;
        --runningTasks();
        if (options_.changesFile && --runningChanges() == 0) {
            emit taskWatch().changesDone();
        }
    }
}

bool Task::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        break;
    default:
        return false;
    }
    // The dialog, once it shows, is a window of its own and takes its input; the window is then
    // held by its modality.
    auto* widget = qobject_cast<QWidget*>(watched);
    // True drops the event. Objects that are not widgets get theirs, and so do the types not
    // listed above, such as close and paint.
    return !finished_ && widget && widget->window() == window_->window();
}

void Task::tick() {
    if (finished_ || since_.elapsed() < options_.delayMs) {
        return;
    }
    const std::int64_t done = progress_->done();
    const std::int64_t total = progress_->total();
    if (options_.shown) {
        options_.shown(*progress_);
        return;
    }
    if (options_.dialogName.isEmpty()) {
        return;
    }
    if (!dialog_) {
        dialog_ = new QProgressDialog(window_);
        dialog_->setObjectName(options_.dialogName);
        dialog_->setWindowTitle(options_.title);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, 1000);
        connect(dialog_, &QProgressDialog::canceled, this, [this] { progress_->cancel(); });
        dialog_->show();
    }
    if (dialog_->wasCanceled()) {
        progress_->cancel();
    }
    if (options_.label) {
        dialog_->setLabelText(options_.label(done, total));
    }
    // Scaled to the range 0 to 1000: 250 of 2000 gives 125. A total of 0, as before the first
    // report, gives 0 and avoids the division.
    dialog_->setValue(total > 0 ? int(std::min(done, total) * 1000 / total) : 0);
}

void Task::finish() {
    thread_.join();
    timer_->stop();
    delete dialog_;
    dialog_ = nullptr;
    finished_ = true;
    --runningTasks();
    // Only a task that changes a file lowers the second count: of two, the first to end leaves 1,
    // the second 0. This comes before done_, which then no longer finds this task in
    // changesRunning().
    const bool lastChange = options_.changesFile && --runningChanges() == 0;
    // The window's own handling of the outcome comes first; then whoever waited for the change.
    const QPointer<Task> self(this);
    if (done_) {
        done_();
    }
    if (lastChange) {
        emit taskWatch().changesDone();
    }
    // done_ or a receiver of the signal may have destroyed this task, so its members are touched
    // only if it still lives.
    if (self) {
        done_ = nullptr; // and what it holds with it
        deleteLater();
    }
}

int Task::running() {
    return runningTasks();
}

int Task::changesRunning() {
    return runningChanges();
}

bool changeUnderWay(QWidget* parent, Dialogue* dialogue) {
    if (Task::changesRunning() == 0 && Journal::changesUnderWay() == 0) {
        return false;
    }
    (dialogue ? *dialogue : boxes())
        .tell(parent, QStringLiteral("A change of the data files is being written. "
                                     "Try again when it is done."));
    return true;
}

} // namespace velmaro::ui
