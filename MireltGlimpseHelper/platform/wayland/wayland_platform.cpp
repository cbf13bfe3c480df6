#include "platform/wayland/wayland_platform.h"

#include "core/trace.h"
#include "platform/capture.h"
#include "platform/desktop_areas.h"
#include "platform/events.h"
#include "platform/headless/headless_platform.h"
#include "platform/permissions.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_panels.h"
#include "platform/wayland/wayland_windows.h"

namespace glimpse {

namespace {

WaylandOffer readOffer(const WaylandConnection& connection) {
  return {.toplevelList = connection.offers("zwlr_foreign_toplevel_manager_v1"),
          // Screen copy finds a window's region through sway's IPC.
          .screencopy = connection.offers("zwlr_screencopy_manager_v1") &&
                        connection.offers("zxdg_output_manager_v1") &&
                        connection.offers("wl_shm") && SwayIPC::available(),
          .layerShell = connection.offers("zwlr_layer_shell_v1") &&
                        connection.offers("zxdg_output_manager_v1")};
}

// Permissions as the compositor grants them: an ordinary client never sees another client's
// input nor releases it, and captures where a capture protocol is offered.
class WaylandPermissions : public PermissionsPlatform {
 public:
  explicit WaylandPermissions(WaylandOffer offer) : offer_(offer) {}

  bool isGranted(GlimpsePermission permission) override {
    switch (permission) {
      // The helper posts input only to release what is held, which no client can on Wayland.
      case GlimpsePermission::accessibility:
      case GlimpsePermission::inputMonitoring:
        return false;
      case GlimpsePermission::screenRecording:
        break;
    }
    return offer_.screencopy;
  }
  // No compositor has a prompt for these: the answer is what is true now.
  bool request(GlimpsePermission permission) override { return isGranted(permission); }

 private:
  WaylandOffer offer_;
};

GlimpseFailure noGlobalInput() {
  return {"", "Wayland delivers input only to the focused client; no global tap exists."};
}

// Input under Wayland: no tap, no key monitor (global or local), no pointer position and no release
// of held input for any ordinary client. The helper's panels never take the keyboard, so no key
// press reaches a window of its own either.
class WaylandEvents : public HeadlessEvents {
 public:
  bool supportsGlobalKeyTap() const override { return false; }
  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask, InputEventHandler) override {
    return noGlobalInput();
  }
  // A virtual device's release reaches only what that device pressed: a button or key that
  // another device holds stays held, so no release is made.
  Result<PostedEvent> makeEvent(std::uint32_t, int, EventLocation) override {
    return GlimpseFailure{"", "A Wayland client cannot release input that another device holds."};
  }
};

}  // namespace

bool addWaylandAreas(Platform& platform) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return false;
  const WaylandOffer offer = readOffer(*connection);
  trace("wayland", "toplevel list ", offer.toplevelList ? "offered" : "absent", ", screen copy ",
        offer.screencopy ? "offered" : "absent", ", overlay panels ",
        offer.layerShell ? "offered" : "absent");
  addWaylandAreas(offer, platform);
  return true;
}

void addWaylandAreas(const WaylandOffer& offer, Platform& platform) {
  platform.backend = offer.toplevelList ? "wayland-wlroots" : "wayland";
  platform.permissions = std::make_shared<WaylandPermissions>(offer);
  platform.windows = offer.toplevelList ? makeWlrootsWindows() : makeUnlistedWaylandWindows();
  platform.workspace = offer.toplevelList ? makeWlrootsWorkspace() : makeUnlistedWaylandWorkspace();
  platform.capture = offer.screencopy ? makeScreencopyCapture() : makeUnavailableWaylandCapture();
  platform.events = std::make_shared<WaylandEvents>();
  platform.panels = offer.layerShell ? makeLayerShellPanels() : makeUnavailableWaylandPanels();
}

}  // namespace glimpse
