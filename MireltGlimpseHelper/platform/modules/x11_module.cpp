// The X11 areas as a loadable module: the helper maps XCB and cairo only in the modes that use
// the display.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_add_x11_areas(
    glimpse::Dispatcher* dispatcher, glimpse::Platform* platform) {
  glimpse::addX11Areas(*dispatcher, *platform);
}
