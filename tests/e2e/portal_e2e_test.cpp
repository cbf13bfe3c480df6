// Capture through the screen-cast portal in a Wayland session: a private headless sway whose
// screen copy the helper is told to pass over (MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal), a private
// headless mutter that lists no windows, and the real portal frontend on a private session bus
// with a stand-in backend that answers its dialogs as the test says and casts a test pattern.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "harness_portal.h"
#include "harness_wayland.h"

namespace e2e {
namespace {

// Runs the helper binary as a child process against private desktops and judges it by its JSON
// events, exit status, stored token, image files and the calls that reach the portal backend. The
// shared fixture builds the child's environment from the current suite's compositor, the one
// portal desktop and a directory of the test's own, so a grant made by one helper process reaches
// the next only through the token file there. A usual test sets the dialog answer, obtains the
// grant, clears the recorded calls, then captures or streams. The two suites differ in whether the
// compositor can list windows.
constexpr char kTitle[] = "glimpse-portal-window";

// The binary's portal desktop, once the first suite started it.
PortalDesktop* portal = nullptr;

// What every suite shares; each suite brings its compositor.
class PortalSession : public testing::Test {
 protected:
  // Must run before `portal->environment()` or any test's `SetUp`, since both dereference the
  // pointer. Both suites call it and get the same desktop.
  static void startPortal() { portal = &sharedPortalDesktop(); }

  // The portal outlives the single test, so what an earlier test left in it is reset here: the
  // dialog answer, which may still be a refusal, and the recorded calls.
  void SetUp() override {
    portal->answerDialogs(0);
    // Reading the calls also clears them. Without this discarded read, the tests that expect
    // exactly one `SelectSources` would count those of earlier tests too.
    portal->backendCalls();
    std::filesystem::create_directories(output.path() + "/Mirelt.app/Contents");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a helper can read it.
    std::ofstream(output.path() + "/Mirelt.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key>\n<string>app.mirelt.e2e</string>\n</dict>\n</plist>\n";
  }

  // Has to agree with the `XDG_STATE_HOME` that `startHelper` sets. The directory is new for each
  // test, so a test starts without a token.
  std::string tokenPath() const {
    return output.path() + "/state/mirelt-glimpse/screencast-restore-token";
  }
  // Gives the first line without its line feed, or an empty string when the file does not exist.
  std::string token() const {
    std::ifstream in(tokenPath());
    std::string text;
    std::getline(in, text);
    return text;
  }

  std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = compositor;
    // `merge` keeps the keys that are already there, so the compositor's values win over the
    // portal's. The two assignments below overwrite, which keeps the helper's state and data
    // inside the test's directory whatever the maps contain.
    environment.merge(portal->environment());
    environment["XDG_STATE_HOME"] = output.path() + "/state";
    environment["XDG_DATA_HOME"] = output.path() + "/data";
    return std::make_unique<ChildProcess>(argv, ChildProcess::Options{.environment = environment});
  }

  // The one event of a permission mode, after it exited with 0.
  Json permissions(const std::string& mode) {
    std::vector<std::string> arguments{mode, "--permission", "screenRecording"};
    if (mode == "--request-permissions")
      arguments.insert(arguments.end(), {"--app-path", output.path() + "/Mirelt.app"});
    auto helper = startHelper(arguments);
    // With no event the result is a null value, which differs from the expected objects, so the
    // caller's comparison fails instead of dereferencing an empty optional.
    const Json event = helper->readEvent().value_or(Json());
    const auto status = helper->waitForExit();
    EXPECT_TRUE(status && status->exited && status->code == 0) << helper->stderrText();
    return event;
  }

  // Consumes the `ready` event, so the next event a caller reads belongs to its own command. The
  // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value.
  std::unique_ptr<ChildProcess> startWatch() {
    auto helper = startHelper({"--watch", "--external-trigger", "--output-dir",
                               output.path() + "/shots", "--excluded-bundle-id", "app.mirelt"});
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    return helper;
  }

  // The outcome of `capture-window` of window `id`: the captured or the error event.
  Json captureWindow(std::uint32_t id) {
    // Each capture gets a new helper, so nothing held in memory by an earlier process can stand in
    // for the stored token.
    auto helper = startWatch();
    helper->write("capture-window C1 " + std::to_string(id) + "\n");
    std::vector<Json> skipped;
    Json outcome;
    // Passes over other events, looking at no more than three and waiting up to 15 s for each.
    // `outcome` stays null until a matching event is found, which is what keeps the loop going.
    for (int event = 0; event < 3 && !outcome.is_object(); ++event) {
      Json next = helper->readEvent(15s).value_or(Json());
      if (next.value("type", "") == "captured" || next.value("type", "") == "error")
        outcome = next;
    }
    helper->signal(SIGTERM);
    EXPECT_TRUE(helper->waitForExit().has_value());
    return outcome;
  }

  // The backend's calls named `name`.
  static std::vector<Json> callsNamed(const std::vector<Json>& calls, const std::string& name) {
    std::vector<Json> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [&](const Json& call) { return call.value("call", "") == name; });
    return found;
  }

  // Averages a crop of one pixel, so the mean is that pixel's exact colour, as "red,green,blue".
  // `x` and `y` count from the top left corner.
  static std::string pixel(const std::string& path, int x, int y) {
    return meanColour(path, "1x1+" + std::to_string(x) + "+" + std::to_string(y));
  }

  // The compositor's session, as the helper is given it.
  static inline std::map<std::string, std::string> compositor;
  TemporaryDirectory output;
};

// A private headless sway whose screen copy the helper is told to pass over: window numbers
// come from sway, the pixels from the cast.
class PortalTest : public PortalSession {
 protected:
  static void SetUpTestSuite() {
    sway = new SwayServer();
    startPortal();
    // Replaces the whole map, which both suites share through the base class, so the setting added
    // on the next line does not carry over to the suite that runs on mutter.
    compositor = sway->environment();
    compositor["MIRELT_GLIMPSE_WAYLAND_CAPTURE"] = "portal";
    // The shell sleeps for 600 s only to keep the window open; the tests of this suite all use
    // this one window and must be done by then.
    sway->startClient({"foot", "--title", kTitle, "sh", "-c", "sleep 600"});
    window = sway->waitForView(kTitle).value_or(Json());
  }
  static void TearDownTestSuite() { delete std::exchange(sway, nullptr); }

  void SetUp() override {
    // A window that never appeared is null here. A fatal failure in `SetUp` keeps the test body
    // from running, so the bodies can read `window["id"]` and `window["rect"]` unchecked.
    ASSERT_TRUE(window.is_object());
    PortalSession::SetUp();
  }

  // This overload hides the base's method of the same name, hence the qualified call.
  Json captureWindow() { return PortalSession::captureWindow(window["id"].get<std::uint32_t>()); }

  static inline SwayServer* sway = nullptr;
  static inline Json window;
};

TEST_F(PortalTest, RecordingIsGrantedOnceTheDialogWasApprovedAndTheTokenKept) {
  EXPECT_EQ(permissions("--check-permissions"),
            (Json{{"type", "permissions"}, {"screenRecording", "denied"}}));
  EXPECT_EQ(permissions("--request-permissions"),
            (Json{{"type", "permissions"}, {"screenRecording", "granted"}}));
  struct stat file {};
  ASSERT_EQ(::stat(tokenPath().c_str(), &file), 0);
  // The mask leaves only the permission bits: the owner alone may read and write the token.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_FALSE(token().empty());
  const std::vector<Json> selections =
      callsNamed(portal->backendCalls(), "ScreenCast.SelectSources");
  // Three things hang on this count: the first check asked the backend for nothing, the request
  // asked once, and the calls were not read in between.
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0]["options"]["types"], 2);
  EXPECT_EQ(selections[0]["options"]["persist_mode"], 2);
  EXPECT_FALSE(selections[0]["options"].contains("restore_data")) << "the user was asked";
  // A third process sees the grant, which it can know only from what the request left behind.
  EXPECT_EQ(permissions("--check-permissions"),
            (Json{{"type", "permissions"}, {"screenRecording", "granted"}}));
}

TEST_F(PortalTest, ACaptureIsTheCastsFirstFrameAndNeedsNoSecondDialog) {
  ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
  const std::string granted = token();
  // Drops the request's own `SelectSources`, so that the count below covers the capture alone.
  portal->backendCalls();
  const Json captured = captureWindow();
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  EXPECT_EQ(captured["sourceWindowTitle"], kTitle);
  EXPECT_FALSE(captured.contains("coveringWindowsShow")) << "a cast shows the window alone";
  // The frontend restored the grant: the backend got the restore data, so no dialog showed.
  const std::vector<Json> selections =
      callsNamed(portal->backendCalls(), "ScreenCast.SelectSources");
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_TRUE(selections[0]["options"].contains("restore_data")) << selections[0].dump();
  EXPECT_FALSE(token().empty());

  // The stand-in casts GStreamer's SMPTE bars (full intensity), scaled to the named window's size:
  // white, yellow and cyan from the left at the top, blue at the right.
  const std::string path = captured.value("path", "");
  // The top of the pattern is seven bars of equal width, so the middle of bar n, counted from 0,
  // lies at (2n + 1) / 14 of the width: 1, 3 and 5 fourteenths for the first three and 13 for the
  // last. A quarter of the height is still within these bars, above the pattern's lower rows.
  const int width = window["rect"]["width"].get<int>(),
            height = window["rect"]["height"].get<int>();
  // The doubled backslash passes `\n` on to `identify`, which prints the line feed that the
  // expected text ends with.
  EXPECT_EQ(runCommand({"identify", "-format", "%wx%h\\n", path}),
            std::to_string(width) + "x" + std::to_string(height) + "\n");
  EXPECT_EQ(pixel(path, width / 14, height / 4), "255,255,255");
  EXPECT_EQ(pixel(path, 3 * width / 14, height / 4), "255,255,0");
  EXPECT_EQ(pixel(path, 5 * width / 14, height / 4), "0,255,255");
  EXPECT_EQ(pixel(path, 13 * width / 14, height / 4), "0,0,255");
}

TEST_F(PortalTest, ComputerFramesStreamTheCastAtItsFifteenFramesPerSecond) {
  ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
  const std::string socket = output.path() + "/frames";
  ChildProcess host({"python3", GLIMPSE_FRAME_HOST, socket}, {.pipeStdin = false});
  // The socket must be listening before the helper starts, as the helper is the side that
  // connects.
  ASSERT_EQ(host.readLine().value_or(""), "listening");
  auto helper = startHelper({"--computer-frames", "--window-id",
                             std::to_string(window["id"].get<int>()), "--out", socket});
  const Json ready = helper->readEvent().value_or(Json());
  EXPECT_EQ(ready.value("type", ""), "ready") << ready.dump();
  EXPECT_FALSE(ready.contains("coveringWindowsShow"));
  std::this_thread::sleep_for(3s);
  helper->signal(SIGTERM);
  EXPECT_TRUE(helper->waitForExit().has_value());
  // "<frames> <mean bytes> <frames per second>"
  std::istringstream counts(host.readLine().value_or(""));
  // The zeros remain if the host printed nothing, so a missing report fails the lower bounds.
  // `bytes` is read only to get to the rate behind it.
  int frames = 0, bytes = 0;
  double rate = 0;
  counts >> frames >> bytes >> rate;
  // Three seconds at fifteen frames are about 45; 30 leaves room for a slow start, while the rate
  // is held to narrower bounds.
  EXPECT_GE(frames, 30);
  EXPECT_GE(rate, 13.0);
  EXPECT_LE(rate, 16.0);
}

// A compositor that stops for two seconds is no closed window: the cast goes on through the
// stall, and SIGTERM still ends the mode with status 0.
TEST_F(PortalTest, ComputerFramesWaitOutAStalledCompositor) {
  ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
  const std::string socket = output.path() + "/frames";
  ChildProcess host({"python3", GLIMPSE_FRAME_HOST, socket}, {.pipeStdin = false});
  ASSERT_EQ(host.readLine().value_or(""), "listening");
  auto helper = startHelper({"--computer-frames", "--window-id",
                             std::to_string(window["id"].get<int>()), "--out", socket});
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("type", ""), "ready");
  // Lets the cast get going, so that the stall hits a running stream and not the start-up.
  std::this_thread::sleep_for(500ms);
  // No assertion may come between this and SIGCONT: a fatal one would leave the suite's shared
  // sway stopped for the tests that follow.
  sway->signal(SIGSTOP);
  std::this_thread::sleep_for(2s);
  sway->signal(SIGCONT);
  // Past the window monitor's next check of the compositor that answers again.
  const std::optional<Json> event = helper->readEvent(2s);
  // Silence is the success here. The message is evaluated only on failure, when there is an event
  // to dump.
  EXPECT_FALSE(event.has_value()) << event->dump();
  helper->signal(SIGTERM);
  const std::optional<ExitStatus> status = helper->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << helper->stderrText();
  std::istringstream counts(host.readLine().value_or(""));
  int frames = 0;
  counts >> frames;
  // The mode runs for about 4.5 s after `ready`; 30 frames are two seconds' worth at fifteen per
  // second.
  EXPECT_GE(frames, 30);
}

TEST_F(PortalTest, ACancelledOrRefusedDialogFailsAtOnceAndForgetsTheGrant) {
  struct Case {
    int response;
    std::string message;
  };
  const Case cases[] = {{1, "The window sharing dialog was cancelled."},
                        {2, "The screen-cast portal refused to share a window."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // The previous round ended with a refusal and no token, so each round first has to earn a
    // grant again; otherwise there would be nothing for the failed capture to forget.
    portal->answerDialogs(0);
    ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
    portal->answerDialogs(c.response);
    const auto started = std::chrono::steady_clock::now();
    const Json failed = captureWindow();
    // The time covers the helper's start and end as well, and is well below the 15 s that
    // `captureWindow` would wait for an event.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(failed.value("type", ""), "error") << failed.dump();
    EXPECT_EQ(failed.value("code", ""), "capture_start_failed") << failed.dump();
    EXPECT_EQ(failed.value("message", ""), c.message);
    EXPECT_FALSE(std::filesystem::exists(tokenPath()));
    // The backend still refuses, so asking again gives `denied`. That is an ordinary answer and no
    // failure: `permissions` also checks that the helper exits with 0.
    EXPECT_EQ(permissions("--request-permissions"),
              (Json{{"type", "permissions"}, {"screenRecording", "denied"}}));
  }
}

TEST_F(PortalTest, AStaleTokenMeansTheUserIsAskedAgainAndTheNewTokenIsKept) {
  // No helper has run in this test yet, so the directory for the planted token has to be made
  // here.
  std::filesystem::create_directories(output.path() + "/state/mirelt-glimpse");
  std::ofstream(tokenPath()) << "4f1c2b3a-0000-4000-8000-000000000000\n";
  ::chmod(tokenPath().c_str(), 0600);
  const Json captured = captureWindow();
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  const std::vector<Json> selections =
      callsNamed(portal->backendCalls(), "ScreenCast.SelectSources");
  // One selection in all: the capture itself asks the user, with no permission request before it
  // and no separate attempt with the stale token that reaches the backend.
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_FALSE(selections[0]["options"].contains("restore_data")) << "the user was asked again";
  EXPECT_NE(token(), "4f1c2b3a-0000-4000-8000-000000000000");
  EXPECT_FALSE(token().empty());
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A private headless mutter, which lists no windows: the host is offered the one window the user
// picks in the sharing dialog.
class UnlistedWindowsPortalTest : public PortalSession {
 protected:
  static void SetUpTestSuite() {
    startPortal();
    // The portal has to come first here, because mutter is started with its environment. In the
    // sway suite the compositor does not depend on it.
    mutter = new MutterServer(portal->environment());
    compositor = mutter->environment();
  }
  static void TearDownTestSuite() { delete std::exchange(mutter, nullptr); }

  static inline MutterServer* mutter = nullptr;
};

TEST_F(UnlistedWindowsPortalTest, TheListIsThePickedWindowWhichCapturesAtTheCastsSize) {
  auto watch = startWatch();
  // Sent before any permission was requested: the list is answered without a grant. Its single
  // entry has the largest 32-bit number as its id and null for the names, which are unknown.
  watch->write("list-windows L1\n");
  EXPECT_EQ(watch->readEvent(5s).value_or(Json()), (Json{{"type", "windows"},
                                                         {"requestId", "L1"},
                                                         {"windows",
                                                          {{{"windowId", 4294967295u},
                                                            {"appName", nullptr},
                                                            {"bundleIdentifier", nullptr},
                                                            {"windowTitle", nullptr},
                                                            {"pickedByUser", true}}}}}));
  watch->signal(SIGTERM);
  EXPECT_TRUE(watch->waitForExit().has_value());

  ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
  // The id from the list is used as it stands, now that a grant exists, so the capture can
  // succeed.
  const Json captured = captureWindow(4294967295u);
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  EXPECT_FALSE(captured.contains("sourceWindowTitle")) << captured.dump();
  // The stand-in's 640 × 360 SMPTE bars, at their own size.
  const std::string path = captured.value("path", "");
  EXPECT_EQ(runCommand({"identify", "-format", "%wx%h\\n", path}), "640x360\n");
  // The same bar middles in whole pixels: 640 / 14 is 45, 3 * 640 / 14 is 137 and 13 * 640 / 14 is
  // 594, each well inside a bar about 91 pixels wide. Row 90 is a quarter of 360.
  EXPECT_EQ(pixel(path, 640 / 14, 90), "255,255,255");
  EXPECT_EQ(pixel(path, 3 * 640 / 14, 90), "255,255,0");
  EXPECT_EQ(pixel(path, 13 * 640 / 14, 90), "0,0,255");

  // Without a window list, a number other than the picked window's cannot be looked up, and the
  // error says so even though recording is granted.
  const Json unknown = captureWindow(42);
  EXPECT_EQ(unknown.value("code", ""), "window_list_unavailable") << unknown.dump();
}

TEST_F(UnlistedWindowsPortalTest, ComputerFramesOfThePickedWindowHaveTheCastsSize) {
  ASSERT_EQ(permissions("--request-permissions")["screenRecording"], "granted");
  const std::string socket = output.path() + "/frames", last = output.path() + "/last.jpg";
  // `SAVE` tells the frame host where to put a received frame, so that its size can be measured
  // once the stream has ended.
  ChildProcess host({"python3", GLIMPSE_FRAME_HOST, socket},
                    {.environment = {{"SAVE", last}}, .pipeStdin = false});
  ASSERT_EQ(host.readLine().value_or(""), "listening");
  auto helper = startHelper({"--computer-frames", "--window-id", "4294967295", "--out", socket});
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("type", ""), "ready");
  std::this_thread::sleep_for(2s);
  helper->signal(SIGTERM);
  EXPECT_TRUE(helper->waitForExit().has_value());
  std::istringstream counts(host.readLine().value_or(""));
  int frames = 0;
  counts >> frames;
  // Two seconds at fifteen frames would be about 30; half of that is enough, since this test is
  // about the size of the frames and not their rate.
  EXPECT_GE(frames, 15);
  EXPECT_EQ(runCommand({"identify", "-format", "%wx%h\\n", last}), "640x360\n");
}

}  // namespace
}  // namespace e2e
