#include "modes/shield_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

TEST(ShieldModeTest, ReadsCommandsAfterReadyAndReleasesEverythingWhenTheHostCloses) {
  VirtualScheduler scheduler;
  EmittedEvents recorder;
  int commands[2];
  ASSERT_EQ(::pipe(commands), 0);
  auto application = std::make_shared<SimApplication>();
  auto workspace = std::make_shared<SimWorkspace>();
  auto panels = std::make_shared<SimPanels>();
  panels->addDisplay(1, {0, 0, 1920, 1080});
  Platform platform{.backend = "sim",
                    .application = application,
                    .workspace = workspace,
                    .events = std::make_shared<SimEvents>(),
                    .panels = panels};
  bool waited = false;
  ModeContext context{.emitter = recorder.emitter(),
                      .dispatcher = scheduler,
                      .platform = platform,
                      .installTerminationSource = [](Task) { ADD_FAILURE() << "no SIGTERM"; },
                      .waitInMainLoop = [&waited] { waited = true; },
                      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }},
                      .commandInputFd = commands[0]};

  ASSERT_TRUE(runShieldMode({}, context).ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});

  workspace->postActiveSpaceChange();  // the controller was started: nothing to release yet
  const std::string lines = "engage a1 0 0 100 100\nengage b2 0 0 100 100 B\nrelease a1\n";
  ASSERT_EQ(::write(commands[1], lines.data(), lines.size()), ssize_t(lines.size()));
  ::close(commands[1]);
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    scheduler.runUntilIdle();
    for (const nlohmann::json& event : recorder.take()) {
      seen.push_back(event.value("id", "") + " " + event.value("state", "") + " " +
                     event.value("reason", ""));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a1 engaged ", "b2 engaged ", "a1 released explicit",
                                            "b2 released host-disconnected"}));
  context.objects.clear();
  ::close(commands[0]);
}

}  // namespace
}  // namespace glimpse
