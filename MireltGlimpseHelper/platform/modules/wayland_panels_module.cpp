// The Wayland panels as a loadable module: the helper maps cairo and pango only in the modes that
// show panels. The Wayland module loads it once it has read what the compositor offers.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_make_wayland_panels(
    bool layerShell, std::shared_ptr<glimpse::PanelsPlatform>* panels) {
  *panels = glimpse::makeWaylandPanels(layerShell);
}
