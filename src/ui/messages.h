#pragma once

#include "records/status.h"

#include <QString>

#include <functional>

class QWidget;

// Every message the shell gives the user goes through here: a warning box that waits until it is
// read. Tests put a handler in place to see the messages instead of boxes.
namespace velmaro::messages {

enum class Kind { Warning, Information, Question };

void warning(QWidget* parent, const QString& text);
// The failure's own message (it names the file or value and the reason), as it is.
void warning(QWidget* parent, const Status& failure);
void information(QWidget* parent, const QString& text);
// A warning with a longer text (every problem of an import, one a line) that the box shows,
// scrollable, under Show Details. A handler gets the text, an empty line and the details.
void warning(QWidget* parent, const QString& text, const QString& details);

// Asks a question that Yes or No answers; true for Yes. No is the default button. While a handler
// is set, the question goes to it and the answer is the one given to setAnswer (No until then).
bool question(QWidget* parent, const QString& text);
void setAnswer(bool yes);

// While a handler is set, messages go to it and no box is shown. An empty handler restores the
// boxes. Returns the handler that was set before.
using Handler = std::function<void(Kind kind, const QString& text)>;
Handler setHandler(Handler handler);

} // namespace velmaro::messages
