// The X11 areas as a loadable module: the helper maps XCB only in the modes that use the
// display. Their panels come from the X11 panels module.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_x11_desktop(
    glimpse::Dispatcher* dispatcher, glimpse::X11PanelsSource panels,
    std::unique_ptr<glimpse::X11Desktop>* desktop) {
  *desktop = glimpse::openX11Desktop(*dispatcher, panels);
}
