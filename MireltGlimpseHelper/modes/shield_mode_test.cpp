#include "modes/shield_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/testing/case_names.h"
#include "modes/testing/mode_with_commands.h"

namespace glimpse {
namespace {

// The shield mode on the simulated desktop, reading host commands from a pipe.
class ShieldModeTest : public ModeWithCommandsTest {
 protected:
  ShieldModeTest() { panels->addDisplay(1, {0, 0, 1920, 1080}); }

  // Each shield event as its id, state and reason, until `count` have come or ten real seconds
  // have passed: commands arrive on the reader's own thread.
  std::vector<std::string> shieldEvents(std::size_t count) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      scheduler.runUntilIdle();
      for (const nlohmann::json& event : recorder.take()) {
        seen.push_back(event.value("id", "") + " " + event.value("state", "") + " " +
                       event.value("reason", ""));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
  }

  std::vector<int> exits;
  ScopedExitInterceptor interceptor{[this](int status) { exits.push_back(status); }};
};

TEST_F(ShieldModeTest, ReadsCommandsAfterReadyAndReleasesEverythingWhenTheHostCloses) {
  ASSERT_TRUE(runShieldMode({}, context).ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});

  workspace->postActiveSpaceChange();  // the controller was started: nothing to release yet
  write("engage a1 0 0 100 100\nengage b2 0 0 100 100 B\nrelease a1\n");
  closeCommands();
  EXPECT_EQ(shieldEvents(4),
            (std::vector<std::string>{"a1 engaged ", "b2 engaged ", "a1 released explicit",
                                      "b2 released host-disconnected"}));
}

// Each failure of the panels and events areas in the shield mode, injected once: the host's
// shields are still engaged (refused where panels never reach the screen) and released in order,
// and the mode keeps running. The workspace's
// notices (a Space or display change) and an Escape press release every shield, with their
// reasons, in ActivationShieldControllerTest.ReleaseCauses.
struct ShieldFaultCase {
  const char* name;
  std::function<void(SimPanels&, SimEvents&)> breakIt;
  // The answers to an engage and a release of the same id.
  std::vector<std::string> replies = {"a1 engaged ", "a1 released explicit"};
  std::size_t panelsMade = 1;
};

const ShieldFaultCase kShieldFaults[] = {
    {"no screens", [](SimPanels& p, SimEvents&) { p.screenList.clear(); }},
    {"no display bounds", [](SimPanels& p, SimEvents&) { p.displays.clear(); }},
    {"panels never reach the screen",
     [](SimPanels& p, SimEvents&) { p.panelsReachScreen = false; },
     {"a1 refused panels-unavailable", "a1 released already-gone"},
     0},
    {"no global key tap", [](SimPanels&, SimEvents& e) { e.globalKeyTap = false; }},
};

class ShieldModeFaultTest : public ShieldModeTest,
                            public ::testing::WithParamInterface<ShieldFaultCase> {};

TEST_P(ShieldModeFaultTest, AnswersEveryCommandAndKeepsRunning) {
  const ShieldFaultCase& c = GetParam();
  c.breakIt(*panels, *events);
  ASSERT_TRUE(runShieldMode({}, context).ok());
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  write("engage a1 10 20 300 200\nrelease a1\n");
  EXPECT_EQ(shieldEvents(2), c.replies);
  EXPECT_EQ(panels->createdPanelCount(), c.panelsMade);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(exits.empty()) << "the mode keeps running";
}

INSTANTIATE_TEST_SUITE_P(EachShieldFault, ShieldModeFaultTest, ::testing::ValuesIn(kShieldFaults),
                         CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
