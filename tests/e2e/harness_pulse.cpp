/*
 * Runs a private PulseAudio daemon whose devices are all virtual and described on its command
 * line. The constructor builds that command, waits until pactl gets an answer and only then
 * chooses the default devices, so a constructed object is ready for use. environment() ties
 * clients to this server, and pactl() relies on it too.
 */
#include "harness_pulse.h"

#include <sys/stat.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace e2e {

// socketPath_ is built from directory_, which must therefore stay declared before it.
PulseServer::PulseServer() : socketPath_(directory_.path() + "/native") {
  ::chmod(directory_.path().c_str(), 0700);
  // The order matters: each remap source names a master that must already be loaded,
  // MicrophoneFeed.monitor or Silence. The protocol module comes last, so a client that can
  // connect finds the devices in place.
  const std::vector<std::string> modules = {
      "module-null-sink sink_name=Speakers sink_properties=device.description=Speakers",
      "module-null-sink sink_name=MicrophoneFeed sink_properties=device.description=Feed",
      "module-null-source source_name=Silence description=Silence",
      "module-remap-source source_name=Microphone master=MicrophoneFeed.monitor "
      "source_properties='device.description=\"Studio Microphone\"'",
      "module-remap-source source_name=Headset master=Silence "
      "source_properties='device.bus=bluetooth device.description=Headset'",
      "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath_,
  };
  // -n skips the default start-up script, leaving only the modules passed with -L, and a negative
  // idle time keeps the daemon alive while no client is connected.
  std::vector<std::string> argv = {"pulseaudio",          "-n",
                                   "--daemonize=no",      "--exit-idle-time=-1",
                                   "--disallow-exit",     "--use-pid-file=no",
                                   "--log-target=stderr", "--log-level=error"};
  for (const std::string& module : modules) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  server_ = std::make_unique<ChildProcess>(
      argv, ChildProcess::Options{.environment = {{"XDG_RUNTIME_DIR", directory_.path()},
                                                  {"HOME", directory_.path()}},
                                  .pipeStdin = false,
                                  .captureStdout = false});
  // With 50 ms between tries, a server that never answers is given at least 10 s.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string output = runCommand({"pactl", "info"}, environment(), true);
    if (output.find("Server Name") != std::string::npos) {
      pactl({"set-default-source", "Microphone"});
      pactl({"set-default-sink", "Speakers"});
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("pulseaudio did not start: " + server_->stderrText());
}

// The directory with the socket is a member, so it is removed only after this wait.
PulseServer::~PulseServer() {
  server_->signal(SIGTERM);
  server_->waitForExit(5s);
}

std::map<std::string, std::string> PulseServer::environment() const {
  return {{"PULSE_SERVER", "unix:" + socketPath_},
          {"PULSE_RUNTIME_PATH", directory_.path()},
          {"XDG_RUNTIME_DIR", directory_.path()},
          {"HOME", directory_.path()}};
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCommand(command, environment());
}

}  // namespace e2e
