#include "ui/messages.h"

#include <QMessageBox>

#include <utility>

namespace velmaro::messages {

namespace {

Handler& handler() {
    static Handler current;
    return current;
}

void show(QWidget* parent, Kind kind, const QString& text) {
    if (handler()) {
        handler()(kind, text);
        return;
    }
    const QString title = QStringLiteral("Velmaro 2e Editor");
    if (kind == Kind::Warning) {
        QMessageBox::warning(parent, title, text);
    } else {
        QMessageBox::information(parent, title, text);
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
    return QMessageBox::question(parent, QStringLiteral("Velmaro 2e Editor"), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void setAnswer(bool yes) {
    answer() = yes;
}

Handler setHandler(Handler next) {
    return std::exchange(handler(), std::move(next));
}

} // namespace velmaro::messages
