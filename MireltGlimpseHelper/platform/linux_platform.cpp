#include "dispatch/queue.h"
#include "platform/application.h"
#include "platform/platform.h"
#include "platform/x11/desktop_entry_registry.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_permissions.h"

namespace glimpse {

namespace {

// An X11 client has no dock or menu bar to hide, and the helper's panels are override-redirect
// windows that never take the focus, so the accessory policy needs no call on X11.
class LinuxApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override {}
};

}  // namespace

Platform makeLinuxPlatform(Dispatcher& dispatcher) {
  (void)dispatcher;
  Platform platform;
  platform.application = std::make_shared<LinuxApplication>();
  std::shared_ptr<X11Connection> x11 = X11Connection::open();
  platform.backend = x11 ? "x11" : "headless";
  platform.permissions = makeX11Permissions(x11);
  platform.appRegistry = makeDesktopEntryRegistry();
  // Each area is filled from its X11 adapter when `x11` is set, else from its headless version.
  return platform;
}

}  // namespace glimpse
