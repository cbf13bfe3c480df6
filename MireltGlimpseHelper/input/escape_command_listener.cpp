/*
 * Turns command lines into tasks on the main queue, so arming changes run there in the order they
 * were read, while an unknown request is answered at once on the calling thread.
 */
#include "input/escape_command_listener.h"

#include "core/timestamp.h"

namespace glimpse {

void EscapeCommandListener::handle(const std::string& line) {
  if (line == "arm") {
    changeArmed(true);
  } else if (line == "disarm") {
    changeArmed(false);
  } else {
    emitter_.emitError({"invalid_request", "Unknown Escape monitor request."}, timestampNow());
  }
}

void EscapeCommandListener::onEndOfInput() {
  changeArmed(false);
}

void EscapeCommandListener::changeArmed(bool armed) {
  // The task holds its own copy of the callback, so it does not need the listener to be alive when
  // it runs.
  postCommand(options_.mainQueue,
              [onArmChange = options_.onArmChange, armed] { onArmChange(armed); });
}

}  // namespace glimpse
