#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_channel.h"
#include "core/emitter.h"
#include "dispatch/queue.h"
#include "shield/activation_shield_controller.h"

namespace glimpse {

// True for a shield id: 1 to 64 characters, each an ASCII letter, digit, underscore or hyphen.
bool isShieldIdentifier(std::string_view text);

// A coordinate as the shield commands write it: the whole word read as a double the way the C
// library reads one in the C locale (sign, decimal point, exponent, hexadecimal, infinities and
// NaN); nothing for leading white space or anything left over.
std::optional<double> parseShieldCoordinate(std::string_view word);

// Shield mode's host commands: "engage ID X Y WIDTH HEIGHT [LABEL]", "release ID",
// "release-all" and "quit". Accepted commands reach the controller on the main queue in the
// order they were read; malformed ones are answered at once with `error` "invalid_request" from
// the reading thread. The end of input releases every shield with "host-disconnected".
class ShieldCommandListener : public CommandLineListener {
 public:
  struct Options {
    std::weak_ptr<ActivationShieldController> controller;
    std::shared_ptr<Queue> mainQueue;
  };

  ShieldCommandListener(NDJSONEmitter& emitter, Options options);

  // Starts reading commands from `fd`, then writes `ready`.
  void start(int fd);

 protected:
  void handle(const std::string& line) override;
  // A line too long to be a command is an unknown request.
  void handleOverlongLine() override;
  void onEndOfInput() override;

 private:
  void handleEngage(const std::vector<std::string_view>& words);
  void reject(const char* message, std::optional<std::string_view> id = std::nullopt);
  // Queues `body(controller)` on the main queue; nothing runs once the controller is gone.
  template <class Body>
  void onController(Body body);

  NDJSONEmitter& emitter_;
  const std::weak_ptr<ActivationShieldController> controller_;
  const std::shared_ptr<Queue> mainQueue_;
};

}  // namespace glimpse
