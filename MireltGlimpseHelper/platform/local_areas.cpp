#include "platform/application.h"
#include "platform/desktop_areas.h"
#include "platform/xdg/desktop_entry_registry.h"

namespace glimpse {

namespace {

// An X11 client has no dock or menu bar to hide, and the helper's panels are override-redirect
// windows that never take the focus, so the accessory policy needs no call on X11.
class LinuxApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override {}
};

}  // namespace

void addLocalAreas(Platform& platform) {
  platform.application = std::make_shared<LinuxApplication>();
  platform.appRegistry = makeDesktopEntryRegistry();
}

}  // namespace glimpse
