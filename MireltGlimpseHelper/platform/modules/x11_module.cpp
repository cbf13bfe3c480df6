// The X11 areas as a loadable module: the helper maps XCB only in the modes that use the
// display. Their panels come from the X11 panels module.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_add_x11_areas(
    glimpse::Dispatcher* dispatcher, glimpse::Platform* platform,
    const glimpse::PlatformNeeds* needs, glimpse::X11PanelsSource panels) {
  glimpse::addX11Areas(*dispatcher, *platform, *needs, panels);
}
