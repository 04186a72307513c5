/*
 * Shows messages as modal boxes, or hands them to a handler when one is set. The handler and the
 * answer to questions live in function-local statics that these functions share, so what
 * setHandler and setAnswer store holds for the whole program until it is set again.
 */
#include "ui/messages.h"

#include <QMessageBox>

#include <utility>

namespace velmaro::messages {

namespace {

const QString kTitle = QStringLiteral("Velmaro 2e Editor");

// A function-local static is built on first use, so the handler is ready whatever the order in
// which the globals of other files start.
Handler& handler() {
    static Handler current;
    return current;
}

void show(QWidget* parent, Kind kind, const QString& text) {
    if (handler()) {
        handler()(kind, text);
        return;
    }
    if (kind == Kind::Warning) {
        QMessageBox::warning(parent, kTitle, text);
    } else {
        QMessageBox::information(parent, kTitle, text);
    }
}

} // namespace

void warning(QWidget* parent, const QString& text) {
    show(parent, Kind::Warning, text);
}

void warning(QWidget* parent, const Status& failure) {
    show(parent, Kind::Warning, QString::fromStdString(failure.message()));
}

void information(QWidget* parent, const QString& text) {
    show(parent, Kind::Information, text);
}

void warning(QWidget* parent, const QString& text, const QString& details) {
    if (handler()) {
        handler()(Kind::Warning, text + QStringLiteral("\n\n") + details);
        return;
    }
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, parent);
    box.setDetailedText(details);
    box.exec();
}

namespace {
bool& answer() {
    static bool yes = false;
    return yes;
}
} // namespace

bool question(QWidget* parent, const QString& text) {
    if (handler()) {
        handler()(Kind::Question, text);
        return answer();
    }
    // Anything but Yes, closing the box included, gives false.
    return QMessageBox::question(parent, kTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void setAnswer(bool yes) {
    answer() = yes;
}

// The old handler is moved out to the caller, so a test can put it back when it is done.
Handler setHandler(Handler next) {
    return std::exchange(handler(), std::move(next));
}

} // namespace velmaro::messages
