// The Wayland areas as a loadable module: the helper maps libwayland-client only in a session
// that names a compositor, and only in the modes that use the display.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) bool glimpse_add_wayland_areas(
    glimpse::Platform* platform) {
  return glimpse::addWaylandAreas(*platform);
}
