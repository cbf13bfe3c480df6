#include "platform/wayland/wayland_platform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dispatch/virtual_scheduler.h"
#include "platform/capture.h"
#include "platform/events.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "platform/portal/restore_token_store.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {
namespace {

// A compositor that offers none of the protocols the helper uses (as GNOME's does not): every
// area answers at once that it is unavailable, and the permissions say so.
TEST(WaylandPlatform, ACompositorWithoutTheProtocolsAnswersUnavailableEverywhere) {
  Platform platform;
  addWaylandAreas(WaylandOffer{}, platform);
  EXPECT_EQ(platform.backend, "wayland");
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

  VirtualScheduler scheduler;
  std::optional<Result<ShareableContent>> content;
  platform.capture->shareableContent(scheduler.mainQueue(),
                                     [&](Result<ShareableContent> reply) { content = reply; });
  scheduler.runUntilIdle();
  ASSERT_TRUE(content.has_value());
  EXPECT_FALSE(content->ok());
  EXPECT_FALSE(platform.capture->makeStream({}, {}, scheduler.mainQueue(), {}).ok());
}

TEST(WaylandPlatform, EachOfferedProtocolServesItsAreaAndNoGlobalTapEver) {
  Platform platform;
  addWaylandAreas(
      WaylandOffer{
          .toplevelList = true, .screencopy = true, .layerShell = true, .virtualInput = true},
      platform);
  EXPECT_EQ(platform.backend, "wayland-wlroots");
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

// Where the portal serves capture, recording is granted only while its restore token is held,
// and snapshots are the first frame of a cast.
TEST(WaylandPlatform, ThePortalServesCaptureAndItsTokenIsTheGrant) {
  char pattern[] = "/tmp/glimpse-portal-XXXXXX";
  const std::string state = ::mkdtemp(pattern);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  for (const bool listed : {false, true}) {
    Platform platform;
    addWaylandAreas(
        WaylandOffer{.toplevelList = listed, .screencopy = listed, .screenCastPortal = true},
        platform);
    EXPECT_EQ(platform.backend, listed ? "wayland-wlroots-portal" : "wayland-portal");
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
  Platform platform;
  addWaylandAreas(WaylandOffer{.layerShell = true}, platform);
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
