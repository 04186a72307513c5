#pragma once

#include "records/progress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QProgressDialog;
class QTimer;
class QWidget;

// Long work of a window (an export, an import, a change of many records, a query) runs on a
// thread of its own through a Task; the window's thread never waits for it and never hands on
// events from inside it. The work reports how far it has got and looks whether it was cancelled
// through one TaskProgress; once it is done, what the window does with its outcome runs on the
// window's thread, unless the window is gone.
namespace velmaro::ui {

// How far a task has got, and whether it was asked to stop: written by the task's thread, read and
// cancelled by the window's.
class TaskProgress {
public:
    // `done` of `total`; false once the task was asked to stop.
    bool report(std::int64_t done, std::int64_t total) {
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        return !cancelled();
    }
    // report() as a ProgressCallback (valid while this object lives).
    ProgressCallback callback() {
        return [this](std::int64_t done, std::int64_t total) { return report(done, total); };
    }
    void cancel() { cancel_.store(true); }
    bool cancelled() const { return cancel_.load(); }
    // For work that looks at a flag of its own.
    std::atomic<bool>& cancelFlag() { return cancel_; }
    std::int64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::int64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<bool> cancel_{false};
};

struct TaskOptions {
    // The progress dialog (window-modal, with Cancel): its objectName, title and text. No dialog
    // without a name.
    QString dialogName;
    QString title;
    std::function<QString(std::int64_t done, std::int64_t total)> label;
    // How long the task runs before its progress shows (the dialog, or `shown`).
    int delayMs = 500;
    // Instead of a dialog: called on the window's thread now and then once the delay is over.
    std::function<void(const TaskProgress&)> shown;
    // Until the progress dialog shows, the window takes no input from the user (as a window that
    // was busy would not): no second command starts beside the first. A window that stays usable
    // while its task runs (the browser's queries) says false.
    bool holdsWindow = true;
    // The task changes a data file (it holds the file's history while it writes): until it is
    // done, no window of this program reads a history or starts a change (see changeUnderWay).
    bool changesFile = false;
};

// Says when the tasks of this program that change data files are all done.
class TaskWatch : public QObject {
    Q_OBJECT
signals:
    // The last task that changed a data file has ended (its `done` has run).
    void changesDone();
};
TaskWatch& taskWatch();

class Task : public QObject {
    Q_OBJECT
public:
    // Runs `work` on a thread of its own, then `done` on `window`'s thread. The task belongs to
    // `window`: when the window goes first, the work is asked to stop and waited for, and `done`
    // is not called.
    static Task* start(QWidget* window, TaskOptions options,
                       std::function<void(TaskProgress&)> work, std::function<void()> done);

    ~Task() override;

    TaskProgress& progress() { return *progress_; }
    void cancel() { progress_->cancel(); }
    bool isRunning() const { return !finished_; }

    // How many tasks of this program are running now, and how many of them change a data file.
    static int running();
    static int changesRunning();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Task(QWidget* window, TaskOptions options, std::function<void()> done);
    void tick();
    void finish();

    QWidget* window_;
    TaskOptions options_;
    std::function<void()> done_;
    std::shared_ptr<TaskProgress> progress_;
    std::thread thread_;
    QElapsedTimer since_;
    QTimer* timer_ = nullptr;
    QProgressDialog* dialog_ = nullptr;
    bool finished_ = false;
};

// Runs `work` (giving a T) on a thread of its own and hands its outcome to `then` on `window`'s
// thread (see Task::start).
template <class T>
Task* run(QWidget* window, TaskOptions options, std::function<T(TaskProgress&)> work,
          std::function<void(T)> then) {
    auto outcome = std::make_shared<std::optional<T>>();
    return Task::start(
        window, std::move(options),
        [work = std::move(work), outcome](TaskProgress& progress) {
            outcome->emplace(work(progress));
        },
        [then = std::move(then), outcome] { then(std::move(**outcome)); });
}

// True, and the user is told to try again later, while a change of this program is being
// written: a history read now, or another change, would wait for it on the window's thread.
class Dialogue;
bool changeUnderWay(QWidget* parent, Dialogue* dialogue = nullptr);

} // namespace velmaro::ui
