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

void information(QWidget* parent, const QString& text) {
    show(parent, Kind::Information, text);
}

Handler setHandler(Handler next) {
    return std::exchange(handler(), std::move(next));
}

} // namespace velmaro::messages
