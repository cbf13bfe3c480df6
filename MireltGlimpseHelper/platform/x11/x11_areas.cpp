/*
 * Opens one X11 connection and hands out the platform areas that are built on it. The connection
 * comes first: without one, the caller gets null and no desktop is made. The areas share the
 * connection and, permissions apart, one settings object, while the window list and the workspace
 * also share one change counter.
 */
#include "platform/desktop_areas.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_window_changes.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

namespace {

// Every area on one connection. The window list and the frontmost application are read again
// only after they changed, as the changes counted on that connection tell.
class ServerDesktop : public X11Desktop {
 public:
  ServerDesktop(std::shared_ptr<X11Connection> x11, Dispatcher& dispatcher, X11PanelsSource panels)
      : x11_(std::move(x11)),
        settings_(X11Settings::make(x11_)),
        dispatcher_(dispatcher),
        panels_(panels) {}

  std::shared_ptr<PermissionsPlatform> permissions() override { return makeX11Permissions(x11_); }
  std::shared_ptr<WindowsPlatform> windows() override {
    return std::make_shared<X11CachedWindows>(makeX11Windows(x11_, settings_), changes(),
                                              settings_);
  }
  std::shared_ptr<WorkspacePlatform> workspace() override {
    return std::make_shared<X11CachedWorkspace>(x11_, makeX11Workspace(x11_, settings_), changes());
  }
  std::shared_ptr<CapturePlatform> capture() override {
    return makeX11Capture(x11_, settings_, dispatcher_);
  }
  std::shared_ptr<EventsPlatform> events() override {
    return std::make_shared<X11Events>(x11_, settings_);
  }
  Result<std::shared_ptr<PanelsPlatform>> panels() override { return panels_(x11_, settings_); }

 private:
  // Made on the first call from windows() or workspace(), whichever comes first, and the same
  // object afterwards. The test takes no lock, so those calls must not overlap.
  const std::shared_ptr<X11WindowChanges>& changes() {
    if (!changes_)
      changes_ = X11WindowChanges::make(x11_);
    return changes_;
  }

  // Declared before settings_, which is built from it: members are initialised in this order.
  const std::shared_ptr<X11Connection> x11_;
  const std::shared_ptr<X11Settings> settings_;
  // Held by reference and passed on to the capture, so it has to outlive this object.
  Dispatcher& dispatcher_;
  const X11PanelsSource panels_;
  std::shared_ptr<X11WindowChanges> changes_;
};

}  // namespace

std::unique_ptr<X11Desktop> openX11Desktop(Dispatcher& dispatcher, X11PanelsSource panels) {
  std::shared_ptr<X11Connection> x11 = X11Connection::open();
  if (!x11)
    return nullptr;
  return std::make_unique<ServerDesktop>(std::move(x11), dispatcher, panels);
}

}  // namespace glimpse
