#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// neither a number nor bounds (a compositor without sway's IPC tells neither).
std::vector<WindowDescription> joinWindowList(const std::vector<WaylandToplevel>& toplevels,
                                              const std::vector<SwayView>& views);

// Windows and displays of a wlroots compositor: the toplevel manager, with sway's IPC for
// what the protocol does not tell.
std::shared_ptr<WindowsPlatform> makeWlrootsWindows();
// The frontmost application from sway's focused view; applications by process.
std::shared_ptr<WorkspacePlatform> makeWlrootsWorkspace();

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

// A compositor without a toplevel protocol: no window list, no frontmost application; display
// changes from its outputs.
std::shared_ptr<WindowsPlatform> makeUnlistedWaylandWindows();
std::shared_ptr<WorkspacePlatform> makeUnlistedWaylandWorkspace();

}  // namespace glimpse
