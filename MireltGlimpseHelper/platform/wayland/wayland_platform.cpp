#include "platform/wayland/wayland_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/capture.h"
#include "platform/desktop_areas.h"
#include "platform/events.h"
#include "platform/permissions.h"
#include "platform/portal/portal_capture.h"
#include "platform/portal/sd_bus_portal.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_input.h"
#include "platform/wayland/wayland_windows.h"
#include "platform/xdg/desktop_entry_registry.h"
#include "platform/xdg/kwin_grant_entry.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// How long the session bus has to tell whether it has a screen-cast portal.
constexpr auto kPortalProbeTimeout = 2s;

void unnamedWindows(std::shared_ptr<Queue> queue, CapturePlatform::ContentCompletion completion) {
  postReply(*queue, std::move(completion),
            GlimpseFailure{"", "The compositor lists no windows to name."});
}

PortalCaptureSources portalSources(bool swayTree, PipeWireOpener openPipeWire) {
  // Without a home folder the token is not kept, and the user is asked at every cast.
  std::optional<FileRestoreTokenStore> tokens = FileRestoreTokenStore::inUserStateDirectory();
  return {.openPortal = openSessionBusScreenCast,
          .tokens = std::make_shared<FileRestoreTokenStore>(
              tokens.value_or(FileRestoreTokenStore("/nonexistent/screencast-restore-token"))),
          .openPipeWire = std::move(openPipeWire),
          // Window numbers are sway's views; the portal casts the window the user picked.
          .windows = swayTree ? swayShareableContent : unnamedWindows};
}

// Permissions as the compositor grants them: an ordinary client never sees another client's
// input (the helper's GNOME Shell extension tells what the shell sees), posts input where virtual
// devices are offered, and captures where a capture protocol (or the extension) is offered.
class WaylandPermissions : public PermissionsPlatform {
 public:
  WaylandPermissions(WaylandGrants grants, std::optional<PortalScreenRecordingPermission> portal)
      : grants_(grants), portal_(std::move(portal)) {}

  bool isGranted(GlimpsePermission permission) override {
    switch (permission) {
      case GlimpsePermission::accessibility:
        return grants_.virtualInput || grants_.kwinFakeInput;
      case GlimpsePermission::inputMonitoring:
        return grants_.shellInput;
      case GlimpsePermission::screenRecording:
        break;
    }
    // Through the portal, recording is granted while a restore token is held.
    return portal_ ? portal_->isGranted()
                   : grants_.screencopy || grants_.kwinCast || grants_.shellCapture;
  }
  // The portal's dialog is the only prompt; for the rest the answer is what is true now.
  bool request(GlimpsePermission permission) override {
    if (permission == GlimpsePermission::screenRecording && portal_)
      return portal_->request();
    return isGranted(permission);
  }
  // KWin reads the entry when the helper next connects: nothing waits for a login.
  Result<bool> prepareSetup() override {
    if (!grants_.kwinGrantable)
      return false;
    const std::optional<std::filesystem::path> applications =
        DesktopEntryRegistry::userApplicationsDirectory();
    const int error = applications ? writeKWinGrantEntry(*applications) : ENOENT;
    if (error != 0)
      return GlimpseFailure{"helper_failed",
                            "Could not write the desktop entry that grants "
                            "KWin's protocols: " +
                                std::string(std::strerror(error)) + "."};
    return false;
  }

 private:
  WaylandGrants grants_;
  std::optional<PortalScreenRecordingPermission> portal_;
};

// Answers each probe from the registry's globals, and asks sway's IPC and the session bus once,
// when a probe first needs them.
class CompositorDesktop : public WaylandDesktop {
 public:
  CompositorDesktop(std::vector<std::string> globals, std::function<bool()> swayIPCAnswers,
                    std::function<bool()> screenCastPortal, PipeWireOpener openPipeWire,
                    WaylandPanelsSource panels)
      : globals_(std::move(globals)),
        askSwayIPC_(std::move(swayIPCAnswers)),
        askPortal_(std::move(screenCastPortal)),
        openPipeWire_(std::move(openPipeWire)),
        panels_(panels) {}

  bool offers(std::string_view interface) const override {
    return std::find(globals_.begin(), globals_.end(), interface) != globals_.end();
  }
  bool swayIPCAnswers() override {
    if (!swayIPC_)
      swayIPC_ = askSwayIPC_();
    return *swayIPC_;
  }
  bool screenCastPortal() override {
    if (!portal_)
      portal_ = askPortal_();
    return *portal_;
  }

  std::shared_ptr<WindowsPlatform> windows(WaylandWindowSource source) override {
    return makeWaylandWindows(source);
  }
  std::shared_ptr<WorkspacePlatform> workspace(WaylandWindowSource source) override {
    return makeWaylandWorkspace(source);
  }
  std::shared_ptr<CapturePlatform> screencopyCapture() override { return makeScreencopyCapture(); }
  std::shared_ptr<CapturePlatform> portalCapture(bool swayTree) override {
    return makePortalCapture(portalSourcesFor(swayTree));
  }
  std::shared_ptr<EventsPlatform> events(bool virtualInput) override {
    return makeWaylandEvents(virtualInput);
  }
  Result<std::shared_ptr<PanelsPlatform>> panels(bool layerShell) override {
    return panels_(layerShell);
  }
  std::shared_ptr<PermissionsPlatform> permissions(const WaylandGrants& grants) override {
    return std::make_shared<WaylandPermissions>(
        grants,
        grants.screenCastPortal
            ? std::optional(PortalScreenRecordingPermission(portalSourcesFor(grants.swayTree)))
            : std::nullopt);
  }

 private:
  // One token store for the capture and the permissions.
  const PortalCaptureSources& portalSourcesFor(bool swayTree) {
    if (!portalSources_)
      portalSources_ = portalSources(swayTree, openPipeWire_);
    return *portalSources_;
  }

  const std::vector<std::string> globals_;
  const std::function<bool()> askSwayIPC_;
  const std::function<bool()> askPortal_;
  const PipeWireOpener openPipeWire_;
  const WaylandPanelsSource panels_;
  std::optional<bool> swayIPC_;
  std::optional<bool> portal_;
  std::optional<PortalCaptureSources> portalSources_;
};

}  // namespace

std::unique_ptr<WaylandDesktop> openWaylandDesktop(PipeWireOpener openPipeWire,
                                                   WaylandPanelsSource panels) {
  const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return nullptr;
  std::vector<std::string> globals;
  for (const WaylandConnection::Global& global : connection->globals())
    globals.push_back(global.interface);
  return makeWaylandDesktop(
      std::move(globals), SwayIPC::available,
      [] { return sessionBusOffersScreenCast(kPortalProbeTimeout); }, std::move(openPipeWire),
      panels);
}

std::unique_ptr<WaylandDesktop> makeWaylandDesktop(std::vector<std::string> globals,
                                                   std::function<bool()> swayIPCAnswers,
                                                   std::function<bool()> screenCastPortal,
                                                   PipeWireOpener openPipeWire,
                                                   WaylandPanelsSource panels) {
  return std::make_unique<CompositorDesktop>(std::move(globals), std::move(swayIPCAnswers),
                                             std::move(screenCastPortal), std::move(openPipeWire),
                                             panels);
}

}  // namespace glimpse
