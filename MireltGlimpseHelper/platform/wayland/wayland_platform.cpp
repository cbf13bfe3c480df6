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
#include "platform/wayland/wayland_input.h"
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
                        connection.offers("zxdg_output_manager_v1"),
          .virtualInput = WaylandVirtualInput::offered(connection)};
}

// Permissions as the compositor grants them: an ordinary client never sees another client's
// input, posts input where virtual devices are offered, and captures where a capture protocol
// is offered.
class WaylandPermissions : public PermissionsPlatform {
 public:
  explicit WaylandPermissions(WaylandOffer offer) : offer_(offer) {}

  bool isGranted(GlimpsePermission permission) override {
    switch (permission) {
      case GlimpsePermission::accessibility:
        return offer_.virtualInput;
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

}  // namespace

bool addWaylandAreas(Platform& platform) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return false;
  const WaylandOffer offer = readOffer(*connection);
  trace("wayland", "toplevel list ", offer.toplevelList ? "offered" : "absent", ", screen copy ",
        offer.screencopy ? "offered" : "absent", ", overlay panels ",
        offer.layerShell ? "offered" : "absent", ", virtual input ",
        offer.virtualInput ? "offered" : "absent");
  addWaylandAreas(offer, platform);
  return true;
}

void addWaylandAreas(const WaylandOffer& offer, Platform& platform) {
  platform.backend = offer.toplevelList ? "wayland-wlroots" : "wayland";
  platform.permissions = std::make_shared<WaylandPermissions>(offer);
  platform.windows = offer.toplevelList ? makeWlrootsWindows() : makeUnlistedWaylandWindows();
  platform.workspace = offer.toplevelList ? makeWlrootsWorkspace() : makeUnlistedWaylandWorkspace();
  platform.capture = offer.screencopy ? makeScreencopyCapture() : makeUnavailableWaylandCapture();
  platform.events = makeWaylandEvents(offer.virtualInput);
  platform.panels = offer.layerShell ? makeLayerShellPanels() : makeUnavailableWaylandPanels();
}

}  // namespace glimpse
