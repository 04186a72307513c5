/*
 * Reports the progress of a command that runs on the window's own thread. The command calls
 * report() again and again; a call may create the dialog, refresh it and let Qt handle waiting
 * events, and its result tells the command whether to go on.
 */
#include "ui/progressshower.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>

namespace velmaro::ui {

namespace {

// How often the dialog is brought up to date.
constexpr qint64 kUpdateMs = 50;

} // namespace

ProgressShower::ProgressShower(QWidget* parent, QString name, QString title, int delayMs,
                               Label label)
    : parent_(parent), name_(std::move(name)), title_(std::move(title)), delayMs_(delayMs),
      label_(std::move(label)) {
    timer_.start();
}

// Defined here because the header only forward declares QProgressDialog, and unique_ptr needs the
// whole type to delete it.
ProgressShower::~ProgressShower() = default;

bool ProgressShower::report(std::int64_t done, std::int64_t total) {
    const qint64 now = timer_.elapsed();
    if (!dialog_) {
        if (now < delayMs_) {
            return true;
        }
        dialog_ = std::make_unique<QProgressDialog>(parent_);
        dialog_->setObjectName(name_);
        dialog_->setWindowTitle(title_);
        dialog_->setWindowModality(Qt::WindowModal);
        // Otherwise the dialog would reset and hide itself on reaching 1000, though the command
        // may still report.
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, 1000);
        dialog_->show();
    } else if (now - lastUpdate_ < kUpdateMs) {
        return !dialog_->wasCanceled();
    }
    lastUpdate_ = now;
    dialog_->setLabelText(label_(done, total));
    // In thousandths: 3 of 8 gives 375. A done beyond total stays at 1000, and a total of 0 shows
    // 0 instead of dividing by it.
    dialog_->setValue(total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total) : 0);
    // Handles a waiting click on Cancel too, so the result below is up to date.
    QCoreApplication::processEvents();
    return !dialog_->wasCanceled();
}

void ProgressShower::close() {
    dialog_.reset();
}

} // namespace velmaro::ui
