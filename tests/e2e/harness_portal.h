#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// The screen-cast portal on a private session bus: dbus-daemon, PipeWire with WirePlumber, the
// real portal frontend, and the scriptable stand-in backend (fake_portal_backend.py) that
// answers its dialogs as told and serves a 640 × 360 SMPTE test pattern at 15 frames per second
// for each started cast. Everything ends with the object, process groups and all.
class PortalDesktop {
 public:
  PortalDesktop();
  ~PortalDesktop();
  PortalDesktop(const PortalDesktop&) = delete;
  PortalDesktop& operator=(const PortalDesktop&) = delete;

  // DBUS_SESSION_BUS_ADDRESS naming the private bus.
  std::map<std::string, std::string> environment() const;
  // How the stand-in answers the next dialogs: 0 approve, 1 cancel, 2 refuse.
  void answerDialogs(int response);
  // The calls the backend logged since the last look, one JSON object each, "ready" excluded.
  std::vector<Json> backendCalls();

 private:
  // Starts `argv` in a session of its own, so that what it starts ends with it.
  std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& argv,
                                             std::map<std::string, std::string> environment);

  TemporaryDirectory directory_;
  std::string busAddress_;
  std::vector<std::unique_ptr<ChildProcess>> services_;
  ChildProcess* backend_ = nullptr;
};

// The test binary's one portal desktop, started on first use and ended after its last test.
PortalDesktop& sharedPortalDesktop();

}  // namespace e2e
