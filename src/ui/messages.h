#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message the shell gives the user goes through here: a warning box that waits until it is
// read. Tests put a handler in place to see the messages instead of boxes.
namespace velmaro::messages {

enum class Kind { Warning, Information };

void warning(QWidget* parent, const QString& text);
void information(QWidget* parent, const QString& text);

// While a handler is set, messages go to it and no box is shown. An empty handler restores the
// boxes. Returns the handler that was set before.
using Handler = std::function<void(Kind kind, const QString& text)>;
Handler setHandler(Handler handler);

} // namespace velmaro::messages
