#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/command_channel.h"
#include "core/emitter.h"
#include "dispatch/queue.h"

namespace glimpse {

// Watch mode's host commands: "trigger", "list-windows <requestId>" and
// "capture-window <requestId> <windowId>". Valid commands reach their callback on the main queue
// in the order they were read; malformed ones are answered at once with `error`
// "invalid_request" from the reading thread.
class WatchCommandListener : public CommandLineListener {
 public:
  using ListWindows = std::function<void(const std::string& requestId)>;
  using CaptureWindow = std::function<void(const std::string& requestId, std::uint32_t windowID)>;

  struct Options {
    // Whether start() writes `ready`: the host, not the Option chord, asks for snapshots.
    bool emitsReady = false;
    Task onTrigger;
    ListWindows onListWindows;
    CaptureWindow onCaptureWindow;
    std::shared_ptr<Queue> mainQueue;
  };

  WatchCommandListener(NDJSONEmitter& emitter, Options options);

  // Starts reading commands from `fd`; then writes `ready` when `emitsReady`.
  void start(int fd);

 protected:
  void handle(const std::string& line) override;
  // A line too long to be a command is an unknown request.
  void handleOverlongLine() override { unknownRequest(); }
  // The end of the host's commands changes nothing: snapshots by the Option chord go on.
  void onEndOfInput() override {}

 private:
  void unknownRequest();

  NDJSONEmitter& emitter_;
  const bool emitsReady_;
  const Task onTrigger_;
  const ListWindows onListWindows_;
  const CaptureWindow onCaptureWindow_;
  const std::shared_ptr<Queue> mainQueue_;
};

}  // namespace glimpse
