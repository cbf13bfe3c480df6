/*
 * Turns text requests into callbacks on the main queue. start begins reading a descriptor, and
 * handle splits a line into a command and its arguments, then posts the matching callback through
 * postCommand. A line that fits no command, or has a bad window id, is answered at once with an
 * invalid_request error from the emitter.
 */
#include "snapshot/external_trigger_listener.h"

#include "core/text.h"
#include "core/timestamp.h"

namespace glimpse {

ExternalTriggerListener::ExternalTriggerListener(NDJSONEmitter& emitter, bool emitsReady,
                                                 Task onTrigger, ListWindows onListWindows,
                                                 CaptureWindow onCaptureWindow,
                                                 std::shared_ptr<Queue> mainQueue)
    : emitter_(emitter),
      emitsReady_(emitsReady),
      onTrigger_(std::move(onTrigger)),
      onListWindows_(std::move(onListWindows)),
      onCaptureWindow_(std::move(onCaptureWindow)),
      mainQueue_(std::move(mainQueue)) {}

void ExternalTriggerListener::start(int fd) {
  // Reading starts before ready is announced, so a host that waits for ready can send its first
  // request immediately.
  startReading(fd);
  if (emitsReady_)
    emitter_.emitReady();
}

void ExternalTriggerListener::handle(const std::string& line) {
  // A limit of 2 still allows three words, as many as the longest command needs.
  const std::vector<std::string_view> words = splitWords(line, 2);
  if (words.empty()) {
    unknownRequest();
    return;
  }
  const std::string_view command = words[0];
  if (command == "trigger" && words.size() == 1) {
    postCommand(mainQueue_, onTrigger_);
  } else if (command == "list-windows" && words.size() == 2) {
    // The words are views into the line, so the id is copied for a task that may run after the
    // line is gone.
    postCommand(mainQueue_, [onListWindows = onListWindows_, requestId = std::string(words[1])] {
      onListWindows(requestId);
    });
  } else if (command == "capture-window" && words.size() == 3) {
    std::string requestId(words[1]);
    std::optional<std::uint32_t> windowID = parseDecimalUInt32(words[2]);
    // The request id is already known here, so this error carries it, unlike the one from
    // unknownRequest.
    if (!windowID) {
      emitter_.emitError({"invalid_request", "capture-window requires a numeric window id."},
                         timestampNow(), requestId);
      return;
    }
    postCommand(mainQueue_, [onCaptureWindow = onCaptureWindow_, requestId = std::move(requestId),
                             windowID = *windowID] { onCaptureWindow(requestId, windowID); });
  } else {
    unknownRequest();
  }
}

void ExternalTriggerListener::unknownRequest() {
  emitter_.emitError({"invalid_request", "Unknown Glimpse helper request."}, timestampNow());
}

}  // namespace glimpse
