/*
 * Swaps in a handler that appends each message's text to a list, and on destruction reinstates the
 * handler it displaced.
 */
#include "support/messagecatcher.h"

#include <utility>

namespace velmaro::testing {

MessageCatcher::MessageCatcher()
    : previous_(
          messages::setHandler([this](messages::Kind, const QString& text) { texts << text; })) {}

MessageCatcher::~MessageCatcher() {
    messages::setHandler(std::move(previous_));
}

} // namespace velmaro::testing
