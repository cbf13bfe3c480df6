// Watch mode against a real X server with a window manager and real clients: the host's commands,
// the snapshots' files and pixels, the Option chord typed through XTEST, the flash panel on
// screen and its click-through, and a burst of mixed commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
// The key code of the right Alt key in Xvfb's default keymap.
constexpr int kRightAltKeycode = 108;

class WatchTest : public TerminalDesktopTest {
 protected:
  std::unique_ptr<ChildProcess> startHelper(bool externalTrigger) {
    std::vector<std::string> argv{helperPath(),           "--watch",
                                  "--output-dir",         output.path() + "/shots",
                                  "--excluded-bundle-id", "app.mirelt.host"};
    if (externalTrigger)
      argv.push_back("--external-trigger");
    auto helper = std::make_unique<ChildProcess>(
        argv, ChildProcess::Options{.environment = server->environment()});
    auto ready = helper->readEvent();
    EXPECT_TRUE(ready.has_value());
    EXPECT_EQ(ready.value_or(Json()), (Json{{"type", "ready"}}));
    return helper;
  }

  std::string sh(const std::string& script) { return server->shell(script); }

  void activate(std::uint32_t window) {
    sh("xdotool windowactivate --sync " + std::to_string(window));
  }

  // Expects `triggered` then `captured` for `id` (a fresh one when empty) and returns `captured`.
  Json expectSnapshot(ChildProcess& helper, const std::string& id = "") {
    auto triggered = helper.readEvent();
    EXPECT_TRUE(triggered.has_value());
    if (!triggered)
      return Json();
    EXPECT_EQ(triggered->value("type", ""), "triggered") << triggered->dump();
    if (!id.empty()) {
      EXPECT_EQ(triggered->value("id", ""), id);
    }
    auto captured = helper.readEvent();
    EXPECT_TRUE(captured.has_value());
    if (!captured)
      return Json();
    EXPECT_EQ(captured->value("type", ""), "captured") << captured->dump();
    EXPECT_EQ(captured->value("id", ""), triggered->value("id", "?"));
    EXPECT_FALSE(captured->contains("requestId"));
    return *captured;
  }

  void expectQuiet(ChildProcess& helper, const std::string& why) {
    auto line = helper.readLine(1s);
    EXPECT_FALSE(line.has_value()) << why << ": " << line.value_or("");
  }

  void expectBlueSnapshotFile(const Json& captured) {
    const std::string path = captured.value("path", "");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(path).filename().string(), captured.value("name", ""));
    EXPECT_EQ(sh("identify -format '%wx%h' '" + path + "'"),
              sh("xdotool getwindowgeometry " + std::to_string(blueWindow) +
                 " | sed -n 's/.*Geometry: //p'"));
    EXPECT_EQ(meanColour(path), std::to_string(kBlue[0]) + "," + std::to_string(kBlue[1]) + "," +
                                    std::to_string(kBlue[2]));
  }

  TemporaryDirectory output;
};

TEST_F(WatchTest, AnswersTheHostsCommandsWithPrivateSnapshotsOfTheWindowsPixels) {
  auto helper = startHelper(true);
  struct stat status {};
  ASSERT_EQ(::stat((output.path() + "/shots").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  helper->write("list-windows L1\n");
  auto listing = helper->readEvent();
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->value("type", ""), "windows");
  EXPECT_EQ(listing->value("requestId", ""), "L1");
  bool listed = false;
  for (const Json& window : listing->value("windows", Json::array())) {
    if (window.value("windowId", 0u) != blueWindow)
      continue;
    listed = true;
    EXPECT_EQ(window["windowTitle"], kBlueTitle);
    EXPECT_EQ(window["appName"], "XTerm");
    EXPECT_EQ(window["bundleIdentifier"], "XTerm");
  }
  EXPECT_TRUE(listed) << listing->dump();

  helper->write("capture-window C1 " + std::to_string(blueWindow) + "\n");
  Json captured = expectSnapshot(*helper, "C1");
  EXPECT_EQ(captured.value("name", ""), "glimpse-C1.png");
  EXPECT_EQ(captured.value("sourceWindowTitle", ""), kBlueTitle);
  expectBlueSnapshotFile(captured);

  // The frontmost application's window is the active one.
  activate(blueWindow);
  helper->write("trigger\n");
  captured = expectSnapshot(*helper);
  EXPECT_EQ(captured.value("sourceWindowTitle", ""), kBlueTitle);
  expectBlueSnapshotFile(captured);

  helper->write("capture-window C2 4294967295\n");
  auto triggered = helper->readEvent();
  auto failed = helper->readEvent();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(triggered.value_or(Json()).value("type", ""), "triggered");
  EXPECT_EQ(failed->value("type", ""), "error");
  EXPECT_EQ(failed->value("id", ""), "C2");
}

// On a desktop whose settings publish a scale of 2, the window's bounds are in points and its
// backing scale is 2: its snapshot still holds every pixel of the window, no more.
TEST_F(WatchTest, OnADesktopScaledTwiceASnapshotHoldsEveryPixelOfTheWindow) {
  SelectionOwnerClient manager(*server, "_XSETTINGS_S0");
  manager.publish("Gdk/WindowScalingFactor", 2);
  auto helper = startHelper(true);
  helper->write("capture-window S1 " + std::to_string(blueWindow) + "\n");
  expectBlueSnapshotFile(expectSnapshot(*helper, "S1"));
}

TEST_F(WatchTest, BothAltKeysTakeExactlyOneSnapshotPerChord) {
  auto helper = startHelper(false);
  activate(blueWindow);

  // The right Alt key goes by its key code: xdotool adds the left Alt key to the keysym Alt_R.
  const std::string rightAlt = std::to_string(kRightAltKeycode);
  sh("xdotool keydown Alt_L keydown " + rightAlt);
  expectBlueSnapshotFile(expectSnapshot(*helper));
  expectQuiet(*helper, "holding both keys fires once");

  // Releasing one key re-arms the chord.
  sh("xdotool keyup " + rightAlt + " && xdotool keydown " + rightAlt);
  expectSnapshot(*helper);
  sh("xdotool keyup " + rightAlt + " keyup Alt_L");

  // One Option key alone, twice, is no chord; ISO_Level3_Shift is the right Option key too.
  sh("xdotool key " + rightAlt + " key " + rightAlt + " key Alt_L key Alt_L");
  expectQuiet(*helper, "no chord");
  sh("xdotool keydown Alt_L keydown ISO_Level3_Shift keyup ISO_Level3_Shift keyup Alt_L");
  expectSnapshot(*helper);
  expectQuiet(*helper, "no chord");

  // Closing standard input leaves the chord working.
  helper->closeStdin();
  sh("xdotool keydown " + rightAlt + " keydown Alt_L keyup Alt_L keyup " + rightAlt);
  expectSnapshot(*helper);
}

// Waits for the flash panel, then takes three screenshots in a row, `screenshot`.1 to .3 (when
// `screenshot` is given: the fade changes the alpha all the time), or clicks
// through it at (x, y) and prints "through" when the panel was still on screen after the click
// (one xdotool process, so that the X server sees search, click and search again in that order).
std::vector<std::string> flashWatcher(const std::string& screenshot, int x = 0, int y = 0) {
  const std::string panel = "search --onlyvisible --name '^mirelt-glimpse panel$'";
  const std::string step = !screenshot.empty()
                               ? "xdotool " + panel + " >/dev/null 2>&1 && { for n in 1 2 3; do " +
                                     "xwd -root -silent > '" + screenshot + "'.$n; done; exit 0; }"
                               : "xdotool " + panel + " mousemove --screen 0 " + std::to_string(x) +
                                     " " + std::to_string(y) + " click 1 " + panel +
                                     " >/dev/null 2>&1 && { echo through; exit 0; }";
  // Gives up after 5 seconds, however slow each xdotool is.
  return {"timeout", "5", "sh", "-c", "while true; do " + step + "; done"};
}

TEST_F(WatchTest, FlashPanelShowsOverTheWindowAndLetsClicksThrough) {
  auto helper = startHelper(true);
  const std::string screenshot = output.path() + "/flash.xwd";
  // The xterm's client area starts at (102, 140) under openbox; its middle is well inside.
  for (int attempt = 0; attempt < 5 && !std::filesystem::exists(screenshot + ".1"); ++attempt) {
    ChildProcess watcher(flashWatcher(screenshot),
                         ChildProcess::Options{.environment = server->environment()});
    const std::string id = "F" + std::to_string(attempt);
    helper->write("capture-window " + id + " " + std::to_string(blueWindow) + "\n");
    expectSnapshot(*helper, id);
    ASSERT_TRUE(watcher.waitForExit(10s).has_value());
  }
  ASSERT_TRUE(std::filesystem::exists(screenshot + ".1")) << "no flash panel appeared";
  // Under the panel the window is lighter than its own blue: white blended over it. (A
  // screenshot that xwd could not finish is skipped.)
  const std::string redText = sh("for n in 1 2 3; do convert xwd:'" + screenshot +
                                 "'.$n -crop 1x1+280+270 -format '%[fx:int(255*r+.5)] ' info: "
                                 "2>/dev/null; done; true");
  std::istringstream reds(redText);
  int brightest = 0;
  for (int red; reds >> red;)
    brightest = std::max(brightest, red);
  EXPECT_GT(brightest, kBlue[0] + 10) << "red channel under the flash: " << redText;

  // A click through the flash over the recording xterm reaches it (xterm writes ESC [ M).
  for (int attempt = 0; attempt < 10; ++attempt) {
    ChildProcess clicker(flashWatcher("", 900, 500),
                         ChildProcess::Options{.environment = server->environment()});
    helper->write("capture-window X" + std::to_string(attempt) + " " +
                  std::to_string(clicksWindow) + "\n");
    expectSnapshot(*helper);
    ASSERT_TRUE(clicker.waitForExit(10s).has_value());
    if (clicker.readLine(1s).value_or("") != "through")
      continue;  // the flash ended too early
    std::string clicks;
    for (int poll = 0; poll < 100 && clicks.find("^[[M") == std::string::npos; ++poll) {
      clicks = desktop->recordedClicks();
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(clicks.find("^[[M"), std::string::npos)
        << "the click did not reach the window beneath the flash";
    return;
  }
  ADD_FAILURE() << "never clicked while the flash was on screen";
}

TEST_F(WatchTest, BurstOfMixedCommandsIsAnsweredInOrder) {
  auto helper = startHelper(true);
  std::string burst;
  constexpr int kLines = 4000;
  for (int i = 0; i < kLines; ++i) {
    switch (i % 4) {
      case 0:
        burst += "list-windows b" + std::to_string(i) + "\n";
        break;
      case 1:
        burst += "bogus" + std::to_string(i) + "\n";
        break;
      case 2:
        burst += "capture-window m" + std::to_string(i) + " 12a\n";
        break;
      default:
        burst += "trigger now\n";
    }
  }
  helper->write(burst);
  int nextListing = 0, nextNumericError = 2, unknown = 0;
  for (int received = 0; received < kLines; ++received) {
    auto event = helper->readEvent();
    ASSERT_TRUE(event.has_value()) << "after " << received << " events";
    if (event->value("type", "") == "windows") {
      EXPECT_EQ(event->value("requestId", ""), "b" + std::to_string(nextListing));
      nextListing += 4;
    } else if (event->contains("id")) {
      EXPECT_EQ(event->value("message", ""), "capture-window requires a numeric window id.");
      EXPECT_EQ(event->value("id", ""), "m" + std::to_string(nextNumericError));
      nextNumericError += 4;
    } else {
      EXPECT_EQ(event->value("message", ""), "Unknown Glimpse helper request.");
      ++unknown;
    }
  }
  EXPECT_EQ(nextListing, kLines);
  EXPECT_EQ(unknown, kLines / 2);
  helper->write("list-windows after\n");
  auto after = helper->readEvent();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->value("requestId", ""), "after");
}

// Without a display the host learns that no window can be listed, not that there are none: with
// no DISPLAY at all, and with one that names no server.
TEST(WatchWithoutADisplayTest, ListingAndCaptureSayNoDisplayCanBeReached) {
  const Json noDisplay{{"code", "window_list_unavailable"},
                       {"message", "No display can be reached to list its windows."}};
  TemporaryDirectory output;
  for (const ChildProcess::Options& options :
       {ChildProcess::Options{.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"}},
        ChildProcess::Options{.environment = {{"DISPLAY", ":65000"}},
        .unsetEnvironment = {"WAYLAND_DISPLAY"}}}) {
    ChildProcess helper({helperPath(), "--watch", "--external-trigger", "--output-dir",
                         output.path() + "/shots", "--excluded-bundle-id", "app.mirelt.host"},
                        options);
    ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    helper.write("list-windows L1\ncapture-window C1 4194316\n");
    const Json listing = helper.readEvent().value_or(Json());
    EXPECT_EQ(listing.value("type", ""), "error") << listing.dump();
    EXPECT_EQ(listing.value("requestId", ""), "L1");
    EXPECT_EQ(listing.value("code", ""), noDisplay["code"]);
    EXPECT_EQ(listing.value("message", ""), noDisplay["message"]);
    const std::optional<Json> capture = helper.readEventOfType("error");
    ASSERT_TRUE(capture.has_value());
    EXPECT_EQ(capture->value("id", ""), "C1");
    EXPECT_EQ(capture->value("message", ""), noDisplay["message"]);
  }
}

}  // namespace
}  // namespace e2e
