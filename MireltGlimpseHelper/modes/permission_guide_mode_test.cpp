#include "modes/permission_guide_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/testing/case_names.h"
#include "modes/testing/mode_with_commands.h"
#include "modes/testing/registration_errors.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

constexpr const char* appPath = "/Applications/Mirelt.app";

class PermissionGuideModeTest : public ModeWithCommandsTest {
 protected:
  PermissionGuideModeTest() { registry->bundleIdentifiers[appPath] = "app.mirelt.desktop"; }

  Result<void> run(const std::string& pane = "screen-recording") {
    return runPermissionGuideMode({pane, appPath, "Mirelt"}, context);
  }

  // Runs the main queue until `condition` holds or a few real seconds have passed: commands
  // arrive on the reader's own thread.
  template <typename Condition>
  bool runUntil(Condition condition, int attempts = 300) {
    for (int attempt = 0; attempt < attempts && !condition(); ++attempt) {
      scheduler.runUntilIdle();
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  std::vector<int> exits;
  ScopedExitInterceptor interceptor{[this](int status) { exits.push_back(status); }};
};

TEST_F(PermissionGuideModeTest, TheGrantIsReportedOnceAndEndsTheHelper) {
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  EXPECT_EQ(registry->registrations, (std::vector<std::filesystem::path>{appPath}));
  scheduler.advanceBy(2s);
  EXPECT_TRUE(recorder.take().empty());
  permissions->granted.insert(GlimpsePermission::screenRecording);
  scheduler.advanceBy(400ms);
  EXPECT_EQ(recorder.takeLines(),
            std::vector<std::string>{R"({"type":"permission-guide","state":"granted"})"});
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(PermissionGuideModeTest, OnlyTheExactWordCloseFromTheHostClosesTheGuide) {
  ASSERT_TRUE(run().ok());
  write("Close\n");
  write("close now\n");
  // Half a second for the reader to take those (so that the next write is a chunk of its own).
  EXPECT_FALSE(runUntil([&] { return !exits.empty(); }, 50)) << "no other text closes the guide";
  EXPECT_TRUE(recorder.take().empty());
  write(" close\n");
  ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(recorder.takeLines(),
            std::vector<std::string>{R"({"type":"permission-guide","state":"closed"})"});
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(PermissionGuideModeTest, ARegistrationFailureShowsNothing) {
  registry->bundleIdentifiers.clear();
  Result<void> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().code, "permission_setup_bundle_unavailable");
  EXPECT_FALSE(waited);
  EXPECT_EQ(panels->createdPanelCount(), 0u);
  EXPECT_EQ(application->accessoryPolicyCalls, 0);
}

// Each failure of the app registry, windows, panels and workspace areas in the permission guide,
// injected once, and what the host then sees: a registry that cannot place this copy of the app
// or a desktop whose panels never reach the screen is one `error` and status 64 with nothing
// shown; without a window list, screens or a readable settings window, the guide still reports
// the grant and ends with status 0.
struct GuideFaultCase;

class PermissionGuideModeFaultTest : public PermissionGuideModeTest,
                                     public ::testing::WithParamInterface<GuideFaultCase> {
 public:
  using PermissionGuideModeTest::panels;
  using PermissionGuideModeTest::platform;
  using PermissionGuideModeTest::registry;
  std::shared_ptr<SimWindows> windows() const {
    return std::static_pointer_cast<SimWindows>(platform.windows);
  }
};

struct GuideFaultCase {
  const char* name;
  std::function<void(PermissionGuideModeFaultTest&)> breakIt;
  nlohmann::json event;  // the one event, without an error's time stamp
  int status;
};

const nlohmann::json kGranted = {{"type", "permission-guide"}, {"state", "granted"}};

const GuideFaultCase kGuideFaults[] = {
    {"bundle has no identifier", [](auto& t) { t.registry->bundleIdentifiers.clear(); },
     cannotLocateAppError("permission_setup_bundle_unavailable"), 64},
    {"registration resolves to nothing",
     [](auto& t) { t.registry->registrationTakesEffect = false; },
     cannotLocateAppError("permission_setup_registration_unresolved"), 64},
    {"registration resolves to another copy",
     [](auto& t) {
       t.registry->registered["app.mirelt.desktop"] = "/Volumes/Old/Mirelt.app";
       t.registry->registrationTakesEffect = false;
     },
     otherCopyOfAppError(), 64},
    {"window list unreadable", [](auto& t) { t.windows()->setOnScreenWindows(std::nullopt); },
     kGranted, 0},
    {"settings window bounds of the wrong type",
     [](auto& t) {
       WindowDescription settings = simWindow(7, 300, {}, "Privacy & Security");
       settings[window_key::ownerName] = std::string("System Settings");
       settings[window_key::bounds] = std::string("100 100 800 600");
       t.windows()->setOnScreenWindows(std::vector<WindowDescription>{settings});
     },
     kGranted, 0},
    {"no screens", [](auto& t) { t.panels->screenList.clear(); }, kGranted, 0},
    {"panels never reach the screen",
     [](auto& t) { t.panels->panelsReachScreen = false; },
     {{"type", "error"},
      {"code", "panels_unavailable"},
      {"message", "This desktop cannot show the permission guide."}},
     64},
};

TEST_P(PermissionGuideModeFaultTest, GivesItsOneEventAndStatus) {
  const GuideFaultCase& c = GetParam();
  panels->addDisplay(1, {0, 0, 1440, 900});
  WindowDescription settings = simWindow(7, 300, {100, 100, 800, 600}, "Privacy & Security");
  settings[window_key::ownerName] = std::string("System Settings");
  windows()->setOnScreenWindows(std::vector<WindowDescription>{settings});
  c.breakIt(*this);
  if (Result<void> result = run(); !result) {
    exits.push_back(reportStartupFailure(context.emitter, result.failure()));
    EXPECT_EQ(panels->createdPanelCount(), 0u);
  } else {
    scheduler.advanceBy(2s);
    permissions->granted.insert(GlimpsePermission::screenRecording);
    scheduler.advanceBy(1s);
  }
  std::vector<nlohmann::json> events = recorder.take();
  ASSERT_EQ(events.size(), 1u);
  events[0].erase("capturedAt");
  EXPECT_EQ(events[0], c.event);
  EXPECT_EQ(exits, std::vector<int>{c.status});
}

INSTANTIATE_TEST_SUITE_P(EachGuideFault, PermissionGuideModeFaultTest,
                         ::testing::ValuesIn(kGuideFaults), CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
