#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_areas.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// The compositor in WAYLAND_DISPLAY when it answers its registry in time, else nothing. Casts
// through the portal read their frames through `openPipeWire`; the panels come from `panels`.
std::unique_ptr<WaylandDesktop> openWaylandDesktop(PipeWireOpener openPipeWire,
                                                   WaylandPanelsSource panels);

// A compositor whose registry offers `globals`, for tests; sway's IPC and the session bus are
// asked through `swayIPCAnswers` and `screenCastPortal` when a probe first needs them.
std::unique_ptr<WaylandDesktop> makeWaylandDesktop(std::vector<std::string> globals,
                                                   std::function<bool()> swayIPCAnswers,
                                                   std::function<bool()> screenCastPortal,
                                                   PipeWireOpener openPipeWire,
                                                   WaylandPanelsSource panels);

}  // namespace glimpse
