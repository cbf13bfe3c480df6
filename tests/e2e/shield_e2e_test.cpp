// Shield mode against a real X server with a window manager and real xterms: the panels' frames,
// their stacking above the windows (also after one is raised), clicks through them, what they
// draw, the release causes the desktop produces, and a burst of mixed commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "harness_terminals.h"
#include "selection_owner_client.h"

namespace e2e {
namespace {

constexpr const char* kBlueTitle = TerminalDesktop::kBlueTitle;
constexpr const int* kBlue = TerminalDesktop::kBlue;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
  }
};

class ShieldTest : public TerminalDesktopTest {
 protected:
  std::unique_ptr<ChildProcess> startHelper() {
    // No session bus: the desktop exposes no accent colour, so the default one is drawn.
    auto helper = std::make_unique<ChildProcess>(
        std::vector<std::string>{helperPath(), "--shield"},
        ChildProcess::Options{.environment = server->environment(),
                              .unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"}});
    auto ready = helper->readEvent();
    EXPECT_EQ(ready.value_or(Json()), (Json{{"type", "ready"}}));
    return helper;
  }

  std::string sh(const std::string& script) { return server->shell(script); }

  Geometry geometry(std::uint32_t window) {
    std::istringstream values(
        sh("xwininfo -id " + std::to_string(window) +
           " | awk '/Absolute upper-left X|Absolute upper-left Y|Width:|Height:/{print $NF}'"));
    Geometry g;
    values >> g.x >> g.y >> g.width >> g.height;
    return g;
  }

  std::string engageLine(const std::string& id, const Geometry& g, const std::string& label = "") {
    return "engage " + id + " " + std::to_string(g.x) + " " + std::to_string(g.y) + " " +
           std::to_string(g.width) + " " + std::to_string(g.height) +
           (label.empty() ? "" : " " + label) + "\n";
  }

  // The helper's visible panels.
  std::vector<std::uint32_t> panels() {
    std::vector<std::uint32_t> ids;
    std::istringstream lines(
        sh("xdotool search --onlyvisible --name '^mirelt-glimpse panel$' || true"));
    for (std::uint32_t id; lines >> id;)
      ids.push_back(id);
    return ids;
  }

  // The children of the root window, bottom to top (xwininfo lists the top one first).
  std::vector<std::uint32_t> stacking() {
    std::vector<std::uint32_t> ids;
    std::istringstream lines(sh("xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'"));
    for (std::string id; lines >> id;)
      ids.insert(ids.begin(), static_cast<std::uint32_t>(std::stoul(id, nullptr, 16)));
    return ids;
  }

  // The window manager's frame around `window`: its ancestor that is a child of the root.
  std::uint32_t frameOf(std::uint32_t window) {
    return static_cast<std::uint32_t>(std::stoul(
        sh("root=$(xwininfo -root | awk '/Window id:/{print $4}'); w=" + std::to_string(window) +
           "; while p=$(xwininfo -tree -id $w | awk '/Parent window id:/{print $4}'); "
           "[ $((p)) -ne $((root)) ]; do w=$p; done; echo $((w))")));
  }

  // True when every panel is above both xterms' frames.
  bool panelsAboveTheTerminals(const std::vector<std::uint32_t>& shown) {
    const std::vector<std::uint32_t> order = stacking();
    auto position = [&](std::uint32_t id) { return std::find(order.begin(), order.end(), id); };
    const auto highestTerminal =
        std::max(position(frameOf(blueWindow)), position(frameOf(clicksWindow)));
    return std::all_of(shown.begin(), shown.end(), [&](std::uint32_t panel) {
      return position(panel) != order.end() && position(panel) > highestTerminal;
    });
  }

  void expectShield(ChildProcess& helper, const std::string& id, const std::string& state,
                    const std::string& reason = "") {
    auto event = helper.readEvent();
    ASSERT_TRUE(event.has_value()) << "no shield event for " << id;
    EXPECT_EQ(event->value("type", ""), "shield") << event->dump();
    EXPECT_EQ(event->value("id", ""), id) << event->dump();
    EXPECT_EQ(event->value("state", ""), state) << event->dump();
    EXPECT_EQ(event->value("reason", ""), reason) << event->dump();
  }

  // The colour at (x, y) of an image, as r, g, b bytes.
  std::vector<int> pixel(const std::string& image, int x, int y) {
    std::istringstream values(sh("convert '" + image + "' -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) +
                                 " -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] "
                                 "%[fx:int(255*b+.5)]' info:"));
    std::vector<int> rgb(3);
    values >> rgb[0] >> rgb[1] >> rgb[2];
    return rgb;
  }

  // The badge of the shield over `window` on a desktop of `scale` pixels per point, over the
  // wash `washed`: a black capsule at 75 % 10 points below the top edge, white label text 4
  // points further down, and the wash above it.
  void expectBadge(const std::string& screenshot, const Geometry& window,
                   const std::vector<double>& washed, int scale);

  TemporaryDirectory output;
};

// `over` blended with `alpha` over `under`, per channel.
std::vector<int> blend(const std::vector<double>& over, double alpha,
                       const std::vector<double>& under) {
  std::vector<int> result;
  for (std::size_t i = 0; i < 3; ++i)
    result.push_back(static_cast<int>(over[i] * alpha + under[i] * (1 - alpha) + 0.5));
  return result;
}

// Colours on screen match within 3 per channel (rounding in the blend).
testing::AssertionResult near(const std::vector<int>& actual, const std::vector<int>& expected) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(actual[i] - expected[i]) > 3) {
      return testing::AssertionFailure()
             << "colour " << actual[0] << "," << actual[1] << "," << actual[2] << " instead of "
             << expected[0] << "," << expected[1] << "," << expected[2];
    }
  }
  return testing::AssertionSuccess();
}

// The accent drawn without a session bus (as startHelper runs the helper).
std::vector<double> defaultAccent() {
  return {0, 122, 255};
}

// The default accent's wash over the blue terminal.
std::vector<int> washOverBlue() {
  return blend(defaultAccent(), 0.14, {kBlue[0], kBlue[1], kBlue[2]});
}

void ShieldTest::expectBadge(const std::string& screenshot, const Geometry& window,
                             const std::vector<double>& washed, int scale) {
  const int middle = window.x + window.width / 2;
  const std::vector<int> wash(washed.begin(), washed.end());
  EXPECT_TRUE(near(pixel(screenshot, middle, window.y + 5 * scale), wash)) << "above the badge";
  EXPECT_TRUE(
      near(pixel(screenshot, middle, window.y + 12 * scale), blend({0, 0, 0}, 0.75, washed)));
  const int brightest = std::stoi(
      sh("convert '" + screenshot + "' -crop " + std::to_string(120 * scale) + "x" +
         std::to_string(16 * scale) + "+" + std::to_string(middle - 60 * scale) + "+" +
         std::to_string(window.y + 14 * scale) + " -format '%[fx:int(255*maxima.r+.5)]' info:"));
  EXPECT_GT(brightest, 200) << "no white label text in the badge";
}

TEST_F(ShieldTest, PanelsCoverTheWindowsStayAboveThemDrawTheirBadgeAndLetClicksThrough) {
  auto helper = startHelper();
  const Geometry blue = geometry(blueWindow);
  const Geometry clicks = geometry(clicksWindow);
  helper->write(engageLine("blue", blue) + engageLine("clicks", clicks, "Clicks  here"));
  expectShield(*helper, "blue", "engaged");
  expectShield(*helper, "clicks", "engaged");

  std::vector<std::uint32_t> shown = panels();
  ASSERT_EQ(shown.size(), 2u);
  std::vector<Geometry> frames{geometry(shown[0]), geometry(shown[1])};
  EXPECT_TRUE(std::find(frames.begin(), frames.end(), blue) != frames.end()) << frames[0];
  EXPECT_TRUE(std::find(frames.begin(), frames.end(), clicks) != frames.end()) << frames[1];
  EXPECT_TRUE(panelsAboveTheTerminals(shown));

  // Raising a terminal puts it above the panels for a moment; they rise again.
  for (std::uint32_t window : {blueWindow, clicksWindow}) {
    sh("xdotool windowactivate --sync " + std::to_string(window) + " windowraise " +
       std::to_string(window));
    bool above = false;
    for (int poll = 0; poll < 100 && !(above = panelsAboveTheTerminals(shown)); ++poll)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(above) << "a raised terminal stayed above the panels";
  }

  // What the shield over the blue terminal draws. The screenshot is kept beside the test binary.
  const std::string screenshot = std::filesystem::current_path() / "shield_e2e_screenshot.png";
  server->screenshot(screenshot);
  const std::vector<double> accent = defaultAccent();
  const std::vector<int> wash = washOverBlue();
  const std::vector<double> washed(wash.begin(), wash.end());
  EXPECT_TRUE(near(pixel(screenshot, blue.x + blue.width / 2, blue.y + blue.height * 3 / 4), wash));
  EXPECT_TRUE(
      near(pixel(screenshot, blue.x, blue.y + blue.height / 2), blend(accent, 0.9, washed)));
  EXPECT_TRUE(near(pixel(screenshot, blue.x + blue.width - 1, blue.y + blue.height / 2),
                   blend(accent, 0.9, washed)));
  expectBadge(screenshot, blue, washed, 1);

  // A click at the shield's centre reaches the terminal beneath (xterm writes ESC [ M).
  sh("xdotool mousemove --sync " + std::to_string(clicks.x + clicks.width / 2) + " " +
     std::to_string(clicks.y + clicks.height / 2) + " click 1");
  std::string recorded;
  for (int poll = 0; poll < 100 && recorded.find("^[[M") == std::string::npos; ++poll) {
    recorded = desktop->recordedClicks();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(recorded.find("^[[M"), std::string::npos) << "the click did not pass the shield";

  helper->write("release blue\nrelease blue\nrelease-all\n");
  expectShield(*helper, "blue", "released", "explicit");
  expectShield(*helper, "blue", "released", "already-gone");
  expectShield(*helper, "clicks", "released", "explicit");
  EXPECT_TRUE(panels().empty());
}

// A host places a shield from the window list alone: the listed bounds (and those of the window's
// snapshot) are the window's client area, and a shield engaged at them tints exactly it.
TEST_F(ShieldTest, AShieldAtAListedWindowsBoundsCoversThatWindow) {
  ChildProcess watch({helperPath(), "--watch", "--external-trigger", "--output-dir",
                      output.path() + "/shots", "--excluded-bundle-id", "app.mirelt.host"},
                     {.environment = server->environment()});
  ASSERT_EQ(watch.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  watch.write("list-windows L1\n");
  const Json listing = watch.readEvent().value_or(Json());
  Json listed;
  for (const Json& window : listing.value("windows", Json::array())) {
    if (window.value("windowId", 0u) == blueWindow)
      listed = window;
  }
  ASSERT_TRUE(listed.contains("bounds")) << listing.dump();
  const Json& bounds = listed["bounds"];
  const Geometry blue{bounds["x"].get<int>(), bounds["y"].get<int>(), bounds["width"].get<int>(),
                      bounds["height"].get<int>()};
  EXPECT_EQ(blue, geometry(blueWindow));
  EXPECT_EQ(listed.value("pid", 0), std::stoi(sh("xprop -id " + std::to_string(blueWindow) +
                                                 " _NET_WM_PID | awk '{print $NF}'")));
  watch.write("capture-window C1 " + std::to_string(blueWindow) + "\n");
  const std::optional<Json> captured = watch.readEventOfType("captured");
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ((*captured)["bounds"], bounds);
  EXPECT_EQ((*captured)["pid"], listed["pid"]);

  const std::string before = output.path() + "/before.png";
  server->screenshot(before);
  auto helper = startHelper();
  helper->write(engageLine("listed", blue));
  expectShield(*helper, "listed", "engaged");
  // The screenshot is kept beside the test binary.
  const std::string after = std::filesystem::current_path() / "shield_e2e_bounds_screenshot.png";
  const std::vector<int> wash = washOverBlue();
  const int right = blue.x + blue.width - 1, bottom = blue.y + blue.height - 1;
  const int middleX = blue.x + blue.width / 2, middleY = blue.y + blue.height / 2;
  for (int poll = 0; poll < 50; ++poll) {
    server->screenshot(after);
    if (near(pixel(after, middleX, blue.y + blue.height * 3 / 4), wash))
      break;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_TRUE(near(pixel(after, middleX, blue.y + blue.height * 3 / 4), wash));

  // Just inside each edge the tint lies over the window; two pixels outside the screen is as it
  // was.
  const std::pair<int, int> inside[] = {
      {blue.x, middleY}, {right, middleY}, {middleX, blue.y}, {middleX, bottom}};
  for (const auto& [x, y] : inside) {
    SCOPED_TRACE(testing::Message() << "inside at " << x << "," << y);
    EXPECT_NE(pixel(after, x, y), pixel(before, x, y));
  }
  const std::pair<int, int> outside[] = {
      {blue.x - 2, middleY}, {right + 2, middleY}, {middleX, blue.y - 2}, {middleX, bottom + 2}};
  for (const auto& [x, y] : outside) {
    SCOPED_TRACE(testing::Message() << "outside at " << x << "," << y);
    EXPECT_EQ(pixel(after, x, y), pixel(before, x, y));
  }
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

// On a desktop whose settings publish a scale of 2, the host engages a shield at the window's
// bounds in points: the panel covers the window's pixels and draws its content at twice the size.
TEST_F(ShieldTest, OnADesktopScaledTwiceAShieldAtTheBoundsInPointsCoversTheWindowsPixels) {
  SelectionOwnerClient manager(*server, "_XSETTINGS_S0");
  manager.publish("Gdk/WindowScalingFactor", 2);
  auto helper = startHelper();
  const Geometry blue = geometry(blueWindow);
  std::ostringstream engage;
  engage << "engage scaled " << blue.x / 2.0 << " " << blue.y / 2.0 << " " << blue.width / 2.0
         << " " << blue.height / 2.0 << "\n";
  helper->write(engage.str());
  expectShield(*helper, "scaled", "engaged");
  const std::vector<std::uint32_t> shown = panels();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(geometry(shown[0]), blue);

  // The screenshot is kept beside the test binary.
  const std::string screenshot =
      std::filesystem::current_path() / "shield_e2e_scaled_screenshot.png";
  server->screenshot(screenshot);
  const std::vector<double> accent = defaultAccent();
  const std::vector<int> wash = washOverBlue();
  const std::vector<double> washed(wash.begin(), wash.end());
  EXPECT_TRUE(near(pixel(screenshot, blue.x + blue.width / 2, blue.y + blue.height * 3 / 4), wash));
  // The border is 2 points wide: 4 pixels.
  const std::vector<int> border = blend(accent, 0.9, washed);
  EXPECT_TRUE(near(pixel(screenshot, blue.x + 3, blue.y + blue.height / 2), border));
  EXPECT_TRUE(near(pixel(screenshot, blue.x + 4, blue.y + blue.height / 2), wash));
  expectBadge(screenshot, blue, washed, 2);
  helper->write("release-all\n");
  expectShield(*helper, "scaled", "released", "explicit");
}

// The desktop's accent colour comes from the settings portal on the session bus: here a mock
// portal on a private bus that answers a red-orange accent.
TEST_F(ShieldTest, TheWashTakesTheAccentColourThatThePortalPublishes) {
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const std::string address = bus.readLine().value_or("");
  ASSERT_FALSE(address.empty());
  ChildProcess portal(
      {"/usr/bin/python3", "-m", "dbusmock", "--session", "org.freedesktop.portal.Desktop",
       "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"},
      ChildProcess::Options{.environment = {{"DBUS_SESSION_BUS_ADDRESS", address}}});
  const std::vector<std::string> addMethod{
      "gdbus",
      "call",
      "--session",
      "--dest",
      "org.freedesktop.portal.Desktop",
      "--object-path",
      "/org/freedesktop/portal/desktop",
      "--method",
      "org.freedesktop.DBus.Mock.AddMethod",
      "org.freedesktop.portal.Settings",
      "ReadOne",
      "ss",
      "v",
      "ret = dbus.Struct((0.9, 0.2, 0.1), signature='ddd', variant_level=1)"};
  std::vector<std::string> quietly{"sh", "-c", "\"$@\" >/dev/null 2>&1 && echo added", "sh"};
  quietly.insert(quietly.end(), addMethod.begin(), addMethod.end());
  bool added = false;
  for (int attempt = 0; attempt < 100 && !added; ++attempt) {
    std::this_thread::sleep_for(50ms);
    added = runCommand(quietly, {{"DBUS_SESSION_BUS_ADDRESS", address}}, true) == "added\n";
  }
  ASSERT_TRUE(added) << "the mock portal did not start";

  auto environment = server->environment();
  environment["DBUS_SESSION_BUS_ADDRESS"] = address;
  ChildProcess helper({helperPath(), "--shield"},
                      ChildProcess::Options{.environment = environment});
  ASSERT_TRUE(helper.readEvent().has_value());
  const Geometry blue = geometry(blueWindow);
  helper.write(engageLine("accent", blue));
  expectShield(helper, "accent", "engaged");
  const std::string screenshot = output.path() + "/accent.png";
  server->screenshot(screenshot);
  EXPECT_TRUE(near(pixel(screenshot, blue.x + blue.width / 2, blue.y + blue.height * 3 / 4),
                   blend({0.9 * 255, 0.2 * 255, 0.1 * 255}, 0.14, {kBlue[0], kBlue[1], kBlue[2]})));
  helper.write("release-all\n");
  expectShield(helper, "accent", "released", "explicit");
}

TEST_F(ShieldTest, TheDesktopReleasesEveryShieldAndQuitEndsTheHelper) {
  auto helper = startHelper();
  const Geometry blue = geometry(blueWindow);

  helper->write(engageLine("d1", blue) + engageLine("d2", blue));
  expectShield(*helper, "d1", "engaged");
  expectShield(*helper, "d2", "engaged");
  sh("xdotool set_desktop 1");
  expectShield(*helper, "d1", "released", "space-changed");
  expectShield(*helper, "d2", "released", "space-changed");
  helper->write(engageLine("d3", blue));
  expectShield(*helper, "d3", "engaged");
  sh("xdotool set_desktop 0");
  expectShield(*helper, "d3", "released", "space-changed");

  helper->write(engageLine("r1", blue));
  expectShield(*helper, "r1", "engaged");
  // A new mode on the output is a change of the display configuration.
  sh("xrandr --newmode glimpse-e2e 0 1280 0 0 0 800 0 0 0 && xrandr --addmode \"$(xrandr | awk "
     "'/ connected/ {print $1; exit}')\" glimpse-e2e");
  expectShield(*helper, "r1", "released", "display-changed");

  helper->write(engageLine("e1", blue));
  expectShield(*helper, "e1", "engaged");
  sh("xdotool key Return");
  sh("xdotool key Escape");
  expectShield(*helper, "e1", "released", "operator-escape");

  helper->write(engageLine("q1", blue) + engageLine("q2", blue) + "quit\n");
  expectShield(*helper, "q1", "engaged");
  expectShield(*helper, "q2", "engaged");
  expectShield(*helper, "q1", "released", "quit");
  expectShield(*helper, "q2", "released", "quit");
  auto status = helper->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST_F(ShieldTest, ClosingStandardInputReleasesEveryShieldAndTheHelperKeepsRunning) {
  auto helper = startHelper();
  const Geometry blue = geometry(blueWindow);
  helper->write(engageLine("h1", blue) + engageLine("h2", blue, "Two"));
  expectShield(*helper, "h1", "engaged");
  expectShield(*helper, "h2", "engaged");
  helper->closeStdin();
  expectShield(*helper, "h1", "released", "host-disconnected");
  expectShield(*helper, "h2", "released", "host-disconnected");
  EXPECT_FALSE(helper->waitForExit(1s).has_value()) << "the helper ended with its input";
  EXPECT_TRUE(panels().empty());
}

TEST_F(ShieldTest, BurstOfMixedCommandsLosesNoReplyAndKeepsTheOrder) {
  auto helper = startHelper();
  constexpr int kLines = 10000;
  std::string burst;
  // What each line is answered with, in the order of the lines; errors may come earlier than the
  // shield events of earlier lines, so the two kinds are checked as separate sequences.
  std::vector<std::string> shieldReplies, errorReplies;
  for (int i = 0; i < kLines; ++i) {
    const std::string id = "b" + std::to_string(i);
    switch (i % 5) {
      case 0:
        burst += "engage " + id + " " + std::to_string(i % 700) + " 10 40 30 Burst " + id + "\n";
        shieldReplies.push_back(id + " engaged");
        break;
      case 1:
        burst += "release b" + std::to_string(i - 1) + "\n";
        shieldReplies.push_back("b" + std::to_string(i - 1) + " released explicit");
        break;
      case 2:
        burst += "engage " + id + " 1 2 0 4\n";
        errorReplies.push_back("engage requires finite positive geometry. " + id);
        break;
      case 3:
        burst += "release " + id + "\n";
        shieldReplies.push_back(id + " released already-gone");
        break;
      default:
        burst += (i % 2 ? "engage\n" : "release-all now\n");
        errorReplies.push_back(i % 2 ? "engage requires an id and a frame. "
                                     : "Unknown shield helper request. ");
    }
  }
  // Written while the replies are read: neither side's pipe may fill up and block the other.
  std::thread writer([&] { helper->write(burst); });
  std::vector<std::string> shields, errors;
  for (int received = 0; received < kLines; ++received) {
    auto event = helper->readEvent(20s);
    if (!event) {
      ADD_FAILURE() << "no reply after " << received << " replies";
      helper->signal(SIGKILL);  // ends the writer's wait
      break;
    }
    if (event->value("type", "") == "shield") {
      shields.push_back(event->value("id", "") + " " + event->value("state", "") +
                        (event->contains("reason") ? " " + event->value("reason", "") : ""));
    } else {
      errors.push_back(event->value("message", "") + " " + event->value("id", ""));
    }
  }
  writer.join();
  EXPECT_EQ(shields, shieldReplies);
  EXPECT_EQ(errors, errorReplies);
  helper->write("release after\n");
  expectShield(*helper, "after", "released", "already-gone");
}

// A frame far beyond the screen costs the X server no more than the screen: a panel's window,
// and the copy of what lies beneath it, are the part of the frame that the monitors show, and a
// frame on no monitor has no window on screen at all.
TEST_F(ShieldTest, PanelsAreCutToTheScreenSoHugeFramesCostTheServerNoMemory) {
  auto helper = startHelper();
  std::istringstream rootSize(sh("xwininfo -root | awk '/Width:|Height:/{print $NF}'"));
  Geometry screen;
  rootSize >> screen.width >> screen.height;
  const pid_t xServer = server->serverProcessId();
  const long before = processMemoryKiB(xServer, "VmRSS");

  helper->write("engage huge0 0 0 1e9 1e9\n");
  expectShield(*helper, "huge0", "engaged");
  std::vector<std::uint32_t> shown = panels();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(geometry(shown[0]), screen);
  std::string lines;
  for (int i = 1; i < 8; ++i)
    lines += "engage huge" + std::to_string(i) + " -5e8 -5e8 1e9 1e9\n";
  helper->write(lines);
  for (int i = 1; i < 8; ++i)
    expectShield(*helper, "huge" + std::to_string(i), "engaged");
  shown = panels();
  ASSERT_EQ(shown.size(), 8u);
  for (std::uint32_t panel : shown)
    EXPECT_EQ(geometry(panel), screen);
  // Eight copies of a 1600 × 1000 screen are 51 MB; of a 32767-pixel square, 34 GB.
  const long grown = processMemoryKiB(xServer, "VmRSS") - before;
  EXPECT_LT(grown, 100 * 1024) << "the X server grew by " << grown << " KiB";
  helper->write("release-all\n");
  for (int i = 0; i < 8; ++i)
    expectShield(*helper, "huge" + std::to_string(i), "released", "explicit");

  // Off screen, then partly on screen: the window appears with the part that shows.
  helper->write("engage away 100000 100000 50 50\nengage edge -100 -100 300 200\n");
  expectShield(*helper, "away", "engaged");
  expectShield(*helper, "edge", "engaged");
  shown = panels();
  ASSERT_EQ(shown.size(), 1u) << "a panel on no monitor was mapped";
  EXPECT_EQ(geometry(shown[0]), (Geometry{0, 0, 200, 100}));
  helper->write("release-all\n");
  expectShield(*helper, "away", "released", "explicit");
  expectShield(*helper, "edge", "released", "explicit");
}

// Without a window manager a raised window goes straight to the top of the stack, above the
// panels; they rise above it again. (Openbox restacks its frames below them in the first place.)
TEST(ShieldWithoutWindowManagerTest, PanelsRiseAboveARaisedWindow) {
  XServer bare(false);
  bare.startClient({"xterm", "-geometry", "40x10+50+50", "-T", kBlueTitle});
  const std::uint32_t terminal = bare.waitForWindow(kBlueTitle);
  ASSERT_NE(terminal, 0u);
  auto sh = [&](const std::string& script) {
    return runCommand({"sh", "-c", script}, bare.environment());
  };
  ChildProcess helper({helperPath(), "--shield"},
                      ChildProcess::Options{.environment = bare.environment()});
  ASSERT_TRUE(helper.readEvent().has_value());
  helper.write("engage t1 50 50 200 100\n");
  ASSERT_TRUE(helper.readEvent().has_value());
  const std::string panel = sh("xdotool search --onlyvisible --name '^mirelt-glimpse panel$'");
  ASSERT_FALSE(panel.empty());
  auto topWindow = [&] {
    return std::stoul(sh("xwininfo -root -children | awk '$1 ~ /^0x/ {print $1; exit}'"), nullptr,
                      16);
  };
  EXPECT_EQ(topWindow(), std::stoul(panel));
  sh("xdotool windowraise " + std::to_string(terminal));
  bool above = false;
  for (int poll = 0; poll < 100 && !(above = topWindow() == std::stoul(panel)); ++poll)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(above) << "the raised terminal stayed above the panel";
}

// With no display server to show them, shields are refused, never reported as covering a window.
TEST(ShieldWithoutDisplayTest, EveryShieldIsRefusedAsPanelsAreUnavailable) {
  TemporaryDirectory nowhere;
  ChildProcess helper({helperPath(), "--shield"},
                      ChildProcess::Options{.environment = {{"DISPLAY", ":9999"},
                                                            {"WAYLAND_DISPLAY", "wayland-none"},
                                                            {"XDG_RUNTIME_DIR", nowhere.path()}}});
  EXPECT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper.write("engage s1 100 100 300 200\n");
  const Json shield = helper.readEvent().value_or(Json());
  EXPECT_EQ(shield.value("state", ""), "refused") << shield.dump();
  EXPECT_EQ(shield.value("reason", ""), "panels-unavailable") << shield.dump();
  helper.write("quit\n");
  const std::optional<ExitStatus> status = helper.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace e2e
