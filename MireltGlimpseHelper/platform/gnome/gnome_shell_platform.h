#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_areas.h"
#include "platform/windows.h"

namespace glimpse {

// One window as the shell's extension lists it.
struct GnomeShellWindow {
  WindowDescription description;
  std::string appID;
  bool focused = false;

  friend bool operator==(const GnomeShellWindow&, const GnomeShellWindow&) = default;
};

// The extension's window listing (frontmost first) read; nothing when it is not a list of
// windows. A minimized window, or one on another workspace, is off screen.
std::optional<std::vector<GnomeShellWindow>> parseShellWindows(std::string_view json);
// The extension's monitor listing read, numbered from 1 in its order.
std::optional<std::vector<DisplayDescription>> parseShellDisplays(std::string_view json);

// The GNOME desktop when XDG_CURRENT_DESKTOP names GNOME, else nothing: GNOME Shell through the
// helper's extension where it answers on the session bus, with its panels from `panels`.
std::unique_ptr<GnomeShellDesktop> openGnomeShellDesktop(GnomeShellPanelsSource panels);

}  // namespace glimpse
