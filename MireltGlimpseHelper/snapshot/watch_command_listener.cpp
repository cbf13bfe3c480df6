#include "snapshot/watch_command_listener.h"

#include "core/text.h"
#include "core/timestamp.h"

namespace glimpse {

WatchCommandListener::WatchCommandListener(NDJSONEmitter& emitter, Options options)
    : emitter_(emitter),
      emitsReady_(options.emitsReady),
      onTrigger_(std::move(options.onTrigger)),
      onListWindows_(std::move(options.onListWindows)),
      onCaptureWindow_(std::move(options.onCaptureWindow)),
      mainQueue_(std::move(options.mainQueue)) {}

void WatchCommandListener::start(int fd) {
  startReading(fd);
  if (emitsReady_)
    emitter_.emitReady();
}

void WatchCommandListener::handle(const std::string& line) {
  const std::vector<std::string_view> words = splitWords(line, 2);
  if (words.empty()) {
    unknownRequest();
    return;
  }
  const std::string_view command = words[0];
  if (command == "trigger" && words.size() == 1) {
    postCommand(mainQueue_, onTrigger_);
  } else if (command == "list-windows" && words.size() == 2) {
    postCommand(mainQueue_, [onListWindows = onListWindows_, requestId = std::string(words[1])] {
      onListWindows(requestId);
    });
  } else if (command == "capture-window" && words.size() == 3) {
    std::string requestId(words[1]);
    std::optional<std::uint32_t> windowID = parseDecimalUInt32(words[2]);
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

void WatchCommandListener::unknownRequest() {
  emitter_.emitError({"invalid_request", "Unknown Glimpse helper request."}, timestampNow());
}

}  // namespace glimpse
