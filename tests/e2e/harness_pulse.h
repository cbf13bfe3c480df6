#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// A private PulseAudio server with its own runtime directory, listening on one Unix socket:
//   sink "Speakers" (null, default): what the computer plays; its monitor is system audio;
//   source "Microphone" ("Studio Microphone", default) records what plays into the sink
//   "MicrophoneFeed"; source "Silence" (null); source "Headset", a Bluetooth-tagged remap of
//   "Silence".
class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Points libpulse clients (the helper, paplay, pactl) at this server.
  std::map<std::string, std::string> environment() const;
  // Runs `pactl` with `arguments` against this server and returns its output.
  std::string pactl(const std::vector<std::string>& arguments) const;
  const std::string& directory() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
  std::string socketPath_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace e2e
