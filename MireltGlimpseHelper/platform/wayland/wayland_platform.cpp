#include "platform/wayland/wayland_platform.h"

#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/capture.h"
#include "platform/desktop_areas.h"
#include "platform/events.h"
#include "platform/headless/headless_platform.h"
#include "platform/permissions.h"
#include "platform/portal/portal_capture.h"
#include "platform/portal/sd_bus_portal.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_input.h"
#include "platform/wayland/wayland_windows.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// How long the session bus has to tell whether it has a screen-cast portal.
constexpr auto kPortalProbeTimeout = 2s;

bool portalPreferred() {
  const char* capture = std::getenv("MIRELT_GLIMPSE_WAYLAND_CAPTURE");
  return capture && std::string_view(capture) == "portal";
}

WaylandOffer readOffer(const WaylandConnection& connection) {
  WaylandOffer offer{.toplevelList = connection.offers("zwlr_foreign_toplevel_manager_v1"),
                     // Screen copy finds a window's region through sway's IPC.
                     .screencopy = connection.offers("zwlr_screencopy_manager_v1") &&
                                   connection.offers("zxdg_output_manager_v1") &&
                                   connection.offers("wl_shm") && SwayIPC::available(),
                     .layerShell = connection.offers("zwlr_layer_shell_v1") &&
                                   connection.offers("zxdg_output_manager_v1"),
                     .virtualInput = WaylandVirtualInput::offered(connection)};
  // The bus is asked only where the portal would serve.
  offer.screenCastPortal =
      (!offer.screencopy || portalPreferred()) && sessionBusOffersScreenCast(kPortalProbeTimeout);
  return offer;
}

void unnamedWindows(std::shared_ptr<Queue> queue, CapturePlatform::ContentCompletion completion) {
  postReply(*queue, std::move(completion),
            GlimpseFailure{"", "The compositor lists no windows to name."});
}

PortalCaptureSources portalSources(const WaylandOffer& offer, PipeWireOpener openPipeWire) {
  // Without a home folder the token is not kept, and the user is asked at every cast.
  std::optional<FileRestoreTokenStore> tokens = FileRestoreTokenStore::inUserStateDirectory();
  return {.openPortal = openSessionBusScreenCast,
          .tokens = std::make_shared<FileRestoreTokenStore>(
              tokens.value_or(FileRestoreTokenStore("/nonexistent/screencast-restore-token"))),
          .openPipeWire = std::move(openPipeWire),
          // Window numbers are sway's views; the portal casts the window the user picked.
          .windows = offer.toplevelList ? swayShareableContent : unnamedWindows};
}

// Permissions as the compositor grants them: an ordinary client never sees another client's
// input, posts input where virtual devices are offered, and captures where a capture protocol
// is offered.
class WaylandPermissions : public PermissionsPlatform {
 public:
  WaylandPermissions(WaylandOffer offer, std::optional<PortalScreenRecordingPermission> portal)
      : offer_(offer), portal_(std::move(portal)) {}

  bool isGranted(GlimpsePermission permission) override {
    switch (permission) {
      case GlimpsePermission::accessibility:
        return offer_.virtualInput;
      case GlimpsePermission::inputMonitoring:
        return false;
      case GlimpsePermission::screenRecording:
        break;
    }
    // Through the portal, recording is granted while a restore token is held.
    return portal_ ? portal_->isGranted() : offer_.screencopy;
  }
  // The portal's dialog is the only prompt; for the rest the answer is what is true now.
  bool request(GlimpsePermission permission) override {
    if (permission == GlimpsePermission::screenRecording && portal_)
      return portal_->request();
    return isGranted(permission);
  }

 private:
  WaylandOffer offer_;
  std::optional<PortalScreenRecordingPermission> portal_;
};

}  // namespace

bool addWaylandAreas(Platform& platform, PipeWireOpener openPipeWire, WaylandPanelsSource panels) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return false;
  const WaylandOffer offer = readOffer(*connection);
  trace("wayland", "toplevel list ", offer.toplevelList ? "offered" : "absent", ", screen copy ",
        offer.screencopy ? "offered" : "absent", ", overlay panels ",
        offer.layerShell ? "offered" : "absent", ", virtual input ",
        offer.virtualInput ? "offered" : "absent", ", screen-cast portal ",
        offer.screenCastPortal ? "in use" : "not used");
  addWaylandAreas(offer, platform, std::move(openPipeWire), panels);
  return true;
}

void addWaylandAreas(const WaylandOffer& offer, Platform& platform, PipeWireOpener openPipeWire,
                     WaylandPanelsSource panels) {
  platform.backend = offer.toplevelList ? "wayland-wlroots" : "wayland";
  std::optional<PortalCaptureSources> portal;
  if (offer.screenCastPortal) {
    portal = portalSources(offer, std::move(openPipeWire));
    platform.backend = offer.toplevelList ? "wayland-wlroots-portal" : "wayland-portal";
  }
  platform.permissions = std::make_shared<WaylandPermissions>(
      offer, portal ? std::optional(PortalScreenRecordingPermission(*portal)) : std::nullopt);
  platform.windows = offer.toplevelList ? makeWlrootsWindows() : makeUnlistedWaylandWindows();
  platform.workspace = offer.toplevelList ? makeWlrootsWorkspace() : makeUnlistedWaylandWorkspace();
  platform.capture = portal             ? makePortalCapture(std::move(*portal))
                     : offer.screencopy ? makeScreencopyCapture()
                                        : makeUnavailableWaylandCapture();
  platform.events = makeWaylandEvents(offer.virtualInput);
  if (panels)
    platform.panels = panels(offer.layerShell);
}

}  // namespace glimpse
