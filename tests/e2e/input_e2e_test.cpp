// The Escape kill switch and held-input release against real X servers. Physical input comes
// through a nested Xephyr: what xdotool types and clicks into its window on the outer Xvfb reaches
// the inner server from Xephyr's own keyboard and mouse, as input from hardware would. xdotool
// run against the inner server itself goes through XTEST and is synthesized.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

constexpr char kTerminalTitle[] = "glimpse-e2e-takeover";
// The key code of the left Shift key in the servers' default keymap.
constexpr int kLeftShiftKeycode = 50;

// A nested Xephyr shown at the origin of its outer Xvfb (which has no window manager), so a
// point of the outer screen is the same point of the inner one.
struct NestedDesktop {
  explicit NestedDesktop(const std::string& innerOptions, bool withWindowManager)
      : outer(false),
        inner("Xephyr -screen 1000x700 -nolisten tcp -noreset " + innerOptions, withWindowManager,
              outer.environment()) {}

  // Runs `commands` of xdotool on `server`; their output without the final line break.
  static std::string xdotool(const XServer& server, const std::string& commands) {
    std::string output =
        runCommand({"sh", "-c", "xdotool " + commands + " && echo"}, server.environment());
    while (!output.empty() && output.back() == '\n')
      output.pop_back();
    return output;
  }
  // Physical input: xdotool on the outer server, into the Xephyr window.
  std::string physically(const std::string& commands) const { return xdotool(outer, commands); }
  // Moves the pointer physically to `point` ("x y") and waits until the inner server has it
  // there, so that a click that follows happens there.
  void moveTo(const std::string& point) const {
    physically("mousemove " + point);
    std::istringstream coordinates(point);
    int x = 0, y = 0;
    coordinates >> x >> y;
    const std::string expected = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (xdotool(inner, "getmouselocation").rfind(expected, 0) == 0)
        return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the pointer did not reach " << point;
  }
  // Synthesized input: xdotool on the inner server, through XTEST.
  std::string synthetically(const std::string& commands) const { return xdotool(inner, commands); }

  // Whether `device` of the inner server reports `what` ("key[50]", "button[1]") down.
  bool isDown(const std::string& device, const std::string& what) const {
    const std::string state =
        runCommand({"xinput", "query-state", device}, inner.environment(), true);
    return state.find(what + "=down") != std::string::npos;
  }

  XServer outer;
  XServer inner;
};

std::unique_ptr<ChildProcess> startHelper(const XServer& server,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv,
                                        ChildProcess::Options{.environment = server.environment()});
}

void expectQuiet(ChildProcess& helper, const std::string& why) {
  auto line = helper.readLine(1s);
  EXPECT_FALSE(line.has_value()) << why << ": " << line.value_or("");
}

// The next `count` events, each without capturedAt (which must be text).
std::vector<Json> readEvents(ChildProcess& helper, std::size_t count) {
  std::vector<Json> events;
  while (events.size() < count) {
    auto event = helper.readEvent(5s);
    if (!event)
      break;
    if (event->contains("capturedAt")) {
      EXPECT_TRUE(event->at("capturedAt").is_string()) << event->dump();
      event->erase("capturedAt");
    }
    events.push_back(std::move(*event));
  }
  EXPECT_EQ(events.size(), count);
  return events;
}

// The events written until the helper has been quiet for a second, each without capturedAt.
std::vector<Json> readUntilQuiet(ChildProcess& helper) {
  std::vector<Json> events;
  while (auto event = helper.readEvent(1s)) {
    event->erase("capturedAt");
    events.push_back(std::move(*event));
  }
  return events;
}

Json physicalInput(const char* kind, int eventType, Json extra = Json::object()) {
  Json event = {{"type", "physical-input"}, {"kind", kind},       {"eventType", eventType},
                {"sourcePid", 0},           {"sourceStateId", 1}, {"sourceTagged", false}};
  event.update(extra);
  return event;
}

class EscapeMonitorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new NestedDesktop("", true);
    terminal =
        &desktop->inner.startClient({"xterm", "-geometry", "40x10+200+150", "-T", kTerminalTitle,
                                     "-e", "sh", "-c", "exec cat >/dev/null"});
    terminalWindow = desktop->inner.waitForWindow(kTerminalTitle);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(terminalWindow, 0u);
    NestedDesktop::xdotool(desktop->inner,
                           "windowactivate --sync " + std::to_string(terminalWindow));
    // The middle of the terminal, in root coordinates of both servers.
    std::istringstream geometry(NestedDesktop::xdotool(
        desktop->inner, "getwindowgeometry --shell " + std::to_string(terminalWindow)));
    std::map<std::string, int> values;
    for (std::string line; std::getline(geometry, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos)
        values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    }
    terminalCentre = std::to_string(values["X"] + values["WIDTH"] / 2) + " " +
                     std::to_string(values["Y"] + values["HEIGHT"] / 2);
  }

  std::unique_ptr<ChildProcess> armedHelper() {
    auto helper = startHelper(desktop->inner, {"--escape-monitor"});
    helper->write("arm\n");
    EXPECT_EQ(readEvents(*helper, 2),
              (std::vector<Json>{{{"type", "ready"}},
                                 {{"type", "escape-monitor-state"}, {"armed", true}}}));
    return helper;
  }

  Json terminalOwner() const { return {{"pid", terminal->pid()}, {"windowId", terminalWindow}}; }

  static NestedDesktop* desktop;
  static ChildProcess* terminal;
  static std::uint32_t terminalWindow;
  std::string terminalCentre;
};

NestedDesktop* EscapeMonitorTest::desktop = nullptr;
ChildProcess* EscapeMonitorTest::terminal = nullptr;
std::uint32_t EscapeMonitorTest::terminalWindow = 0;

TEST_F(EscapeMonitorTest, DisarmedItListensToNothing) {
  auto helper = startHelper(desktop->inner, {"--escape-monitor"});
  desktop->physically("mousemove " + terminalCentre + " key Escape click 1");
  desktop->synthetically("key Escape click 1");
  expectQuiet(*helper, "disarmed at start");
  helper->write("arm\ndisarm\n");
  EXPECT_EQ(readEvents(*helper, 3),
            (std::vector<Json>{{{"type", "ready"}},
                               {{"type", "escape-monitor-state"}, {"armed", true}},
                               {{"type", "escape-monitor-state"}, {"armed", false}}}));
  desktop->physically("key Escape click 1 key super");
  expectQuiet(*helper, "disarmed again");
}

TEST_F(EscapeMonitorTest, PhysicalEscapeIsTheKillSwitchAndOtherKeysAreTakeover) {
  auto helper = armedHelper();
  desktop->physically("mousemove " + terminalCentre + " key Escape");
  EXPECT_EQ(readEvents(*helper, 1), (std::vector<Json>{{{"type", "escape"}}}));
  expectQuiet(*helper, "Escape alone is no takeover input");

  // Xephyr may add presses and releases of modifier keys to bring its modifier state in line
  // with the outer server's, so modifier changes are counted loosely.
  const Json modifierKey =
      physicalInput("keyboard", 12, {{"pid", terminal->pid()}, {"modifierKey", true}});
  desktop->physically("key shift+Escape");
  std::vector<Json> shiftEscape = readUntilQuiet(*helper);
  const Json shiftedEscape = physicalInput("keyboard", 10, {{"pid", terminal->pid()}});
  EXPECT_EQ(std::count(shiftEscape.begin(), shiftEscape.end(), shiftedEscape), 1);
  EXPECT_EQ(std::count(shiftEscape.begin(), shiftEscape.end(), modifierKey) + 1,
            static_cast<std::ptrdiff_t>(shiftEscape.size()))
      << Json(shiftEscape).dump();

  desktop->physically("key super");
  std::vector<Json> command = readUntilQuiet(*helper);
  EXPECT_GE(command.size(), 2u) << "press and release";
  EXPECT_EQ(std::count(command.begin(), command.end(), modifierKey),
            static_cast<std::ptrdiff_t>(command.size()))
      << Json(command).dump();

  // Held down, Escape repeats: each repeated press is the kill switch again, never takeover.
  desktop->physically("keydown Escape sleep 1.2 keyup Escape");
  std::vector<Json> repeats = readUntilQuiet(*helper);
  EXPECT_GE(repeats.size(), 2u);
  for (const Json& event : repeats)
    EXPECT_EQ(event.value("type", ""), "escape") << event.dump();
}

TEST_F(EscapeMonitorTest, ClicksAndScrollsNameTheWindowUnderThePointer) {
  auto helper = armedHelper();
  desktop->moveTo(terminalCentre);
  desktop->physically("click 1 click 3 click 2 click 8");
  EXPECT_EQ(readEvents(*helper, 4),
            (std::vector<Json>{physicalInput("pointer", 1, terminalOwner()),
                               physicalInput("pointer", 3, terminalOwner()),
                               physicalInput("pointer", 25, terminalOwner()),
                               physicalInput("pointer", 25, terminalOwner())}));
  desktop->physically("click --repeat 3 --delay 50 5");
  EXPECT_EQ(readEvents(*helper, 3),
            std::vector<Json>(3, physicalInput("pointer", 22, terminalOwner())));
  expectQuiet(*helper, "one event per wheel notch");

  desktop->moveTo("950 650");
  desktop->physically("click 1");
  EXPECT_EQ(readEvents(*helper, 1), std::vector<Json>{physicalInput("pointer", 1)});

  // After the window moves, a click finds it at its new place and no longer at the old one.
  const std::string oldCentre = terminalCentre;
  NestedDesktop::xdotool(desktop->inner,
                         "windowmove --sync " + std::to_string(terminalWindow) + " 600 420");
  SetUp();
  for (const std::string& point : {terminalCentre, oldCentre}) {
    desktop->moveTo(point);
    desktop->physically("click 1");
  }
  EXPECT_EQ(readEvents(*helper, 2), (std::vector<Json>{physicalInput("pointer", 1, terminalOwner()),
                                                       physicalInput("pointer", 1)}));
  NestedDesktop::xdotool(desktop->inner,
                         "windowmove --sync " + std::to_string(terminalWindow) + " 200 150");
}

TEST_F(EscapeMonitorTest, SynthesizedInputCountsForNothing) {
  auto helper = armedHelper();
  desktop->synthetically("mousemove " + terminalCentre +
                         " key Escape key shift+Escape key super "
                         "click 1 click 5 keydown Escape sleep 1 keyup Escape");
  expectQuiet(*helper, "XTEST input while armed");
  desktop->physically("mousemove " + terminalCentre + " key Escape");
  EXPECT_EQ(readEvents(*helper, 1), (std::vector<Json>{{{"type", "escape"}}}));
}

TEST_F(EscapeMonitorTest, TheHostClosingItsCommandsDisarms) {
  auto helper = armedHelper();
  helper->write("ARM\n");
  auto error = helper->readEvent();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->value("code", ""), "invalid_request");
  EXPECT_EQ(error->value("message", ""), "Unknown Escape monitor request.");
  helper->closeStdin();
  EXPECT_EQ(readEvents(*helper, 1),
            (std::vector<Json>{{{"type", "escape-monitor-state"}, {"armed", false}}}));
  desktop->physically("mousemove " + terminalCentre + " key Escape");
  expectQuiet(*helper, "disarmed by the end of input");
  EXPECT_FALSE(helper->waitForExit(200ms).has_value()) << "the end of input does not end it";
}

// Runs the release and expects its one line and status 0.
Json releaseHeldInput(const XServer& server) {
  auto helper = startHelper(server, {"--release-held-input"});
  auto event = helper->readEvent();
  EXPECT_TRUE(event.has_value());
  EXPECT_FALSE(helper->readLine(1s).has_value()) << "exactly one line";
  auto status = helper->waitForExit();
  EXPECT_TRUE(status && status->exited && status->code == 0);
  return event.value_or(Json());
}

TEST_F(EscapeMonitorTest, ReleaseHeldInputLetsGoOfWhatAnXTESTClientHolds) {
  // The holding client stays connected: the server would release its input when it left.
  // Keycode 204 has no keysym on its first level and Alt_L on its second: it holds Mod1 too.
  const std::string leftShift = "key[" + std::to_string(kLeftShiftKeycode) + "]";
  const std::string secondLevelAlt = "key[204]";
  ChildProcess holder({"xdotool", "mousemove", "950", "650", "keydown", "Shift_L", "keydown", "204",
                       "mousedown", "1", "sleep", "30"},
                      ChildProcess::Options{.environment = desktop->inner.environment()});
  ASSERT_TRUE(eventually([&] {
    return desktop->isDown("Virtual core XTEST keyboard", leftShift) &&
           desktop->isDown("Virtual core XTEST keyboard", secondLevelAlt) &&
           desktop->isDown("Virtual core XTEST pointer", "button[1]");
  }));
  const std::string pointerBefore = desktop->synthetically("getmouselocation");

  EXPECT_EQ(
      releaseHeldInput(desktop->inner),
      (Json{{"type", "release-held-input"},
            {"released", true},
            {"details", {"left_mouse_up", "right_mouse_up", "other_mouse_up", "modifier_flags"}}}));
  EXPECT_TRUE(eventually([&] {
    return !desktop->isDown("Virtual core XTEST keyboard", leftShift) &&
           !desktop->isDown("Virtual core XTEST keyboard", secondLevelAlt) &&
           !desktop->isDown("Virtual core XTEST pointer", "button[1]");
  }));
  for (const char* other : {"button[2]", "button[3]"})
    EXPECT_FALSE(desktop->isDown("Virtual core XTEST pointer", other)) << other;
  EXPECT_EQ(desktop->synthetically("getmouselocation"), pointerBefore) << "the pointer stays";
}

class ServerWithoutXTESTTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = new NestedDesktop("-extension XTEST", false); }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  static NestedDesktop* desktop;
};

NestedDesktop* ServerWithoutXTESTTest::desktop = nullptr;

TEST_F(ServerWithoutXTESTTest, ReleaseHeldInputPostsNothingAndSaysWhy) {
  // Shift held physically, through the nested server's own keyboard.
  const std::string leftShift = "key[" + std::to_string(kLeftShiftKeycode) + "]";
  ChildProcess holder({"xdotool", "mousemove", "100", "100", "keydown", "Shift_L", "sleep", "30"},
                      ChildProcess::Options{.environment = desktop->outer.environment()});
  ASSERT_TRUE(eventually([&] { return desktop->isDown("Xephyr virtual keyboard", leftShift); }));

  EXPECT_EQ(releaseHeldInput(desktop->inner), (Json{{"type", "release-held-input"},
                                                    {"released", false},
                                                    {"reason", "mouse_event_create_failed"}}));
  EXPECT_TRUE(desktop->isDown("Xephyr virtual keyboard", leftShift));
  desktop->physically("keyup Shift_L");
  EXPECT_TRUE(eventually([&] { return !desktop->isDown("Xephyr virtual keyboard", leftShift); }));
}

TEST_F(ServerWithoutXTESTTest, TheKillSwitchStillSeesPhysicalInput) {
  auto helper = startHelper(desktop->inner, {"--escape-monitor"});
  helper->write("arm\n");
  EXPECT_EQ(readEvents(*helper, 2),
            (std::vector<Json>{{{"type", "ready"}},
                               {{"type", "escape-monitor-state"}, {"armed", true}}}));
  desktop->physically("mousemove 500 300 key Escape");
  EXPECT_EQ(readEvents(*helper, 1), (std::vector<Json>{{{"type", "escape"}}}));
}

}  // namespace
}  // namespace e2e
