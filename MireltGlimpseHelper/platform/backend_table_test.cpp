#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/virtual_scheduler.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"

namespace glimpse {
namespace {

// The calls the table made of the sources, in order, and what the sources answer.
struct Sources {
  std::vector<std::string> calls;
  bool waylandModuleMissing = false;
  bool xServerAnswers = false;
  bool x11PermissionsModuleMissing = false;
  bool x11PanelsModuleMissing = false;
};
Sources sources;

class FakeX11Desktop : public X11Desktop {
 public:
  std::shared_ptr<PermissionsPlatform> permissions() override {
    return made<HeadlessPermissions>("x11 permissions");
  }
  std::shared_ptr<WindowsPlatform> windows() override {
    return made<HeadlessWindows>("x11 windows");
  }
  std::shared_ptr<WorkspacePlatform> workspace() override {
    return made<HeadlessWorkspace>("x11 workspace");
  }
  std::shared_ptr<CapturePlatform> capture() override {
    return made<HeadlessCapture>("x11 capture");
  }
  std::shared_ptr<EventsPlatform> events() override { return made<HeadlessEvents>("x11 events"); }
  Result<std::shared_ptr<PanelsPlatform>> panels() override {
    if (sources.x11PanelsModuleMissing)
      return GlimpseFailure{"", "Could not load libmirelt-glimpse-x11-panels.so"};
    return std::shared_ptr<PanelsPlatform>(made<HeadlessPanels>("x11 panels"));
  }

 private:
  template <typename Area>
  std::shared_ptr<Area> made(const char* call) {
    sources.calls.push_back(call);
    return std::make_shared<Area>();
  }
};

const DesktopAreaSources kSources{
    .wayland = []() -> Result<std::unique_ptr<WaylandDesktop>> {
      sources.calls.push_back("open wayland");
      if (sources.waylandModuleMissing)
        return GlimpseFailure{"", "Could not load libmirelt-glimpse-wayland.so"};
      return std::unique_ptr<WaylandDesktop>();
    },
    .x11 = [](Dispatcher&) -> Result<std::unique_ptr<X11Desktop>> {
      sources.calls.push_back("open x11");
      if (!sources.xServerAnswers)
        return std::unique_ptr<X11Desktop>();
      return std::unique_ptr<X11Desktop>(std::make_unique<FakeX11Desktop>());
    },
    .x11Permissions = []() -> Result<std::shared_ptr<PermissionsPlatform>> {
      sources.calls.push_back("open x11 permissions");
      if (sources.x11PermissionsModuleMissing)
        return GlimpseFailure{"", "Could not load libmirelt-glimpse-x11-permissions.so"};
      if (!sources.xServerAnswers)
        return std::shared_ptr<PermissionsPlatform>();
      return std::shared_ptr<PermissionsPlatform>(std::make_shared<HeadlessPermissions>());
    },
    .audio = []() -> Result<std::shared_ptr<AudioPlatform>> {
      sources.calls.push_back("audio");
      return std::shared_ptr<AudioPlatform>();
    },
    .gnomeShell = []() -> Result<std::unique_ptr<GnomeShellDesktop>> {
      sources.calls.push_back("open gnome-shell");
      return std::unique_ptr<GnomeShellDesktop>();
    }};

struct TableCase {
  const char* name;
  const char* waylandDisplay;
  Sources sources;
  PlatformNeeds needs;
  // The calls made of the sources, in order, and the platform's server ("" for a failure).
  std::vector<std::string> calls;
  std::string backend;
};

// Which server serves a session and which areas are made: each server is asked only when a
// backend's probe needs it, the first that answers serves every area, and only the areas the
// mode needs are made. A module that cannot be loaded ends the start-up.
TEST(BackendTable, ServersAreAskedInOrderAndOnlyTheNeededAreasAreMade) {
  const PlatformNeeds permissionsOnly{.audio = false, .windowsAndInput = false, .panels = false};
  const TableCase cases[] = {
      {"AnX11SessionNeverAsksForACompositor",
       nullptr,
       {.xServerAnswers = true},
       {.audio = false},
       {"open x11", "x11 windows", "x11 workspace", "x11 capture", "x11 events", "x11 panels",
        "x11 permissions"},
       "x11"},
      {"ACompositorThatDoesNotAnswerLeavesTheSessionToX11",
       "wayland-0",
       {.xServerAnswers = true},
       permissionsOnly,
       {"open wayland", "open x11 permissions"},
       "x11"},
      {"APermissionCheckOpensTheX11PermissionsAlone",
       nullptr,
       {.xServerAnswers = true},
       permissionsOnly,
       {"open x11 permissions"},
       "x11"},
      {"NoServerLeavesTheHeadlessAreas", nullptr, {}, {.audio = false}, {"open x11"}, "headless"},
      {"NoServerLeavesAPermissionCheckTheHeadlessPermissions",
       nullptr,
       {},
       permissionsOnly,
       {"open x11 permissions"},
       "headless"},
      {"AModeWithoutTheDisplayAsksNoServer",
       "wayland-0",
       {.waylandModuleMissing = true, .xServerAnswers = true},
       {.display = false, .windowsAndInput = false, .panels = false},
       {"audio"},
       "headless"},
      {"AMissingWaylandModuleEndsTheStartUp",
       "wayland-0",
       {.waylandModuleMissing = true},
       {.audio = false},
       {"open wayland"},
       ""},
      {"AMissingX11PermissionsModuleEndsTheStartUp",
       nullptr,
       {.xServerAnswers = true, .x11PermissionsModuleMissing = true},
       permissionsOnly,
       {"open x11 permissions"},
       ""},
      {"AMissingPanelsModuleEndsTheStartUp",
       nullptr,
       {.xServerAnswers = true, .x11PanelsModuleMissing = true},
       {.audio = false, .windowsAndInput = false},
       {"open x11"},
       ""},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("XDG_SESSION_TYPE");
    if (c.waylandDisplay)
      ::setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    else
      ::unsetenv("WAYLAND_DISPLAY");
    sources = c.sources;
    VirtualScheduler scheduler;
    const Result<Platform> platform = assembleLinuxPlatform(scheduler, c.needs, kSources);
    EXPECT_EQ(sources.calls, c.calls);
    EXPECT_EQ(platform.ok() ? platform->backend : "", c.backend);
    if (!platform.ok()) {
      EXPECT_TRUE(platform.failure().message.starts_with("Could not load libmirelt-glimpse-"));
      continue;
    }
    EXPECT_TRUE(platform->permissions);
    EXPECT_EQ(bool(platform->windows), c.needs.display && c.needs.windowsAndInput);
    EXPECT_EQ(bool(platform->capture), c.needs.display && c.needs.windowsAndInput);
    EXPECT_EQ(bool(platform->panels), c.needs.display && c.needs.panels);
  }
  ::unsetenv("WAYLAND_DISPLAY");
}

// A mode that waits for the desktop looks for an X server that did not answer at start-up once a
// second; its areas answer as the headless ones until the server answers, and as its own after.
TEST(BackendTable, AnAwaitedXServerServesTheAreasOnceItAnswers) {
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  ::setenv("DISPLAY", ":99", 1);
  sources = {};
  VirtualScheduler scheduler;
  const Result<Platform> platform =
      assembleLinuxPlatform(scheduler, {.audio = false, .awaitsDisplay = true}, kSources);
  ASSERT_TRUE(platform.ok());
  EXPECT_EQ(platform->backend, "x11-awaited");
  EXPECT_FALSE(platform->permissions->isGranted(GlimpsePermission::inputMonitoring));
  EXPECT_FALSE(platform->events->createListenOnlyTap({}, [](const InputEvent&) {}).ok());
  EXPECT_FALSE(platform->windows->reachesDisplay());
  EXPECT_EQ(platform->windows->onScreenWindows(), std::nullopt) << "no display is no empty list";
  scheduler.advanceBy(std::chrono::seconds(2));
  EXPECT_EQ(sources.calls, (std::vector<std::string>{"open x11", "open x11", "open x11"}));

  sources.xServerAnswers = true;
  scheduler.advanceBy(std::chrono::seconds(1));
  platform->permissions->isGranted(GlimpsePermission::inputMonitoring);
  platform->events->pointerLocation();
  platform->windows->onScreenWindows();
  scheduler.advanceBy(std::chrono::seconds(5));
  EXPECT_EQ(sources.calls,
            (std::vector<std::string>{"open x11", "open x11", "open x11", "open x11",
                                      "x11 permissions", "x11 events", "x11 windows"}))
      << "each area is made once, and no server is looked for after one answered";
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace glimpse
