// The helper in a Wayland session: a private headless sway with XWayland, DISPLAY set as a
// desktop sets it. Windows, input and permissions come from the compositor, never from XWayland.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "harness.h"
#include "harness_wayland.h"

namespace e2e {
namespace {

constexpr char kFootTitle[] = "glimpse-wayland-blue";
constexpr char kXTermTitle[] = "glimpse-xwayland-term";

class WaylandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway = new SwayServer();
    sway->startClient({"foot", "--app-id", "glimpse.blue", "--title", kFootTitle, "-o",
                       "colors.background=204080", "sleep", "1000"});
    foot = sway->waitForView(kFootTitle).value_or(Json());
    sway->startClient({"xterm", "-T", kXTermTitle});
    xterm = sway->waitForView(kXTermTitle).value_or(Json());
  }
  static void TearDownTestSuite() {
    delete sway;
    sway = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(foot.is_object());
    ASSERT_TRUE(xterm.is_object());
  }

  std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, ChildProcess::Options{.environment = sway->environment()});
  }

  std::unique_ptr<ChildProcess> startWatch(bool externalTrigger) {
    std::vector<std::string> arguments{"--watch", "--output-dir", output.path() + "/shots",
                                       "--excluded-bundle-id", "app.mirelt.host"};
    if (externalTrigger)
      arguments.push_back("--external-trigger");
    return startHelper(arguments);
  }

  static SwayServer* sway;
  static Json foot;
  static Json xterm;
  TemporaryDirectory output;
};

SwayServer* WaylandTest::sway = nullptr;
Json WaylandTest::foot;
Json WaylandTest::xterm;

TEST_F(WaylandTest, PermissionsSayWhatTheCompositorAllows) {
  struct Case {
    std::vector<std::string> arguments;
    Json expected;
  };
  const Case cases[] = {
      {{"--check-permissions"},
       {{"type", "permissions"}, {"inputMonitoring", "denied"}, {"screenRecording", "denied"}}},
      {{"--check-permissions", "--permission", "accessibility"},
       {{"type", "permissions"}, {"accessibility", "denied"}}},
  };
  for (const Case& c : cases) {
    auto helper = startHelper(c.arguments);
    EXPECT_EQ(helper->readEvent().value_or(Json()), c.expected);
    const auto status = helper->waitForExit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(WaylandTest, ListsTheWaylandWindowsBesideTheXWaylandOnesByTheirSwayIds) {
  auto helper = startWatch(true);
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("list-windows L1\n");
  const auto listing = helper->readEvent();
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->value("type", ""), "windows") << listing->dump();
  const Json& windows = (*listing)["windows"];
  const auto entry = [&windows](const std::string& title) {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const Json& window) {
      return window.value("windowTitle", "") == title;
    });
    return found == windows.end() ? Json() : *found;
  };
  const Json blue = entry(kFootTitle);
  ASSERT_TRUE(blue.is_object()) << listing->dump();
  EXPECT_EQ(blue["windowId"], foot["id"]);
  EXPECT_EQ(blue["bundleIdentifier"], "glimpse.blue");
  const Json term = entry(kXTermTitle);
  ASSERT_TRUE(term.is_object()) << listing->dump();
  EXPECT_EQ(term["windowId"], xterm["id"]);
}

TEST_F(WaylandTest, TheOptionChordAnswersThatNoGlobalTapExists) {
  auto helper = startWatch(false);
  const auto event = helper->readEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->value("type", ""), "error") << event->dump();
  EXPECT_EQ(event->value("code", ""), "event_tap_unavailable");
}

}  // namespace
}  // namespace e2e
