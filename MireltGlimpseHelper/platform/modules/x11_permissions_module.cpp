// The X11 permissions alone as a loadable module, for the modes that only check or request
// them: it maps XCB and the three extensions the check asks, none of capture, input or drawing.
// Its XCB is linked in and kept private, so the connection it makes never leaves the module.
#include "platform/desktop_areas.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_x11_permissions(
    std::shared_ptr<glimpse::PermissionsPlatform>* permissions) {
  *permissions = glimpse::openX11Permissions();
}
