#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {

// A private virtual KWin (one 1280 × 720 output, of scale 1 unless told, no lock screen, no global
// shortcuts) with a private session bus, PipeWire and WirePlumber, its own home and XDG folders.
// KWin offers its privileged protocols only to a program that a desktop entry in its data folder
// grants them (by the client's /proc/PID/exe), and not to root's clients, so under root it runs,
// with every client, as an unprivileged user. The packaged kwin_wayland carries a file capability
// that a container may refuse to run, so a copy runs, named kwin_wayland as KWin's Qt platform
// plugin requires.
class KWinServer {
 public:
  // The server, its output at `scale`, or nothing with the reason in `whyNot` when KWin cannot
  // start here.
  static std::unique_ptr<KWinServer> start(std::string& whyNot, int scale = 1);
  ~KWinServer();
  KWinServer(const KWinServer&) = delete;
  KWinServer& operator=(const KWinServer&) = delete;

  // The session as its clients see it: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_DATA_HOME, HOME and
  // the session bus.
  std::map<std::string, std::string> environment() const;
  // How to start a client of the session: its environment, as the compositor's user.
  ChildProcess::Options clientOptions() const;
  // Grants the privileged protocols to the program at `path` by a desktop entry named after the
  // program (granted), or takes them back by removing it, and rebuilds the desktop-entry cache
  // that KWin reads.
  void grant(const std::string& path, bool granted);
  // Starts a client, kept until the server goes.
  ChildProcess& startClient(const std::vector<std::string>& argv);
  // A new folder `name` that only the compositor's user may use.
  std::string privateFolder(const std::string& name) const;
  // The desktop entry of the program at `path` in the session's applications folder, as text;
  // empty when there is none.
  std::string entryOf(const std::string& path) const;

 private:
  KWinServer() = default;
  std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& argv);
  std::string entryPath(const std::string& path) const;

  TemporaryDirectory directory_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  std::string busAddress_;
  std::vector<std::unique_ptr<ChildProcess>> services_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace e2e
