#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Under root, the unprivileged user that compositors which refuse root (sway, cage) run as,
// added on first use; nothing when the tests do not run as root.
using CompositorUser = std::optional<std::pair<uid_t, gid_t>>;
CompositorUser unprivilegedCompositorUser();

// A private compositor of the tests and the clients started in its session.
class WaylandCompositor {
 public:
  virtual ~WaylandCompositor() = default;
  // The session as the helper sees it: WAYLAND_DISPLAY and XDG_RUNTIME_DIR at least.
  virtual std::map<std::string, std::string> environment() const = 0;
  // Starts a client as the compositor's user, kept until the compositor goes.
  virtual ChildProcess& startClient(const std::vector<std::string>& argv) = 0;
  // The output as a PNG file at `path` (grim: only where the compositor offers screen copy).
  void screenshot(const std::string& path);
};

// A private headless sway (pixman renderer, no input devices, one 1280 × 720 output) with
// XWayland. sway refuses to run as root, so under root it runs as an unprivileged user, and so do
// the clients started through it (XWayland admits only the compositor's user).
class SwayServer : public WaylandCompositor {
 public:
  SwayServer();
  ~SwayServer() override;
  SwayServer(const SwayServer&) = delete;
  SwayServer& operator=(const SwayServer&) = delete;

  // The session as the helper sees it: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK, and DISPLAY
  // naming the XWayland server.
  std::map<std::string, std::string> environment() const override;
  ChildProcess& startClient(const std::vector<std::string>& argv) override;
  // The reply of `swaymsg -t type` (get_tree, get_outputs, ...) parsed.
  Json message(const std::string& type, const std::string& payload = "");
  // Waits until a view titled `title` is mapped; returns its node of the tree.
  std::optional<Json> waitForView(const std::string& title,
                                  std::chrono::milliseconds timeout = 10s);
  // A folder that the compositor's user may write to.
  const std::string& directory() const { return directory_->path(); }
  // Sends `signal` to sway itself: SIGSTOP stalls the compositor, SIGCONT resumes it.
  void signal(int signal) { server_->signal(signal); }

 private:
  // Starts sway and waits until it serves its sockets and XWayland; false when it did not.
  bool start();

  std::unique_ptr<TemporaryDirectory> directory_;
  std::string runtimeDirectory_;
  std::string swaySocket_;
  std::string xDisplay_;
  CompositorUser user_;
  std::unique_ptr<ChildProcess> server_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

// A private compositor started headless with its own runtime folder and home, serving the
// socket `display`, as `user` when one is given; throws, with the compositor's own words, when it
// does not start. Ended with SIGTERM.
class HeadlessCompositor : public WaylandCompositor {
 public:
  HeadlessCompositor(const std::vector<std::string>& argv, std::string display,
                     std::map<std::string, std::string> environment = {},
                     CompositorUser user = std::nullopt);
  ~HeadlessCompositor() override;
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // The session as the helper sees it: WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
  std::map<std::string, std::string> environment() const override;
  ChildProcess& startClient(const std::vector<std::string>& argv) override;

 private:
  TemporaryDirectory directory_;
  std::string runtimeDirectory_;
  std::string display_;
  CompositorUser user_;
  std::unique_ptr<ChildProcess> server_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

// The environment of a wlroots compositor without a GPU or input devices: the headless backend,
// the pixman renderer and no libinput devices.
std::map<std::string, std::string> headlessWlrootsEnvironment();

// A private headless mutter (GNOME's compositor: no window list, no screen copy, no overlay
// surfaces) with one 1280 × 720 virtual monitor and no X server, on the session bus that
// `environment` names (mutter needs one).
class MutterServer : public HeadlessCompositor {
 public:
  explicit MutterServer(const std::map<std::string, std::string>& environment);
};

// A private headless weston (no layer shell, no window list, no screen copy, no seat) with one
// 1280 × 720 output.
class WestonServer : public HeadlessCompositor {
 public:
  WestonServer();
};

}  // namespace e2e
