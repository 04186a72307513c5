#pragma once

// Ends the program as soon as its first window has been shown and painted: the first expose of a
// top-level window, then one turn of the event loop (in which the window paints and the drawing
// goes to the display server), then a round trip to the display server. Start-up is measured as
// the run time of such a program; its exit skips the clean-up a real program does at its end.

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace velmaro::bench {

class QuitWhenShown : public QObject {
public:
    QuitWhenShown() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                done_ = true;
                QTimer::singleShot(0, [] {
                    QGuiApplication::sync();
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    bool done_ = false;
};

} // namespace velmaro::bench
