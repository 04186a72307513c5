#pragma once

// The messages the program gives while a catcher exists, recorded instead of shown in boxes.

#include "ui/messages.h"

#include <QStringList>

namespace velmaro::testing {

// Records every warning, information and question given while it exists; a question is answered
// as messages::setAnswer says. The handler that was in place before comes back when it goes.
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;

    QStringList texts;

private:
    messages::Handler previous_;
};

} // namespace velmaro::testing
