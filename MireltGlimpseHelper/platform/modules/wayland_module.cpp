// The Wayland areas as a loadable module: the helper maps libwayland-client only in a session
// that names a compositor, and only in the modes that use the display. The PipeWire consumer is a
// module beside this one, loaded when a screen cast starts; the panels come from the Wayland
// panels module.
#include "platform/desktop_areas.h"
#include "platform/wayland/wayland_platform.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_wayland_desktop(
    glimpse::WaylandPanelsSource panels, std::unique_ptr<glimpse::WaylandDesktop>* desktop) {
  *desktop = glimpse::openWaylandDesktop(glimpse::openPipeWireFramesInModule, panels);
}
