#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/command_channel.h"
#include "core/emitter.h"
#include "dispatch/queue.h"

namespace glimpse {

// The Escape monitor's host commands: "arm" and "disarm", exactly. They reach `onArmChange` on
// the main queue in the order they were read; anything else is answered at once with `error`
// "invalid_request" from the reading thread. The end of the host's commands disarms.
class EscapeCommandListener : public CommandLineListener {
 public:
  struct Options {
    std::shared_ptr<Queue> mainQueue;
    // True to arm the Escape monitor, false to disarm it; runs on `mainQueue`.
    std::function<void(bool armed)> onArmChange;
  };

  EscapeCommandListener(NDJSONEmitter& emitter, Options options)
      : emitter_(emitter), options_(std::move(options)) {}

  // Starts reading commands from `fd`; writes nothing (the monitor reports its own readiness).
  void start(int fd) { startReading(fd); }

 protected:
  void handle(const std::string& line) override;
  void onEndOfInput() override;

 private:
  void changeArmed(bool armed);

  NDJSONEmitter& emitter_;
  const Options options_;
};

}  // namespace glimpse
