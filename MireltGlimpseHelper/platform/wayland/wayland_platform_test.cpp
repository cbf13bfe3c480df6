#include "platform/wayland/wayland_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/testing/captured_trace.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/capture.h"
#include "platform/events.h"
#include "platform/headless/headless_platform.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "platform/portal/restore_token_store.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {
namespace {

// The compositor that the backend table is asked about: what its registry offers, whether
// sway's IPC and the session bus answer, and which of them were asked.
struct Compositor {
  std::vector<std::string> globals;
  bool swayIPC = false;
  bool portal = false;
  bool swayIPCAsked = false;
  bool portalAsked = false;
};
Compositor compositor;

// KWin's areas as the table receives them: each one made is marked by its capability answers.
class FakeKWinDesktop : public KWinDesktop {
 public:
  class Windows : public HeadlessWindows {
   public:
    bool supportsWindowList() const override { return true; }
  };
  class Events : public HeadlessEvents {
   public:
    Result<PostedEvent> makeEvent(std::uint32_t type, int, EventLocation) override {
      return PostedEvent{.type = type};
    }
  };
  std::shared_ptr<WindowsPlatform> windows() override { return std::make_shared<Windows>(); }
  std::shared_ptr<WorkspacePlatform> workspace() override {
    return std::make_shared<HeadlessWorkspace>();
  }
  std::shared_ptr<CapturePlatform> capture() override {
    return std::make_shared<HeadlessCapture>("KWin's casts");
  }
  std::shared_ptr<EventsPlatform> events() override { return std::make_shared<Events>(); }
};

const std::vector<std::string> kWlroots = {"wl_shm",
                                           "wl_seat",
                                           "zxdg_output_manager_v1",
                                           "zwlr_foreign_toplevel_manager_v1",
                                           "zwlr_screencopy_manager_v1",
                                           "zwlr_layer_shell_v1",
                                           "zwlr_virtual_pointer_manager_v1",
                                           "zwp_virtual_keyboard_manager_v1"};

// The platform that the backend table makes in a Wayland session of `compositor`, for a mode
// with `needs`, and its trace. X11 is never asked.
std::pair<Platform, std::string> platformFor(PlatformNeeds needs = {.audio = false}) {
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  CapturedTrace captured;
  VirtualScheduler scheduler;
  Result<Platform> platform = assembleLinuxPlatform(
      scheduler, needs,
      {.wayland = []() -> Result<std::unique_ptr<WaylandDesktop>> {
         return makeWaylandDesktop(
             compositor.globals,
             [] {
               compositor.swayIPCAsked = true;
               return compositor.swayIPC;
             },
             [] {
               compositor.portalAsked = true;
               return compositor.portal;
             },
             {},
             [](bool layerShell) -> Result<std::shared_ptr<PanelsPlatform>> {
               return makeWaylandPanels(layerShell);
             });
       },
       .x11 = [](Dispatcher&) -> Result<std::unique_ptr<X11Desktop>> {
         ADD_FAILURE() << "a Wayland session asked the X server";
         return std::unique_ptr<X11Desktop>();
       },
       .kwin = []() -> Result<std::unique_ptr<KWinDesktop>> {
         return std::unique_ptr<KWinDesktop>(std::make_unique<FakeKWinDesktop>());
       },
       .audio = []() -> Result<std::shared_ptr<AudioPlatform>> {
         return std::shared_ptr<AudioPlatform>();
       },
       .gnomeShell = []() -> Result<std::unique_ptr<GnomeShellDesktop>> {
         return std::unique_ptr<GnomeShellDesktop>();
       }});
  std::string trace = captured.finish();
  ::unsetenv("WAYLAND_DISPLAY");
  return {std::move(*platform), std::move(trace)};
}

// What `capture` answers when asked for its windows.
Result<ShareableContent> shareableContentOf(CapturePlatform& capture) {
  VirtualScheduler scheduler;
  std::optional<Result<ShareableContent>> content;
  capture.shareableContent(scheduler.mainQueue(),
                           [&](Result<ShareableContent> reply) { content = reply; });
  scheduler.runUntilIdle();
  EXPECT_TRUE(content.has_value());
  return content.value_or(GlimpseFailure{"", "no answer"});
}

// A compositor that offers none of the protocols the helper uses (as GNOME's does not): every
// area answers at once that it is unavailable, and the permissions say so.
TEST(WaylandPlatform, ACompositorWithoutTheProtocolsAnswersUnavailableEverywhere) {
  compositor = {.swayIPC = true};
  const auto [platform, trace] = platformFor();
  EXPECT_EQ(platform.backend, "wayland");
  EXPECT_FALSE(compositor.swayIPCAsked) << "screen copy needs sway's IPC only with its globals";
  EXPECT_TRUE(compositor.portalAsked);
  for (const GlimpsePermission permission :
       {GlimpsePermission::accessibility, GlimpsePermission::inputMonitoring,
        GlimpsePermission::screenRecording}) {
    EXPECT_FALSE(platform.permissions->isGranted(permission));
    EXPECT_FALSE(platform.permissions->request(permission));
  }
  EXPECT_FALSE(platform.windows->supportsWindowList());
  EXPECT_EQ(platform.windows->onScreenWindows(), std::nullopt);
  EXPECT_EQ(platform.workspace->frontmostApplication(), std::nullopt);
  EXPECT_FALSE(platform.events->supportsGlobalKeyTap());
  EXPECT_FALSE(platform.events->createListenOnlyTap(~EventMask{0}, {}).ok());
  EXPECT_FALSE(platform.events->makeEvent(event_type::leftMouseUp, 0, {}).ok());
  EXPECT_EQ(platform.events->addGlobalKeyDownMonitor(nullptr, {}), nullptr);
  EXPECT_EQ(platform.events->addLocalKeyDownMonitor(nullptr, {}), nullptr);
  EXPECT_FALSE(platform.panels->supportsPanels());
  EXPECT_EQ(platform.panels->systemColors(), kLightSystemColors);

  const Result<ShareableContent> content = shareableContentOf(*platform.capture);
  ASSERT_FALSE(content.ok());
  VirtualScheduler scheduler;
  EXPECT_FALSE(platform.capture->makeStream({}, {}, scheduler.mainQueue(), {}).ok());
  EXPECT_EQ(content.failure().message, "The compositor offers no screen capture protocol.");
  EXPECT_NE(
      trace.find("backends: capture: wayland-unavailable (the compositor in WAYLAND_DISPLAY "
                 "answers); not wayland-portal: MIRELT_GLIMPSE_WAYLAND_CAPTURE does not ask "
                 "for the portal; not gnome-shell: the desktop is not GNOME; not wayland-kwin: "
                 "the compositor offers no zkde_screencast_unstable_v1; not wayland-screencopy: "
                 "the compositor offers no zwlr_screencopy_manager_v1; not wayland-portal: the "
                 "session bus has no screen-cast portal\n"),
      std::string::npos)
      << trace;
  EXPECT_NE(trace.find("backends: panels: wayland-unshown"), std::string::npos) << trace;
}

TEST(WaylandPlatform, EachOfferedProtocolServesItsAreaAndNoGlobalTapEver) {
  compositor = {.globals = kWlroots, .swayIPC = true, .portal = true};
  const auto [platform, trace] = platformFor();
  EXPECT_FALSE(compositor.portalAsked) << "the bus is asked only where the portal would serve";
  EXPECT_NE(trace.find("backends: capture: wayland-screencopy (the compositor in WAYLAND_DISPLAY "
                       "answers; it offers zwlr_screencopy_manager_v1, zxdg_output_manager_v1, "
                       "wl_shm; sway's IPC answers); not wayland-portal"),
            std::string::npos)
      << trace;
  for (const char* line : {"windows: wayland-sway", "events: wayland-virtual-input",
                           "panels: wayland-layer-shell", "permissions: wayland"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  }
  EXPECT_TRUE(platform.windows->supportsWindowList());
  EXPECT_TRUE(platform.panels->supportsPanels());
  EXPECT_TRUE(platform.capture->capturesCoveringWindows());
  EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
  EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::inputMonitoring));
  EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::accessibility));
  const Result<PostedEvent> release = platform.events->makeEvent(event_type::rightMouseUp, 1, {});
  ASSERT_TRUE(release.ok());
  EXPECT_EQ(*release, (PostedEvent{.type = event_type::rightMouseUp, .mouseButton = 1}));
  EXPECT_EQ(platform.events->pointerLocation(), std::nullopt);
  EXPECT_FALSE(platform.events->supportsGlobalKeyTap());
  EXPECT_EQ(platform.events->addLocalKeyDownMonitor(nullptr, {}), nullptr);
  EXPECT_EQ(platform.panels->systemColors(), kLightSystemColors);
}

// A wlroots compositor without sway's tree (phoc, wayfire, labwc, ...) lists toplevels that no
// other process could name by number and whose bounds it does not tell: no window list, and
// capture only through the portal's picked window, where the session bus has the portal.
TEST(WaylandPlatform, WithoutSwaysTreeNoWindowIsListedAndOnlyThePortalCaptures) {
  char pattern[] = "/tmp/glimpse-portal-XXXXXX";
  const std::string state = ::mkdtemp(pattern);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  for (const bool portal : {false, true}) {
    SCOPED_TRACE(portal ? "with the portal" : "without the portal");
    compositor = {.globals = kWlroots, .swayIPC = false, .portal = portal};
    const auto [platform, trace] = platformFor();
    for (const char* area : {"windows", "workspace"}) {
      EXPECT_NE(trace.find(std::string("backends: ") + area +
                           ": wayland-toplevels (the compositor in WAYLAND_DISPLAY answers; it "
                           "offers zwlr_foreign_toplevel_manager_v1); not gnome-shell: the "
                           "desktop is not GNOME; not wayland-kwin: the compositor offers no "
                           "org_kde_plasma_window_management; not wayland-sway: sway's IPC does "
                           "not answer\n"),
                std::string::npos)
          << trace;
    }
    EXPECT_FALSE(platform.windows->supportsWindowList());
    EXPECT_EQ(platform.windows->onScreenWindows(), std::nullopt);
    EXPECT_EQ(platform.capture->capturesPickedWindow(), portal);
    const Result<ShareableContent> content = shareableContentOf(*platform.capture);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.failure().message, portal ? "The compositor lists no windows to name."
                                                : "The compositor offers no screen capture "
                                                  "protocol.");
    // Recording is granted only where something can be captured: here, a kept portal token.
    EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
    if (portal) {
      ASSERT_TRUE(FileRestoreTokenStore::inUserStateDirectory()->save("token").ok());
      EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
      FileRestoreTokenStore::inUserStateDirectory()->clear();
    }
  }
  ::unsetenv("XDG_STATE_HOME");
  std::filesystem::remove_all(state);
}

// Whatever a compositor offers, the permissions say what the chosen backends do: recording where
// screen copy serves capture, posting where virtual devices serve it, listening never; and the
// panels are shown exactly where the layer shell is offered.
TEST(WaylandPlatform, ThePermissionsAgreeWithTheCapabilitiesOfEveryOffer) {
  std::vector<std::string> withoutLayerShell = kWlroots;
  std::erase(withoutLayerShell, "zwlr_layer_shell_v1");
  const struct {
    const char* name;
    std::vector<std::string> globals;
    bool swayIPC;
  } offers[] = {{"Nothing", {}, false},
                {"Wlroots", kWlroots, true},
                {"WlrootsWithoutSwayIPC", kWlroots, false},
                {"WithoutTheLayerShell", withoutLayerShell, true},
                {"VirtualInputAlone",
                 {"wl_seat", "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"},
                 false}};
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer.name);
    compositor = {.globals = offer.globals, .swayIPC = offer.swayIPC};
    const auto [platform, trace] = platformFor();
    PermissionsPlatform& permissions = *platform.permissions;
    EXPECT_EQ(permissions.isGranted(GlimpsePermission::accessibility),
              platform.events->makeEvent(event_type::leftMouseUp, 0, {}).ok());
    EXPECT_FALSE(permissions.isGranted(GlimpsePermission::inputMonitoring));
    EXPECT_FALSE(platform.events->supportsGlobalKeyTap());
    EXPECT_EQ(permissions.isGranted(GlimpsePermission::screenRecording),
              platform.capture->capturesCoveringWindows());
    EXPECT_EQ(platform.panels->supportsPanels(),
              std::ranges::count(offer.globals, "zwlr_layer_shell_v1") == 1);
  }
}

// KWin offers its privileged protocols only to a client that its desktop entry grants them:
// where it offers them they serve their areas before any other, and the permissions are
// granted exactly then; its unprivileged globals alone grant nothing.
TEST(WaylandPlatform, KWinsPrivilegedProtocolsServeFirstAndAreTheGrants) {
  const std::vector<std::string> unprivileged = {"wl_shm", "wl_seat", "zxdg_output_manager_v1",
                                                 "zwlr_layer_shell_v1",
                                                 "org_kde_kwin_server_decoration_manager"};
  std::vector<std::string> granted = unprivileged;
  granted.insert(granted.end(), {"org_kde_plasma_window_management", "zkde_screencast_unstable_v1",
                                 "org_kde_kwin_fake_input"});
  for (const bool grant : {false, true}) {
    SCOPED_TRACE(grant);
    compositor = {.globals = grant ? granted : unprivileged};
    const auto [platform, trace] = platformFor();
    for (const char* line : {"windows: wayland-kwin (", "workspace: wayland-kwin (",
                             "capture: wayland-kwin (", "events: wayland-kwin-fake-input ("})
      EXPECT_EQ(trace.find(line) != std::string::npos, grant) << line << "\n" << trace;
    EXPECT_NE(trace.find("panels: wayland-layer-shell"), std::string::npos) << trace;
    EXPECT_EQ(platform.windows->supportsWindowList(), grant);
    EXPECT_EQ(platform.permissions->isGranted(GlimpsePermission::screenRecording), grant);
    EXPECT_EQ(platform.permissions->isGranted(GlimpsePermission::accessibility), grant);
    EXPECT_EQ(platform.events->makeEvent(event_type::leftMouseUp, 0, {}).ok(), grant);
    EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::inputMonitoring));
  }
}

// Where the portal serves capture, recording is granted only while its restore token is held,
// and snapshots are the first frame of a cast.
TEST(WaylandPlatform, ThePortalServesCaptureAndItsTokenIsTheGrant) {
  char pattern[] = "/tmp/glimpse-portal-XXXXXX";
  const std::string state = ::mkdtemp(pattern);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  for (const bool listed : {false, true}) {
    // On a wlroots compositor the portal serves only where it is preferred.
    compositor = {
        .globals = listed ? kWlroots : std::vector<std::string>{}, .swayIPC = true, .portal = true};
    if (listed)
      ::setenv("MIRELT_GLIMPSE_WAYLAND_CAPTURE", "portal", 1);
    const auto [platform, trace] = platformFor();
    ::unsetenv("MIRELT_GLIMPSE_WAYLAND_CAPTURE");
    EXPECT_NE(trace.find(listed ? "capture: wayland-portal (the compositor in WAYLAND_DISPLAY "
                                  "answers; MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal; the session bus "
                                  "has the screen-cast portal)\n"
                                : "capture: wayland-portal (the compositor in WAYLAND_DISPLAY "
                                  "answers; the session bus has the screen-cast portal); not"),
              std::string::npos)
        << trace;
    EXPECT_FALSE(platform.capture->supportsOneShotScreenshot());
    // A cast shows the window alone.
    EXPECT_FALSE(platform.capture->capturesCoveringWindows());
    EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
    ASSERT_TRUE(FileRestoreTokenStore::inUserStateDirectory()->save("token").ok());
    EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
    EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::inputMonitoring));
    FileRestoreTokenStore::inUserStateDirectory()->clear();
  }
  ::unsetenv("XDG_STATE_HOME");
  std::filesystem::remove_all(state);
}

// A layer panel offers no data source to drag from: the drag ends at once, once, with no
// operation.
TEST(WaylandPlatform, ADragOfALayerPanelEndsAtOnceUnstarted) {
  compositor = {.globals = {"zwlr_layer_shell_v1", "zxdg_output_manager_v1"}};
  const auto [platform, trace] = platformFor();
  VirtualScheduler scheduler;
  std::shared_ptr<Panel> panel = platform.panels->createPanel({}, scheduler.mainQueue());
  std::vector<std::uint64_t> ends;
  bool began = false;
  panel->beginDrag({.type = "public.file-url",
                    .allowedOperations = drag_operation::copy,
                    .onBegin = [&] { began = true; },
                    .onEnd = [&](std::uint64_t operation) { ends.push_back(operation); }});
  scheduler.runUntilIdle();
  EXPECT_FALSE(began);
  EXPECT_EQ(ends, std::vector<std::uint64_t>{drag_operation::none});
}

}  // namespace
}  // namespace glimpse
