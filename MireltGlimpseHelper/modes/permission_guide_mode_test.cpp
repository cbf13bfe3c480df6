#include "modes/permission_guide_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

constexpr const char* appPath = "/Applications/Mirelt.app";

class PermissionGuideModeTest : public ::testing::Test {
 protected:
  PermissionGuideModeTest() {
    EXPECT_EQ(::pipe(commands), 0);
    context.commandInputFd = commands[0];
    registry->bundleIdentifiers[appPath] = "app.mirelt.desktop";
  }
  ~PermissionGuideModeTest() override {
    ::close(commands[0]);
    ::close(commands[1]);
  }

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

  void write(const std::string& bytes) {
    ASSERT_EQ(::write(commands[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  int commands[2] = {-1, -1};
  std::vector<int> exits;
  ScopedExitInterceptor interceptor{[this](int status) { exits.push_back(status); }};
  std::shared_ptr<SimApplication> application = std::make_shared<SimApplication>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimAppRegistry> registry = std::make_shared<SimAppRegistry>();
  std::shared_ptr<SimPanels> panels = std::make_shared<SimPanels>();
  Platform platform{.backend = "sim",
                    .application = application,
                    .permissions = permissions,
                    .appRegistry = registry,
                    .windows = std::make_shared<SimWindows>(),
                    .workspace = std::make_shared<SimWorkspace>(),
                    .events = std::make_shared<SimEvents>(),
                    .panels = panels};
  bool waited = false;
  ModeContext context{
      .emitter = recorder.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [](Task) { ADD_FAILURE() << "no SIGTERM source"; },
      .waitInMainLoop = [this] { waited = true; },
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }}};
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

}  // namespace
}  // namespace glimpse
