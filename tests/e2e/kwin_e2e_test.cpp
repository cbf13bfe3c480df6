// The helper on a private virtual KWin that grants it its privileged protocols: KWin's window
// list, casts of a window alone, layer-shell panels and input posted through its fake input
// device. Skipped, with the reason, where kwin_wayland cannot start.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "harness_kwin.h"

namespace e2e {
namespace {

constexpr char kFrameHost[] = GLIMPSE_FRAME_HOST;
constexpr char kKWinProbe[] = GLIMPSE_KWIN_PROBE;
constexpr char kWaylandProbe[] = GLIMPSE_WAYLAND_PROBE;

class KWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kwin = KWinServer::start(whyNot).release();
    if (!kwin)
      return;
    kwin->grant(helperPath(), true);
    kwin->grant(kKWinProbe, true);
    const std::string images = kwin->privateFolder("images");
    runCommand({"convert", "-size", "300x200", "xc:#ff0000", images + "/red.png"});
    runCommand({"convert", "-size", "300x200", "xc:#0000ff", images + "/blue.png"});
    runCommand({"chmod", "-R", "a+rX", images});
    // KWin places each new window a little below and right of the last: the blue one covers
    // most of the red one.
    kwin->startClient({"weston-image", images + "/red.png"});
    waitForWindow("Wayland Image - red.png");
    kwin->startClient({"weston-image", images + "/blue.png"});
    waitForWindow("Wayland Image - blue.png");
  }
  static void TearDownTestSuite() {
    delete kwin;
    kwin = nullptr;
  }

  void SetUp() override {
    if (!kwin)
      GTEST_SKIP() << "no virtual KWin: " << whyNot;
  }

  // The helper in KWin's session, as its user.
  static std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, kwin->clientOptions());
  }

  static std::unique_ptr<ChildProcess> startWatch() {
    return startHelper({"--watch", "--output-dir", kwin->privateFolder("shots"),
                        "--excluded-bundle-id", "app.mirelt.host", "--external-trigger"});
  }

  // The window list of a new helper process.
  static Json listWindows() {
    auto helper = startWatch();
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    helper->write("list-windows L1\n");
    const Json listing = helper->readEvent().value_or(Json());
    EXPECT_EQ(listing.value("type", ""), "windows") << listing.dump();
    return listing.value("windows", Json::array());
  }

  static Json windowTitled(const Json& windows, const std::string& title) {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const Json& window) {
      return window.value("windowTitle", "") == title;
    });
    return found == windows.end() ? Json() : *found;
  }

  static void waitForWindow(const std::string& title) {
    eventually([&] { return windowTitled(listWindows(), title).is_object(); }, 10s);
  }

  static KWinServer* kwin;
  static std::string whyNot;
};

KWinServer* KWinTest::kwin = nullptr;
std::string KWinTest::whyNot;

// Granted exactly while KWin offers the protocols: its desktop entry is the grant.
TEST_F(KWinTest, PermissionsAreGrantedExactlyWhileTheDesktopEntryGrantsTheProtocols) {
  const auto permissions = [] {
    auto helper = startHelper({"--check-permissions", "--permission", "accessibility",
                               "--permission", "screenRecording"});
    const Json event = helper->readEvent().value_or(Json());
    helper->waitForExit();
    return event;
  };
  const Json granted{
      {"type", "permissions"}, {"accessibility", "granted"}, {"screenRecording", "granted"}};
  const Json denied{
      {"type", "permissions"}, {"accessibility", "denied"}, {"screenRecording", "denied"}};
  EXPECT_EQ(permissions(), granted);
  // KWin reads the rebuilt cache once it sees it change.
  kwin->grant(helperPath(), false);
  EXPECT_TRUE(eventually([&] { return permissions() == denied; }, 10s));
  kwin->grant(helperPath(), true);
  EXPECT_TRUE(eventually([&] { return permissions() == granted; }, 10s));
}

// Without a grant, the permission setup writes the desktop entry that grants the protocols to the
// helper's own program, and KWin offers them from the next start on.
TEST_F(KWinTest, ThePermissionSetupWritesTheDesktopEntryThatGrantsTheProtocols) {
  kwin->grant(helperPath(), false);
  const std::string bundle = kwin->privateFolder("Mirelt.app");
  kwin->privateFolder("Mirelt.app/Contents");
  {
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key>\n<string>app.mirelt.e2e</string>\n</dict>\n</plist>\n";
  }
  runCommand({"chmod", "-R", "a+rX", bundle});
  const auto screenRecording = [](const std::vector<std::string>& mode) {
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--permission", "screenRecording"});
    auto helper = startHelper(arguments);
    const Json event = helper->readEvent().value_or(Json());
    helper->waitForExit();
    return event.value("screenRecording", event.dump());
  };
  EXPECT_TRUE(eventually([&] { return screenRecording({"--check-permissions"}) == "denied"; }));
  // The report is of the session as it began: KWin grants a client when it connects.
  EXPECT_EQ(screenRecording({"--prepare-permission-setup", "--app-path", bundle}), "denied");
  const std::string entry = kwin->entryOf(helperPath());
  EXPECT_NE(entry.find("\nExec=\"" + std::filesystem::canonical(helperPath()).string() + "\"\n"),
            std::string::npos)
      << entry;
  EXPECT_TRUE(
      eventually([&] { return screenRecording({"--check-permissions"}) == "granted"; }, 10s));
  kwin->grant(helperPath(), true);
}

// The numbers come from KWin's window uuids, so a second helper process names the same windows
// by the same numbers; the frontmost window comes first, its application found by its process.
TEST_F(KWinTest, ListsTheWindowsFrontmostFirstByNumbersThatHoldAcrossProcesses) {
  const Json first = listWindows();
  const Json second = listWindows();
  EXPECT_EQ(first, second);
  ASSERT_GE(first.size(), 2u) << first.dump();
  EXPECT_EQ(first[0].value("windowTitle", ""), "Wayland Image - blue.png") << first.dump();
  EXPECT_EQ(first[1].value("windowTitle", ""), "Wayland Image - red.png") << first.dump();
  EXPECT_EQ(first[1].value("bundleIdentifier", ""), "org.freedesktop.weston.wayland-image");
  EXPECT_NE(first[0]["windowId"], first[1]["windowId"]);
}

// KWin renders the window alone into its cast: the red window, mostly under the blue one, is
// captured whole, at its own size.
TEST_F(KWinTest, ASnapshotOfACoveredWindowShowsItWhole) {
  const Json red = windowTitled(listWindows(), "Wayland Image - red.png");
  ASSERT_TRUE(red.is_object());
  auto helper = startWatch();
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("capture-window C1 " + std::to_string(red["windowId"].get<std::uint32_t>()) + "\n");
  const Json captured = helper->readEventOfType("captured").value_or(Json());
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  EXPECT_EQ(captured["sourceWindowTitle"], "Wayland Image - red.png");
  EXPECT_FALSE(captured.value("coveringWindowsShow", false));
  const std::string path = captured.value("path", "");
  const std::string size = runCommand({"identify", "-format", "%w %h\\n", path});
  int width = 0, height = 0;
  std::istringstream(size) >> width >> height;
  EXPECT_GE(width, 300) << size;
  EXPECT_GE(height, 200) << size;
  // The image's middle third is the red picture, where the blue window covers it on screen.
  const std::string middle = std::to_string(width / 3) + "x" + std::to_string(height / 3) + "+" +
                             std::to_string(width / 3) + "+" + std::to_string(height / 3);
  EXPECT_EQ(meanColour(path, middle), "255,0,0");
}

// A window that redraws all the time streams at the frame rate the helper paces, and the stream
// says that covering windows do not show.
TEST_F(KWinTest, StreamsAChangingWindowThroughItsCast) {
  kwin->startClient({"weston-simple-shm"});
  Json window;
  eventually([&] { return (window = windowTitled(listWindows(), "simple-shm")).is_object(); }, 10s);
  ASSERT_TRUE(window.is_object());
  const std::string socket = kwin->privateFolder("frames") + "/socket";
  ChildProcess::Options hostOptions = kwin->clientOptions();
  hostOptions.pipeStdin = false;
  ChildProcess host({"python3", kFrameHost, socket}, hostOptions);
  ASSERT_EQ(host.readLine().value_or(""), "listening");
  auto helper =
      startHelper({"--computer-frames", "--window-id",
                   std::to_string(window["windowId"].get<std::uint32_t>()), "--out", socket});
  const Json ready = helper->readEvent().value_or(Json());
  EXPECT_EQ(ready.value("type", ""), "ready") << ready.dump() << helper->stderrText();
  EXPECT_FALSE(ready.value("coveringWindowsShow", false));
  std::this_thread::sleep_for(3s);
  helper->signal(SIGTERM);
  EXPECT_TRUE(helper->waitForExit().has_value());
  // "<frames> <mean bytes> <frames per second>"
  std::istringstream counts(host.readLine().value_or(""));
  int frames = 0;
  counts >> frames;
  EXPECT_GE(frames, 20);
  EXPECT_LE(frames, 48);
}

// The shield is a layer-shell panel, and another of KWin's virtual desktops becoming active
// releases it and takes the first desktop's windows off the screen; the test makes the first
// desktop active again.
TEST_F(KWinTest, AShieldEngagesAsALayerPanelUntilAnotherDesktopIsActive) {
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const auto releasedBy = [&](const std::string& id, int desktop) {
    helper->write("engage " + id + " 100 100 300 200\n");
    const Json engaged = helper->readEvent().value_or(Json());
    EXPECT_EQ(engaged.value("state", ""), "engaged") << engaged.dump();
    ChildProcess probe({kKWinProbe, "desktop", std::to_string(desktop)}, kwin->clientOptions());
    EXPECT_EQ(probe.readLine().value_or(""), "activated") << probe.stderrText();
    const Json event = helper->readEvent().value_or(Json());
    EXPECT_EQ(event.value("id", ""), id) << event.dump();
    EXPECT_EQ(event.value("state", ""), "released") << event.dump();
    return event.value("reason", "");
  };
  EXPECT_EQ(releasedBy("d2", 1), "space-changed");
  // The windows of the first desktop are not on screen while the second one is active.
  EXPECT_TRUE(windowTitled(listWindows(), "Wayland Image - red.png").is_null());
  EXPECT_EQ(releasedBy("d1", 0), "space-changed");
  EXPECT_TRUE(windowTitled(listWindows(), "Wayland Image - red.png").is_object());
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

// A window that records its input while another fake device holds the left button, Shift and A:
// KWin's seat counts keys and buttons for all its devices together, so the helper's release,
// through a fake device of its own, lets the window go of the button and of Shift; A, no
// modifier, stays held.
TEST_F(KWinTest, ReleasingHeldInputLetsTheFocusedWindowGoOfButtonsAndModifiers) {
  ChildProcess::Options options = kwin->clientOptions();
  ChildProcess sink({kWaylandProbe, "sink", "glimpse-sink"}, options);
  ASSERT_TRUE(
      eventually([] { return windowTitled(listWindows(), "glimpse-sink").is_object(); }, 10s));
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ChildProcess holder({kKWinProbe, "hold", "300", "200"}, options);
  ASSERT_EQ(holder.readLine().value_or(""), "held") << holder.stderrText();
  const std::vector<std::string> held = sink.readLinesUntil("key 30 1");
  ASSERT_TRUE(has(held, "button 272 1") && has(held, "key 42 1")) << testing::PrintToString(held);

  auto helper = startHelper({"--release-held-input"});
  EXPECT_EQ(
      helper->readEvent().value_or(Json()),
      (Json{{"type", "release-held-input"},
            {"released", true},
            {"details", {"left_mouse_up", "right_mouse_up", "other_mouse_up", "modifier_flags"}}}));
  EXPECT_TRUE(helper->waitForExit().has_value());
  const std::vector<std::string> released = sink.readLinesUntil("key 42 0");
  EXPECT_TRUE(has(released, "button 272 0")) << testing::PrintToString(released);
  EXPECT_TRUE(has(released, "key 42 0")) << testing::PrintToString(released);
  EXPECT_FALSE(has(released, "key 30 0")) << testing::PrintToString(released);
  holder.closeStdin();
  EXPECT_TRUE(holder.waitForExit().has_value());
  sink.closeStdin();
  EXPECT_TRUE(sink.waitForExit().has_value());
}

// On an output of scale 2 a snapshot has the display's pixels: twice the window's size in points.
TEST(KWinScaledTest, ASnapshotOnAScaledOutputHasTheOutputsPixels) {
  std::string whyNot;
  const std::unique_ptr<KWinServer> kwin = KWinServer::start(whyNot, 2);
  if (!kwin)
    GTEST_SKIP() << "no virtual KWin: " << whyNot;
  kwin->grant(helperPath(), true);
  const std::string images = kwin->privateFolder("images");
  runCommand({"convert", "-size", "300x200", "xc:#ff0000", images + "/red.png"});
  runCommand({"chmod", "-R", "a+rX", images});
  kwin->startClient({"weston-image", images + "/red.png"});
  const auto start = [&] {
    std::vector<std::string> argv{helperPath(),           "--watch",
                                  "--output-dir",         kwin->privateFolder("shots"),
                                  "--excluded-bundle-id", "app.mirelt.host",
                                  "--external-trigger"};
    auto helper = std::make_unique<ChildProcess>(argv, kwin->clientOptions());
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    return helper;
  };
  auto helper = start();
  Json window;
  ASSERT_TRUE(eventually(
      [&] {
        helper->write("list-windows L1\n");
        const Json windows = helper->readEvent().value_or(Json()).value("windows", Json::array());
        window = windows.empty() ? Json() : windows[0];
        return window.is_object();
      },
      10s));
  helper->write("capture-window C1 " + std::to_string(window["windowId"].get<std::uint32_t>()) +
                "\n");
  const Json captured = helper->readEventOfType("captured").value_or(Json());
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  int width = 0, height = 0;
  std::istringstream(runCommand({"identify", "-format", "%w %h\\n", captured.value("path", "")})) >>
      width >> height;
  // weston's image viewer frames its 300 × 200 picture: at least 600 × 400 pixels at scale 2.
  EXPECT_GE(width, 600);
  EXPECT_GE(height, 400);
}

}  // namespace
}  // namespace e2e
