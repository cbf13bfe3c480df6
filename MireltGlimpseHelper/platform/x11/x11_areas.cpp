#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_window_changes.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

void addX11Areas(Dispatcher& dispatcher, Platform& platform, PlatformNeeds needs,
                 X11PanelsSource panels) {
  // Each X11 area takes its headless form when `x11` is null: nothing is available.
  std::shared_ptr<X11Connection> x11 = X11Connection::open();
  platform.backend = x11 ? "x11" : "headless";
  platform.permissions = makeX11Permissions(x11);
  const std::shared_ptr<X11Settings> settings = x11 ? X11Settings::make(x11) : nullptr;
  if (needs.windowsAndInput) {
    platform.windows = makeX11Windows(x11);
    platform.workspace = makeX11Workspace(x11, settings);
    if (x11) {
      // The window list and the frontmost application are read again only after they changed.
      const auto changes = X11WindowChanges::make(x11);
      platform.windows = std::make_shared<X11CachedWindows>(platform.windows, changes);
      platform.workspace = std::make_shared<X11CachedWorkspace>(x11, platform.workspace, changes);
    }
    platform.capture = makeX11Capture(x11, dispatcher);
    platform.events = x11 ? std::shared_ptr<EventsPlatform>(std::make_shared<X11Events>(x11))
                          : std::make_shared<HeadlessEvents>();
  }
  if (needs.panels)
    platform.panels = x11 ? panels(x11, settings) : std::make_shared<HeadlessPanels>();
}

}  // namespace glimpse
