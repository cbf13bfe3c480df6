// The GNOME Shell panels as a loadable module: only a mode that shows panels maps cairo and pango.
#include "platform/desktop_areas.h"
#include "platform/gnome/gnome_shell_panels.h"

extern "C" __attribute__((visibility("default"))) void glimpse_make_gnome_shell_panels(
    std::shared_ptr<glimpse::PanelsPlatform>* panels) {
  *panels = glimpse::makeGnomeShellPanels();
}
