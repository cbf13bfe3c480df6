#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_areas.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// One toplevel as the compositor's toplevel manager announces it.
struct WaylandToplevel {
  std::string title;
  std::string appID;
  bool activated = false;

  friend bool operator==(const WaylandToplevel&, const WaylandToplevel&) = default;
};

// The toplevels of wlroots' toplevel manager; nothing when the compositor offers none or does
// not answer.
std::optional<std::vector<WaylandToplevel>> listWaylandToplevels();

// The window list from both sources: sway's views (number, owner, bounds, stacking) in their
// front-to-back order, then the toplevels no view matches by app id and title, which have
// neither a number nor bounds.
std::vector<WindowDescription> joinWindowList(const std::vector<WaylandToplevel>& toplevels,
                                              const std::vector<SwayView>& views);

// Windows and displays from sway's tree joined with the toplevel list; without sway's tree, no
// window list (the toplevels have no number valid across processes and no bounds).
std::shared_ptr<WindowsPlatform> makeWaylandWindows(WaylandWindowSource source);
// The frontmost application from sway's focused view, or from the activated toplevel; none
// without a toplevel list. Applications by process from sway's views only.
std::shared_ptr<WorkspacePlatform> makeWaylandWorkspace(WaylandWindowSource source);

// What a compositor's window list tells of a window's application.
struct WaylandWindowOwner {
  std::int32_t pid = 0;
  std::string appID;
  bool focused = false;
};
using WaylandWindowOwners = std::function<std::vector<WaylandWindowOwner>()>;
// The workspace of a compositor that lists the owners of its windows (read afresh at each
// question): the frontmost application is the focused window's, an application's icon is its app
// id's in the icon theme; notifications as WaylandWorkspaceChanges gives them.
std::shared_ptr<WorkspacePlatform> makeListedWaylandWorkspace(WaylandWindowOwners owners);

}  // namespace glimpse
