#include "dispatch/queue.h"
#include "platform/application.h"
#include "platform/headless/headless_platform.h"
#include "platform/platform.h"
#include "platform/pulse/pulse_audio_platform.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_panels.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"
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

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  Platform platform;
  platform.application = std::make_shared<LinuxApplication>();
  // Each X11 area takes its headless form when `x11` is null: nothing is available.
  std::shared_ptr<X11Connection> x11 = needs.display ? X11Connection::open() : nullptr;
  platform.backend = x11 ? "x11" : "headless";
  platform.permissions = makeX11Permissions(x11);
  platform.appRegistry = makeDesktopEntryRegistry();
  platform.windows = makeX11Windows(x11);
  platform.workspace = makeX11Workspace(x11);
  platform.capture = makeX11Capture(x11, dispatcher);
  platform.events = x11 ? std::shared_ptr<EventsPlatform>(std::make_shared<X11Events>(x11))
                        : std::make_shared<HeadlessEvents>();
  platform.panels = x11 ? std::shared_ptr<PanelsPlatform>(std::make_shared<X11Panels>(x11))
                        : std::make_shared<HeadlessPanels>();
  platform.audio = makePulseAudioPlatform();
  return platform;
}

}  // namespace glimpse
