/*
 * Gives a window two keys: Enter through an event filter put on each of its push buttons, Escape
 * through a shortcut. Both helper objects are children of the window and are deleted with it.
 */
#include "ui/keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace velmaro::keys {

namespace {

// Watches the push buttons of one window: a press of Enter on one clicks it.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad's Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl
        // or Alt held the key goes on to the button as usual.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->isEnabled()) {
            return false;
        }
        button->click();
        // True ends the event here, so the button does not get the key press as well.
        return true;
    }
};

} // namespace

void pressButtonsOnEnter(QWidget* window) {
    auto* filter = new EnterPresses(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->installEventFilter(filter);
    }
}

void closeOnEscape(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    shortcut->setContext(Qt::WindowShortcut);
    // close() sends a close event, so the window can still refuse.
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

} // namespace velmaro::keys
