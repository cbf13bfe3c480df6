#include "harness_portal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {

namespace {

// Asks the frontend for its ScreenCast version and discards the value; only the success of the
// call matters. The shell echoes yes only when dbus-send succeeds, so a frontend without that
// interface counts as not answering.
bool portalAnswers(const std::map<std::string, std::string>& environment) {
  return runCommand({"sh", "-c",
                     "dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop "
                     "/org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get "
                     "string:org.freedesktop.portal.ScreenCast string:version >/dev/null 2>&1 "
                     "&& echo yes"},
                    environment, true)
      .starts_with("yes");
}

PortalDesktop* shared = nullptr;

class SharedPortalEnvironment : public testing::Environment {
 public:
  // Does nothing when no test asked for the desktop, since deleting null is harmless.
  void TearDown() override { delete std::exchange(shared, nullptr); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
const testing::Environment* const sharedPortalEnvironment =
    testing::AddGlobalTestEnvironment(new SharedPortalEnvironment);

}  // namespace

PortalDesktop& sharedPortalDesktop() {
  // If the constructor throws, shared stays null and the next caller tries again.
  if (!shared)
    shared = new PortalDesktop();
  return *shared;
}

PortalDesktop::PortalDesktop() {
  const std::string& dir = directory_.path();
  const std::string runtime = dir + "/run";
  ::mkdir(runtime.c_str(), 0700);
  std::filesystem::create_directories(dir + "/portals");
  // The name probe has to agree in UseIn here and in XDG_CURRENT_DESKTOP below, and
  // XDG_DESKTOP_PORTAL_DIR points the frontend at this folder; together they make it choose this
  // backend.
  std::ofstream(dir + "/portals/probe.portal")
      << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.probe\n"
         "Interfaces=org.freedesktop.impl.portal.ScreenCast\nUseIn=probe\n";
  // Puts an answer file in place, approving by default, before the backend is given its path.
  answerDialogs(0);
  // The permission store that the frontend keeps restore data in is started by the bus, with
  // the bus's environment: its database goes to this folder.
  std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime},
                                                 {"XDG_DATA_HOME", dir + "/data"}};
  ChildProcess& bus = *services_.emplace_back(
      startService({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                    "--address=unix:path=" + dir + "/bus"},
                   environment));
  const std::optional<std::string> address = bus.readLine();
  if (!address)
    throw std::runtime_error("the private session bus did not start: " + bus.stderrText());
  busAddress_ = *address;
  environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  services_.push_back(startService({"pipewire"}, environment));
  eventually([&] { return std::filesystem::exists(runtime + "/pipewire-0"); });
  services_.push_back(startService({"wireplumber"}, environment));
  environment["PROBE_PORTAL_ANSWER_FILE"] = dir + "/answer";
  // A plain pointer into services_ that stays valid as the vector grows, because the process
  // object lives on the heap.
  backend_ =
      services_
          .emplace_back(startService({"/usr/bin/python3", GLIMPSE_PORTAL_BACKEND}, environment))
          .get();
  // Takes the ready line off the stream, so backendCalls() does not meet it. No line at all
  // becomes an empty string and fails the same test.
  if (backend_->readLine().value_or("").find("\"ready\"") == std::string::npos)
    throw std::runtime_error("the portal backend did not start: " + backend_->stderrText());
  environment["XDG_CURRENT_DESKTOP"] = "probe";
  environment["XDG_DESKTOP_PORTAL_DIR"] = dir + "/portals";
  services_.push_back(startService({"/usr/libexec/xdg-desktop-portal", "-r"}, environment));
  // Allows 100 tries with 50 ms between them, so at least 5 s. The local map hides the method of
  // the same name, hence this->. The check after the loop asks once more, because leaving the loop
  // does not tell success from running out of tries.
  for (int attempt = 0; attempt < 100 && !portalAnswers(this->environment()); ++attempt)
    std::this_thread::sleep_for(50ms);
  if (!portalAnswers(this->environment()))
    throw std::runtime_error("the portal frontend did not start");
}

PortalDesktop::~PortalDesktop() {
  // The last started first: the frontend, the backend with its pattern sources, PipeWire, the bus
  // with the services it started.
  while (!services_.empty()) {
    ::kill(-services_.back()->pid(), SIGTERM);
    if (!services_.back()->waitForExit(3s))
      ::kill(-services_.back()->pid(), SIGKILL);
    services_.pop_back();
  }
}

// The map is taken by value: the constructor goes on adding to its own copy after each start.
std::unique_ptr<ChildProcess> PortalDesktop::startService(
    const std::vector<std::string>& argv, std::map<std::string, std::string> environment) {
  std::vector<std::string> command{"setsid"};
  command.insert(command.end(), argv.begin(), argv.end());
  return std::make_unique<ChildProcess>(
      command, ChildProcess::Options{.environment = std::move(environment),
                                     .unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"},
                                     .pipeStdin = false});
}

std::map<std::string, std::string> PortalDesktop::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
}

// The file is overwritten whole, so it holds one number, which stays until the next call.
void PortalDesktop::answerDialogs(int response) {
  std::ofstream(directory_.path() + "/answer", std::ios::trunc) << response << "\n";
}

// Drains the backend's output until no line comes within 200 ms; a call logged later is left for
// the next look. Parsing runs without exceptions, so a line that is not JSON gives a discarded
// value, which is_object() drops.
std::vector<Json> PortalDesktop::backendCalls() {
  std::vector<Json> calls;
  while (std::optional<std::string> line = backend_->readLine(200ms)) {
    Json call = Json::parse(*line, nullptr, false);
    if (call.is_object())
      calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace e2e
