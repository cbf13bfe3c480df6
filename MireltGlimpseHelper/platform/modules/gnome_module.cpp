// The GNOME Shell areas as a loadable module: the helper asks for the extension on the session bus
// only in a Wayland session whose mode uses the display. The panels come from the GNOME Shell
// panels module.
#include "platform/desktop_areas.h"
#include "platform/gnome/gnome_shell_platform.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_gnome_shell(
    glimpse::GnomeShellPanelsSource panels, std::unique_ptr<glimpse::GnomeShellDesktop>* desktop) {
  *desktop = glimpse::openGnomeShellDesktop(panels);
}
