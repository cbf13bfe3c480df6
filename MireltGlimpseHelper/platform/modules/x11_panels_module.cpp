// The X11 panels as a loadable module: the helper maps cairo, pango and sd-bus (the desktop's
// accent colour) only in the modes that show panels. It is loaded after the X11 module, whose
// connection and settings it draws with.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_make_x11_panels(
    const std::shared_ptr<glimpse::X11Connection>* connection,
    const std::shared_ptr<glimpse::X11Settings>* settings,
    std::shared_ptr<glimpse::PanelsPlatform>* panels) {
  *panels = glimpse::makeX11Panels(*connection, *settings);
}
