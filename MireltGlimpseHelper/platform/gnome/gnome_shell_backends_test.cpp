// Which areas the backend table takes from GNOME Shell: all of them where the helper's extension
// answers, only the setup of the permissions where it does not.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/testing/captured_trace.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"
#include "platform/wayland/wayland_platform.h"

namespace glimpse {
namespace {

// A GNOME desktop whose extension answers or not; its areas are headless stand-ins that count
// the setups asked of them.
struct Shell {
  bool answers = false;
  int setups = 0;
};
Shell shell;

class CountingSetup : public HeadlessPermissions {
 public:
  explicit CountingSetup(std::shared_ptr<PermissionsPlatform> compositor)
      : compositor_(std::move(compositor)) {}
  bool isGranted(GlimpsePermission permission) override {
    return compositor_->isGranted(permission);
  }
  Result<bool> prepareSetup() override { return ++shell.setups > 0; }

 private:
  std::shared_ptr<PermissionsPlatform> compositor_;
};

class FakeShell : public GnomeShellDesktop {
 public:
  bool extensionAnswers() const override { return shell.answers; }
  std::shared_ptr<PermissionsPlatform> permissions(
      std::shared_ptr<PermissionsPlatform> compositor) override {
    return std::make_shared<CountingSetup>(std::move(compositor));
  }
  std::shared_ptr<WindowsPlatform> windows() override {
    return std::make_shared<HeadlessWindows>();
  }
  std::shared_ptr<WorkspacePlatform> workspace() override {
    return std::make_shared<HeadlessWorkspace>();
  }
  std::shared_ptr<CapturePlatform> capture() override {
    return std::make_shared<HeadlessCapture>();
  }
  std::shared_ptr<EventsPlatform> events(std::shared_ptr<EventsPlatform> compositor) override {
    return compositor;
  }
  Result<std::shared_ptr<PanelsPlatform>> panels() override {
    return std::shared_ptr<PanelsPlatform>(std::make_shared<HeadlessPanels>());
  }
};

// The platform made for a compositor with none of the wlroots protocols, and its trace.
std::pair<Platform, std::string> platformOfShell() {
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  CapturedTrace captured;
  VirtualScheduler scheduler;
  Result<Platform> platform = assembleLinuxPlatform(
      scheduler, {.audio = false},
      {.wayland = []() -> Result<std::unique_ptr<WaylandDesktop>> {
         return makeWaylandDesktop(
             {"wl_shm"}, [] { return false; }, [] { return false; }, {},
             [](bool) -> Result<std::shared_ptr<PanelsPlatform>> {
               return std::shared_ptr<PanelsPlatform>(std::make_shared<HeadlessPanels>());
             });
       },
       .x11 = [](Dispatcher&) -> Result<std::unique_ptr<X11Desktop>> {
         ADD_FAILURE() << "a Wayland session asked the X server";
         return std::unique_ptr<X11Desktop>();
       },
       .audio = []() -> Result<std::shared_ptr<AudioPlatform>> {
         return std::shared_ptr<AudioPlatform>();
       },
       .gnomeShell = []() -> Result<std::unique_ptr<GnomeShellDesktop>> {
         return std::unique_ptr<GnomeShellDesktop>(std::make_unique<FakeShell>());
       }});
  std::string trace = captured.finish();
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_TRUE(platform.ok());
  return {std::move(*platform), std::move(trace)};
}

TEST(GnomeShellBackends, AnAnsweringExtensionServesEveryDesktopArea) {
  shell = {.answers = true};
  const auto [platform, trace] = platformOfShell();
  for (const char* area : {"windows", "workspace", "capture", "events", "panels", "permissions"})
    EXPECT_NE(trace.find(std::string("backends: ") + area +
                         ": gnome-shell (the compositor in WAYLAND_DISPLAY answers; the desktop "
                         "is GNOME"),
              std::string::npos)
        << area << "\n"
        << trace;
  EXPECT_EQ(platform.backend, "gnome-shell");
  EXPECT_TRUE(platform.windows->supportsWindowList());
  // The compositor grants what the extension serves.
  EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
  EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::inputMonitoring));
  EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::accessibility));
}

TEST(GnomeShellBackends, WithoutTheExtensionOnlyTheSetupIsTheShells) {
  shell = {.answers = false};
  const auto [platform, trace] = platformOfShell();
  EXPECT_NE(trace.find("backends: windows: wayland-unlisted (the compositor in WAYLAND_DISPLAY "
                       "answers); not gnome-shell: the helper's GNOME Shell extension does not "
                       "answer"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(platform.windows->supportsWindowList());
  EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
  EXPECT_TRUE(platform.permissions->prepareSetup().value());
  EXPECT_EQ(shell.setups, 1);
}

}  // namespace
}  // namespace glimpse
