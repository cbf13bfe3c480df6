// The helper in a GNOME session: a private headless gnome-shell with the helper's extension,
// which lists the shell's windows and answers nobody but the helper.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "harness.h"
#include "harness_gnome.h"

namespace e2e {
namespace {

constexpr char kBackTitle[] = "glimpse-gnome-magenta";
constexpr char kFrontTitle[] = "glimpse-gnome-green";

class GnomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      shell = new GnomeShellSession();
    } catch (const std::exception& error) {
      skipReason = new std::string(error.what());
      return;
    }
    // The back window prints a dot ten times a second on its first line.
    back = &shell->startClient({"foot", "--title", kBackTitle, "--app-id", "glimpse.magenta", "-o",
                                "colors.background=ff00ff", "sh", "-c",
                                "while sleep 0.1; do printf .; done"});
    // The front window is mapped once the back one is, so that it covers it.
    auto helper = startHelper(watchArguments());
    helper->readEvent();
    eventually([&] {
      helper->write("list-windows L\n");
      return entry(helper->readEvent().value_or(Json()), kBackTitle).is_object();
    });
    // The front window, which has the focus, records the keys it gets.
    front = &shell->startClient({"foot", "--title", kFrontTitle, "--app-id", "glimpse.green", "-o",
                                 "colors.background=00ff00", "sh", "-c",
                                 "stty raw -echo; exec cat >\"$0\"", keysPath()});
  }
  static void TearDownTestSuite() {
    delete shell;
    shell = nullptr;
  }
  void SetUp() override {
    if (!shell)
      GTEST_SKIP() << "no headless GNOME Shell: " << *skipReason;
  }

  static std::string keysPath() { return shell->directory() + "/keys"; }
  // How many Escapes the front window got.
  static long escapesReceived() {
    std::ifstream keys(keysPath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(keys)), {});
    return std::count(bytes.begin(), bytes.end(), '\x1b');
  }
  static std::vector<std::string> watchArguments() {
    return {"--watch",
            "--external-trigger",
            "--output-dir",
            shell->directory() + "/shots",
            "--excluded-bundle-id",
            "app.mirelt.host"};
  }
  static std::unique_ptr<ChildProcess> startHelper(
      const std::vector<std::string>& arguments,
      const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> all = shell->environment();
    all.insert(environment.begin(), environment.end());
    return std::make_unique<ChildProcess>(argv, ChildProcess::Options{.environment = all});
  }

  // The listing once both windows are in it, from a watching helper.
  Json listingWithBothWindows(ChildProcess& helper) {
    Json listing;
    eventually(
        [&] {
          helper.write("list-windows L\n");
          listing = helper.readEvent().value_or(Json());
          return entry(listing, kBackTitle).is_object() && entry(listing, kFrontTitle).is_object();
        },
        10s);
    return listing;
  }
  static Json entry(const Json& listing, const std::string& title) {
    const Json windows = listing.value("windows", Json::array());
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const Json& window) {
      return window.value("windowTitle", "") == title;
    });
    return found == windows.end() ? Json() : *found;
  }

  // The frame records that the helper streams of `window` in two seconds, the last one written to
  // `last`. The host's end of the frame socket counts the length-prefixed records.
  static int framesInTwoSeconds(const Json& window, const std::string& last) {
    const std::string socket = shell->directory() + "/frames";
    const std::string host = R"(
import os, socket, struct, sys, time
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(1)
print('listening', flush=True)
connection, _ = listener.accept()
records, frame, deadline = 0, b'', time.monotonic() + 2
def exactly(n):
    data = b''
    while len(data) < n:
        connection.settimeout(max(deadline - time.monotonic(), 0.001))
        chunk = connection.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data
try:
    while True:
        frame = exactly(struct.unpack('<I', exactly(4))[0])
        records += 1
except (socket.timeout, EOFError):
    pass
open(sys.argv[2], 'wb').write(frame)
os.unlink(sys.argv[1])
print(records, flush=True)
)";
    ChildProcess reader({"/usr/bin/python3", "-c", host, socket, last},
                        ChildProcess::Options{.pipeStdin = false});
    EXPECT_EQ(reader.readLine().value_or(""), "listening");
    auto helper = startHelper({"--computer-frames", "--window-id",
                               std::to_string(window["windowId"].get<int>()), "--out", socket});
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    const int records = std::stoi(reader.readLine(10s).value_or("0"));
    helper->signal(SIGTERM);
    helper->waitForExit();
    return records;
  }

  static GnomeShellSession* shell;
  static std::string* skipReason;
  static ChildProcess* back;
  static ChildProcess* front;
};

GnomeShellSession* GnomeTest::shell = nullptr;
std::string* GnomeTest::skipReason = nullptr;
ChildProcess* GnomeTest::back = nullptr;
ChildProcess* GnomeTest::front = nullptr;

TEST_F(GnomeTest, ListsTheShellsWindowsFrontToBackWithTheirApplications) {
  auto helper = startHelper(watchArguments());
  ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const Json listing = listingWithBothWindows(*helper);
  const Json backEntry = entry(listing, kBackTitle), frontEntry = entry(listing, kFrontTitle);
  ASSERT_TRUE(backEntry.is_object() && frontEntry.is_object()) << listing.dump();
  EXPECT_EQ(backEntry["bundleIdentifier"], "glimpse.magenta");
  EXPECT_EQ(frontEntry["bundleIdentifier"], "glimpse.green");
  EXPECT_NE(backEntry["windowId"], frontEntry["windowId"]);
  // The window mapped last is in front.
  const Json& windows = listing["windows"];
  const auto position = [&](const Json& window) {
    return std::find(windows.begin(), windows.end(), window) - windows.begin();
  };
  EXPECT_LT(position(frontEntry), position(backEntry)) << listing.dump();

  // Another helper process names the same windows by the same numbers.
  auto second = startHelper(watchArguments());
  ASSERT_EQ(second->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  EXPECT_EQ(entry(listingWithBothWindows(*second), kBackTitle)["windowId"], backEntry["windowId"]);
}

// The covered window's capture shows its own colour where the front window lies over it.
TEST_F(GnomeTest, ASnapshotOfACoveredWindowShowsItsOwnPixels) {
  auto helper = startHelper(watchArguments());
  ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const Json listing = listingWithBothWindows(*helper);
  const Json backEntry = entry(listing, kBackTitle);
  ASSERT_TRUE(backEntry.is_object()) << listing.dump();
  helper->write("capture-window C1 " + std::to_string(backEntry["windowId"].get<int>()) + "\n");
  const Json captured = helper->readEventOfType("captured").value_or(Json());
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  EXPECT_EQ(captured.value("sourceWindowTitle", ""), kBackTitle) << captured.dump();
  EXPECT_FALSE(captured.contains("coveringWindowsShow"));
  const std::string path = captured.value("path", "");
  // The shell centres the first window and puts the second at the top left, over its middle.
  EXPECT_EQ(runCommand({"convert", path, "-gravity", "center", "-crop", "1x1+0+0", "-format",
                        "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]\\n", "info:"}),
            "255,0,255\n");
}

// Whether the shell's screen shows `colour` at (x, y) within a few seconds.
bool screenShows(GnomeShellSession& shell, int x, int y, const std::string& colour) {
  const std::string path = shell.directory() + "/screen.png";
  return eventually(
      [&] {
        shell.screenshot(path);
        return GnomeShellSession::pixel(path, x, y) == colour;
      },
      5s);
}

// A point inside the front window (700 × 500 at the top left) and its colour.
constexpr int kFrontX = 600, kFrontY = 400;
constexpr char kGreen[] = "0,255,0";

TEST_F(GnomeTest, AShieldIsDrawnAboveTheWindowsUntilItIsReleased) {
  ASSERT_TRUE(screenShows(*shell, kFrontX, kFrontY, kGreen));
  auto helper = startHelper({"--shield"});
  helper->write("engage S1 500 300 200 200\n");
  const Json engaged = helper->readEventOfType("shield").value_or(Json());
  EXPECT_EQ(engaged.value("state", ""), "engaged") << engaged.dump();
  const std::string path = shell->directory() + "/shielded.png";
  // The shield washes the window beneath in its tint, and the rest of the window stays as it was.
  EXPECT_TRUE(eventually([&] {
    shell->screenshot(path);
    return GnomeShellSession::pixel(path, kFrontX, kFrontY) != kGreen;
  }));
  EXPECT_EQ(GnomeShellSession::pixel(path, 100, 150), kGreen);
  helper->write("release S1\n");
  EXPECT_EQ(helper->readEventOfType("shield").value_or(Json()).value("state", ""), "released");
  EXPECT_TRUE(screenShows(*shell, kFrontX, kFrontY, kGreen));
}

// The flash lightens the captured window for a moment, above it on the screen.
TEST_F(GnomeTest, TheFlashIsDrawnOverTheCapturedWindow) {
  auto helper = startHelper(watchArguments());
  ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const Json frontEntry = entry(listingWithBothWindows(*helper), kFrontTitle);
  ASSERT_TRUE(frontEntry.is_object());
  helper->write("capture-window C1 " + std::to_string(frontEntry["windowId"].get<int>()) + "\n");
  const std::string path = shell->directory() + "/flash.png";
  bool flashed = false;
  for (int shot = 0; shot < 20 && !flashed; ++shot) {
    shell->screenshot(path);
    flashed = GnomeShellSession::pixel(path, kFrontX, kFrontY) != kGreen;
  }
  EXPECT_TRUE(flashed);
  EXPECT_EQ(helper->readEventOfType("captured").value_or(Json()).value("id", ""), "C1");
}

// Frames follow the shell's redraws: the covered window, which prints ten times a second,
// streams its own pixels; the still front window costs a frame and then none.
TEST_F(GnomeTest, FramesOfAWindowFollowItsRedrawsAndShowItsOwnPixels) {
  auto lister = startHelper(watchArguments());
  ASSERT_EQ(lister->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const Json listing = listingWithBothWindows(*lister);
  ASSERT_TRUE(entry(listing, kBackTitle).is_object());
  const std::string last = shell->directory() + "/last-frame.jpg";
  EXPECT_GE(framesInTwoSeconds(entry(listing, kBackTitle), last), 8);
  EXPECT_EQ(GnomeShellSession::pixel(last, 350, 250), "255,0,255");
  const int still = framesInTwoSeconds(entry(listing, kFrontTitle), last);
  EXPECT_GE(still, 1);
  EXPECT_LE(still, 2);
}

// While the monitor is armed Escape is the shell's shortcut, so the focused window does not get
// it; before and after, it does. RemoteDesktop's keyboard is a virtual device, so its Escape is
// some program's and never reported.
TEST_F(GnomeTest, EscapeIsGrabbedOnlyWhileTheMonitorIsArmed) {
  constexpr std::uint32_t kEscape = 0xff1b;
  auto helper = startHelper({"--escape-monitor"});
  const long before = escapesReceived();
  shell->tapKeys({{kEscape}});
  EXPECT_TRUE(eventually([&] { return escapesReceived() == before + 1; }));

  helper->write("arm\n");
  // Listening is announced before the new state.
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("armed", false), true);
  shell->tapKeys({{kEscape}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(escapesReceived(), before + 1);

  // Some program's Escape is never the person's.
  EXPECT_FALSE(helper->readEvent(300ms).has_value());
  helper->write("disarm\n");
  const Json disarmed = helper->readEvent().value_or(Json());
  EXPECT_EQ(disarmed.value("type", ""), "escape-monitor-state") << disarmed.dump();
  EXPECT_EQ(disarmed.value("armed", true), false);
  shell->tapKeys({{kEscape}});
  EXPECT_TRUE(eventually([&] { return escapesReceived() == before + 2; }));
}

// While watch mode waits for the Option chord, one Alt key pressed while the other is held
// triggers a capture, once per press and in either order; one Alt key alone triggers nothing.
TEST_F(GnomeTest, TheOptionChordTriggersOncePerPressInEitherOrder) {
  const std::string leftAlt = "key:65513:", rightAlt = "key:65514:";
  auto helper = startHelper({"--watch", "--output-dir", shell->directory() + "/chord-shots",
                             "--excluded-bundle-id", "app.mirelt.host"});
  ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  // The shell, not a client, takes these keys: no tap is lost to a new device.
  shell->remoteInput({leftAlt + "down", leftAlt + "up", rightAlt + "down", rightAlt + "up"});
  EXPECT_FALSE(helper->readEventOfType("triggered", 300ms)) << "one Alt key alone";
  for (const auto& [first, second] : {std::pair(leftAlt, rightAlt), std::pair(rightAlt, leftAlt)}) {
    shell->remoteInput({first + "down", second + "down", second + "up", first + "up"});
    EXPECT_TRUE(helper->readEventOfType("triggered", 3s)) << first << "then " << second;
    EXPECT_FALSE(helper->readEventOfType("triggered", 300ms)) << "once per press";
  }
}

// A workspace switch (Super+Page Down, then back) releases the shield: the shell tells it.
TEST_F(GnomeTest, AWorkspaceSwitchReleasesTheShield) {
  constexpr std::uint32_t kSuper = 0xffeb, kPageDown = 0xff56, kPageUp = 0xff55;
  auto helper = startHelper({"--shield"});
  helper->write("engage S1 500 300 200 200\n");
  EXPECT_EQ(helper->readEventOfType("shield").value_or(Json()).value("state", ""), "engaged");
  shell->tapKeys({{kSuper, kPageDown}, {kSuper, kPageUp}});
  const Json released = helper->readEventOfType("shield").value_or(Json());
  EXPECT_EQ(released.value("state", ""), "released") << released.dump();
  EXPECT_EQ(released.value("reason", ""), "space-changed") << released.dump();
}

// An application bundle at `bundle` whose Info.plist names `identifier`.
void makeAppBundle(const std::string& bundle, const std::string& identifier) {
  std::filesystem::create_directories(bundle + "/Contents");
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key>\n<string>"
      << identifier << "</string>\n</dict>\n</plist>\n";
}

TEST_F(GnomeTest, PermissionsAreGrantedWhileTheExtensionAnswers) {
  auto helper = startHelper({"--check-permissions"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "permissions"},
                                                        {"inputMonitoring", "granted"},
                                                        {"screenRecording", "granted"}}));
  EXPECT_EQ(helper->waitForExit().value_or(ExitStatus{}).code, 0);
}

// Where the extension does not answer (here: a session bus without the shell), the setup installs
// it for the user, allowing only this helper, enables it, and says that it waits for a new login.
TEST_F(GnomeTest, TheSetupInstallsAndEnablesTheExtensionForTheNextLogin) {
  const std::string folder = shell->directory() + "/setup";
  makeAppBundle(folder + "/Apps/Mirelt.app", "app.mirelt.gnome");
  const std::string bus = "unix:path=" + folder + "/bus";
  std::map<std::string, std::string> environment = shell->environment();
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
  environment["XDG_DATA_HOME"] = folder + "/data";
  environment["XDG_CONFIG_HOME"] = folder + "/config";
  // The services that the bus starts (dconf's) take its folders.
  ChildProcess daemon({"dbus-daemon", "--session", "--address=" + bus, "--nofork"},
                      ChildProcess::Options{
                          .environment = environment, .pipeStdin = false, .captureStdout = false});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder + "/bus"); }));
  std::vector<std::string> argv{helperPath(), "--prepare-permission-setup", "--app-path",
                                folder + "/Apps/Mirelt.app"};
  ChildProcess setup(argv, ChildProcess::Options{.environment = environment});
  EXPECT_EQ(setup.readEvent().value_or(Json()), (Json{{"type", "permissions"},
                                                      {"inputMonitoring", "denied"},
                                                      {"screenRecording", "denied"},
                                                      {"activeAfterLogin", true}}));
  EXPECT_EQ(setup.waitForExit().value_or(ExitStatus{}).code, 0);

  const std::string installed = folder + "/data/gnome-shell/extensions/mirelt-glimpse@mirelt.org";
  EXPECT_TRUE(std::filesystem::exists(installed + "/extension.js"));
  EXPECT_TRUE(std::filesystem::exists(installed + "/metadata.json"));
  std::ifstream allowed(installed + "/allowed-executables");
  const std::string callers((std::istreambuf_iterator<char>(allowed)), {});
  EXPECT_EQ(callers, std::filesystem::canonical(helperPath()).string() + "\n");
  EXPECT_EQ(runCommand({"gsettings", "get", "org.gnome.shell", "enabled-extensions"}, environment),
            "['mirelt-glimpse@mirelt.org']\n");
  EXPECT_EQ(
      runCommand({"gsettings", "get", "org.gnome.shell", "disable-user-extensions"}, environment),
      "false\n");
}

// Where the 360 × 100 permission guide goes under a 700-pixel-wide settings window: 289 points
// right of its left edge (a 238-point sidebar, centred on the 462 points right of it), its top
// edge 28 points above the window's bottom edge, and at least 8 above the screen's bottom edge.
struct GuidePlace {
  int x = 0, y = 0;
};
GuidePlace guidePlaceUnder(const Json& window) {
  const Json bounds = window.value("bounds", Json::object());
  EXPECT_EQ(bounds.value("width", 0.0), 700) << window.dump();
  const int bottom = static_cast<int>(bounds.value("y", 0.0) + bounds.value("height", 0.0));
  return {static_cast<int>(bounds.value("x", 0.0)) + 289,
          std::min(bottom - 28, GnomeShellSession::kScreenHeight - 8 - 100)};
}

// The guide's background, in the light colours.
constexpr char kPanelBackground[] = "236,236,236";

// Whether the screenshot `path` shows the guide at `place`: its background inside each of its
// edges (above, below, left and right of its tile) and not outside them.
bool showsGuideAt(const std::string& path, const GuidePlace& place) {
  constexpr int kInside[][2] = {{200, 8}, {200, 92}, {8, 65}, {352, 65}};
  constexpr int kOutside[][2] = {{200, -4}, {200, 104}, {-4, 65}, {364, 65}};
  const auto background = [&](const int(&point)[2]) {
    return GnomeShellSession::pixel(path, place.x + point[0], place.y + point[1]) ==
           kPanelBackground;
  };
  return std::ranges::all_of(kInside, background) && std::ranges::none_of(kOutside, background);
}

std::string pointerTo(int x, int y) {
  return "to:" + std::to_string(x) + ":" + std::to_string(y);
}

// The guide over a settings window (a foot window of the app "System Settings") takes
// RemoteDesktop's pointer: a press on its background and a move drag it; the pointer resting on
// its close button, 334 × 26 points into the panel, shows the button's tool tip 20 points below
// the pointer; a click there ends the guide.
TEST_F(GnomeTest, ThePermissionGuideMovesShowsToolTipsAndClosesByThePointer) {
  constexpr char kSettingsTitle[] = "Privacy & Security";
  const std::string press = "button:272:down", release = "button:272:up";
  ChildProcess settings({"foot", "--title", kSettingsTitle, "--app-id", "System Settings", "-o",
                         "colors.background=3040a0", "sh", "-c", "exec sleep 1000"},
                        ChildProcess::Options{.environment = shell->environment(),
                                              .unsetEnvironment = {"DISPLAY"},
                                              .pipeStdin = false,
                                              .captureStdout = false,
                                              .captureStderr = false});
  // The shell lists the window before it places it: the place is the one that two listings
  // agree on.
  auto lister = startHelper(watchArguments());
  Json window, bounds;
  ASSERT_TRUE(eventually([&] {
    lister->write("list-windows L\n");
    window = entry(lister->readEventOfType("windows").value_or(Json()), kSettingsTitle);
    if (window.is_object() && window["bounds"] == std::exchange(bounds, window["bounds"]))
      return true;
    std::this_thread::sleep_for(200ms);
    return false;
  }));
  const GuidePlace panel = guidePlaceUnder(window);

  const std::string app = shell->directory() + "/guide/Mirelt.app";
  makeAppBundle(app, "app.mirelt.guide");
  // Accessibility is never granted on GNOME: the guide stays until it is closed.
  auto guide = startHelper(
      {"--permission-guide", "--pane", "accessibility", "--app-path", app, "--app-name", "Mirelt"},
      {{"MIRELT_GLIMPSE_TRACE", "1"}});
  const std::string screen = shell->directory() + "/screen.png";
  ASSERT_TRUE(eventually([&] {
    shell->screenshot(screen);
    return showsGuideAt(screen, panel);
  })) << "no guide at "
      << panel.x << ", " << panel.y;

  shell->remoteInput({pointerTo(panel.x + 200, panel.y + 8), press, "sleep:100", "move:-30:-20",
                      "sleep:100", "move:-30:-20", "sleep:100", release});
  const GuidePlace moved{panel.x - 60, panel.y - 40};
  EXPECT_TRUE(eventually([&] {
    shell->screenshot(screen);
    return showsGuideAt(screen, moved);
  }));
  std::filesystem::copy_file(screen, "gnome_e2e_guide_moved.png",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(GnomeShellSession::pixel(screen, panel.x + 340, panel.y + 90), kPanelBackground)
      << "the panel left its place";

  const int x = moved.x + 334, y = moved.y + 26;
  shell->remoteInput({pointerTo(x - 5, y), "sleep:100", pointerTo(x, y)});
  // The tool tip's background above its text, where it reaches right of the panel.
  EXPECT_TRUE(screenShows(*shell, moved.x + 380, y + 20 + 2, kPanelBackground));
  std::filesystem::copy_file(screen, "gnome_e2e_guide_tool_tip.png",
                             std::filesystem::copy_options::overwrite_existing);
  shell->remoteInput({pointerTo(x, y), press, "sleep:50", release});
  EXPECT_EQ(guide->readEvent(5s).value_or(Json()),
            (Json{{"type", "permission-guide"}, {"state", "closed"}}))
      << guide->stderrText();
  EXPECT_EQ(guide->waitForExit(5s).value_or(ExitStatus{}).code, 0);
}

// The held-input release reaches the focused window, one that records its input: a modifier that
// another program's RemoteDesktop keyboard holds is let go of (the shell builds its keymap again);
// a button that another pointer holds cannot be, as the shell drops a release from any device but
// the one that pressed, so the release says so and does nothing. What the other program holds
// goes when its session does.
TEST_F(GnomeTest, TheHeldInputReleaseLetsGoOfModifiersButNotOfAnotherPointersButtons) {
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ChildProcess sink(
      {GLIMPSE_WAYLAND_PROBE, "sink", "glimpse-gnome-sink"},
      ChildProcess::Options{.environment = shell->environment(), .unsetEnvironment = {"DISPLAY"}});
  auto keyboard = shell->holdInput({"key:65505:down"});
  ASSERT_TRUE(has(sink.readLinesUntil("modifiers 1", 5s), "modifiers 1")) << "Shift is held";
  auto release = startHelper({"--release-held-input"});
  EXPECT_EQ(
      release->readEvent().value_or(Json()),
      (Json{{"type", "release-held-input"},
            {"released", true},
            {"details", {"left_mouse_up", "right_mouse_up", "other_mouse_up", "modifier_flags"}}}));
  EXPECT_TRUE(has(sink.readLinesUntil("modifiers 0"), "modifiers 0"));

  // The shell gives the pointer to the window beneath it with its next frame.
  auto pointer = shell->holdInput({pointerTo(640, 360), "sleep:100", "button:272:down"});
  ASSERT_TRUE(has(sink.readLinesUntil("button 272 1"), "button 272 1"));
  release = startHelper({"--release-held-input"});
  EXPECT_EQ(release->readEvent().value_or(Json()), (Json{{"type", "release-held-input"},
                                                         {"released", false},
                                                         {"reason", "mouse_event_create_failed"}}));
  EXPECT_FALSE(has(sink.readLinesUntil("button 272 0", 300ms), "button 272 0"));

  pointer.reset();
  keyboard.reset();
  const std::vector<std::string> gone = sink.readLinesUntil("key 42 0");
  EXPECT_TRUE(has(gone, "button 272 0"));
  EXPECT_TRUE(has(gone, "key 42 0"));
}

// Any other program of the same user (here gdbus) is refused each method, and gets nothing.
TEST_F(GnomeTest, TheExtensionRefusesEveryCallerButTheHelper) {
  for (const std::string call : {"ListWindows", "ListDisplays", "CaptureWindow 1", "WatchInput 1",
                                 "RemovePanel 1", "ReleaseModifiers", "HeldInput"}) {
    const std::string reply = runCommand(
        {"sh", "-c",
         "gdbus call --session -d org.mirelt.GlimpseShell -o /org/mirelt/GlimpseShell -m "
         "org.mirelt.GlimpseShell." +
             call + " 2>&1"},
        shell->environment(), true);
    EXPECT_NE(reply.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << call << ": " << reply;
  }
}

}  // namespace
}  // namespace e2e
