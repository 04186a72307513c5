#pragma once

#include "records/progress.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace velmaro::ui {

// The progress of a long command run on the window's thread: a window-modal dialog with Cancel
// (objectName `name`) that shows once the command has run for `delayMs`, says how far it has got
// (brought up to date at most every 50 ms, when the waiting events are handled too) and closes
// with this object.
class ProgressShower {
public:
    using Label = std::function<QString(std::int64_t done, std::int64_t total)>;

    ProgressShower(QWidget* parent, QString name, QString title, int delayMs, Label label);
    ~ProgressShower();

    // False once the user has cancelled.
    bool report(std::int64_t done, std::int64_t total);
    ProgressCallback progress() {
        return [this](std::int64_t done, std::int64_t total) { return report(done, total); };
    }
    // Whether the dialog has appeared.
    bool shown() const { return dialog_ != nullptr; }
    // Says what is being done from now on (the dialog's text).
    void setLabel(Label label) { label_ = std::move(label); }
    void close();

private:
    QWidget* parent_;
    QString name_;
    QString title_;
    int delayMs_;
    Label label_;
    QElapsedTimer timer_;
    qint64 lastUpdate_ = 0;
    std::unique_ptr<QProgressDialog> dialog_;
};

} // namespace velmaro::ui
