#include "modes/watch_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

class WatchModeTest : public ::testing::Test {
 protected:
  WatchModeTest() {
    char pattern[] = "/tmp/glimpse-watch-mode-XXXXXX";
    root = ::mkdtemp(pattern);
    ::pipe(commands);
    permissions->granted = {GlimpsePermission::inputMonitoring, GlimpsePermission::screenRecording};
    previousMask = ::umask(022);
  }
  ~WatchModeTest() override {
    ::umask(previousMask);
    ::close(commands[1]);
    ::close(commands[0]);
    std::filesystem::remove_all(root);
  }

  Result<void> run(const WatchMode& options) {
    Result<void> result = runWatchMode(options, context);
    ::close(commands[1]);
    commands[1] = ::dup(STDERR_FILENO);  // closed again by the destructor
    return result;
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::filesystem::path root;
  int commands[2] = {-1, -1};
  mode_t previousMask = 0;
  std::shared_ptr<SimApplication> application = std::make_shared<SimApplication>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimEvents> events = std::make_shared<SimEvents>();
  std::shared_ptr<SimWorkspace> workspace = std::make_shared<SimWorkspace>();
  Platform platform{.backend = "sim",
                    .application = application,
                    .permissions = permissions,
                    .windows = std::make_shared<SimWindows>(),
                    .workspace = workspace,
                    .capture = std::make_shared<SimCapture>(),
                    .events = events,
                    .panels = std::make_shared<SimPanels>()};
  bool waited = false;
  ModeContext context{
      .emitter = recorder.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [](Task) { ADD_FAILURE() << "no SIGTERM source"; },
      .waitInMainLoop = [this] { waited = true; },
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }},
      .commandInputFd = commands[0]};
};

TEST_F(WatchModeTest, WithExternalTriggerTheListenerIsReadyAndNoKeyboardTapExists) {
  const auto directory = root / "shots";
  ASSERT_TRUE(run({directory, "app.mirelt.host", true}).ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  EXPECT_EQ(::umask(022), 077) << "the file-creation mask is private";
  EXPECT_EQ(std::filesystem::status(directory).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  scheduler.advanceBy(std::chrono::seconds(30));
  EXPECT_EQ(events->tapCreationCount, 0);
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(WatchModeTest, WithoutExternalTriggerBothOptionKeysTriggerASnapshot) {
  ASSERT_TRUE(run({root / "shots", "app.mirelt.host", false}).ok());
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  ASSERT_EQ(events->liveTaps().size(), 1u);
  constexpr std::uint64_t both =
      event_flag::option | event_flag::deviceLeftOption | event_flag::deviceRightOption;
  events->deliverFlagsChanged(key_code::rightOption, both);
  scheduler.runUntilIdle();
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  EXPECT_EQ(emitted[1]["code"], "no_frontmost_application");
}

TEST_F(WatchModeTest, AnOutputDirectoryThatCannotBeMadeFailsTheStartUp) {
  std::ofstream(root / "file") << "in the way";
  Result<void> result = run({root / "file" / "shots", "app.mirelt.host", false});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().code, "output_directory_unavailable");
  EXPECT_FALSE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 0);
  EXPECT_TRUE(recorder.take().empty());
}

}  // namespace
}  // namespace glimpse
