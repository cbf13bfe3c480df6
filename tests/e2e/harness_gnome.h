#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// A private headless GNOME Shell (one virtual monitor, no X server) with the helper's
// extension enabled, on private system and session buses, its home and runtime folders its own.
// The extension answers only the helper under test. Construction throws, with the reason, when
// the shell cannot be started or the extension does not come up.
class GnomeShellSession {
 public:
  static constexpr int kScreenWidth = 1280, kScreenHeight = 720;

  GnomeShellSession();
  ~GnomeShellSession();
  GnomeShellSession(const GnomeShellSession&) = delete;
  GnomeShellSession& operator=(const GnomeShellSession&) = delete;

  // The session as the helper sees it: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, the session bus.
  std::map<std::string, std::string> environment() const;
  // Starts a Wayland client in the session, kept until the shell goes.
  ChildProcess& startClient(const std::vector<std::string>& argv);
  const std::string& directory() const { return directory_.path(); }
  // What the shell shows, written by its own screenshot interface to the PNG file `path`.
  void screenshot(const std::string& path);
  // Runs `steps` on a new RemoteDesktop session of the shell, virtual devices as another
  // program's would be: "key:KEYSYM:down" (or up), "button:EVDEV_CODE:down" (or up),
  // "to:X:Y" (the pointer to that point), "move:DX:DY", "sleep:MILLISECONDS".
  void remoteInput(const std::vector<std::string>& steps);
  // Runs `steps` likewise and keeps the session, and what it holds, until the process ends.
  std::unique_ptr<ChildProcess> holdInput(const std::vector<std::string>& steps);
  // Taps each chord of X keysyms (pressed in order, released in reverse) on a new RemoteDesktop
  // keyboard.
  void tapKeys(const std::vector<std::vector<std::uint32_t>>& chords);
  // The colour at (x, y) of a screenshot, as "r,g,b" in 0-255.
  static std::string pixel(const std::string& path, int x, int y);

 private:
  TemporaryDirectory directory_;
  std::string runtimeDirectory_;
  std::map<std::string, std::string> busEnvironment_;
  std::unique_ptr<ChildProcess> systemBus_;
  std::unique_ptr<ChildProcess> sessionBus_;
  std::unique_ptr<ChildProcess> shell_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace e2e
