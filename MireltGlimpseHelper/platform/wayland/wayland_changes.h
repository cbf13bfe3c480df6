#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "platform/observer_list.h"
#include "platform/workspace.h"

namespace glimpse {

class WaylandChangeWatcher;

// The workspace notifications of a Wayland session: the active workspace from sway's IPC (its
// workspace events) or from KWin's virtual desktops (the one activated), the displays from the
// compositor's outputs (an output that comes or goes, or changes its mode, scale or place in the
// layout). The watch begins with the first observer, on a thread of its own that waits on both
// sources, and ends with this object.
class WaylandWorkspaceChanges {
 public:
  WaylandWorkspaceChanges();
  ~WaylandWorkspaceChanges();
  WaylandWorkspaceChanges(const WaylandWorkspaceChanges&) = delete;
  WaylandWorkspaceChanges& operator=(const WaylandWorkspaceChanges&) = delete;

  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange);
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange);

 private:
  void startWatching();

  ObserverList spaces_;
  ObserverList displays_;
  std::once_flag started_;
  std::unique_ptr<WaylandChangeWatcher> watcher_;
};

}  // namespace glimpse
