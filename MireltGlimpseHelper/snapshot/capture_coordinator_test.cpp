/*
 * Drives the capture coordinator through its public handlers on virtual time, with each platform
 * area simulated, and checks the emitted events, the written files and the flash panels. Handlers
 * only queue work, so a test calls one, then runs the scheduler and takes what the recorder
 * gathered. Running until idle leaves timers pending, while advancing the clock lets the flash or
 * the time-out end. Files go to a real temporary directory owned by the fixture.
 */
#include "snapshot/capture_coordinator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The editor's window, which the captures target; window 90 belongs to the host application, which
// the coordinator is told to exclude.
constexpr std::uint32_t kWindow = 4711;
constexpr std::int32_t kEditorPID = 100;
constexpr std::int32_t kHostPID = 200;
const CaptureRect kBounds{100, 50, 400, 300};
// The flash lasts 0.205 s.
constexpr Duration kFlash = 205ms;

// A desktop where a gesture succeeds: the editor is frontmost, its window is listed and
// capturable, and the permission is granted. Tests then break one condition at a time. The members
// are public so that the `arrange` functions of FailureCase can reach them from outside the class.
class CaptureCoordinatorTest : public ::testing::Test {
 public:
  CaptureCoordinatorTest() {
    // The process id and the test name keep test processes running side by side out of each
    // other's files.
    outputDirectory = std::filesystem::temp_directory_path() /
                      ("glimpse-coordinator-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(outputDirectory);
    // A parameterised test's name contains a slash, which adds a level to the path;
    // create_directories makes the parent too.
    std::filesystem::create_directories(outputDirectory);

    windows->setDisplays(std::vector<DisplayDescription>{{1, {0, 0, 1440, 900}, 1440, 900}});
    windows->setOnScreenWindows(
        std::vector<WindowDescription>{simWindow(kWindow, kEditorPID, kBounds, "Notes"),
                                       simWindow(90, kHostPID, {0, 0, 300, 300}, "Host")});
    editor = {.processIdentifier = kEditorPID,
              .bundleIdentifier = "org.example.editor",
              .localizedName = "Editor"};
    workspace->addApplication(editor);
    workspace->addApplication({.processIdentifier = kHostPID,
                               .bundleIdentifier = "app.mirelt.host",
                               .localizedName = "Mirelt"});
    workspace->setFrontmostApplication(editor);
    // The window list and the capture source are separate simulations, so each window is
    // registered in both under the same number, bounds and pid.
    capture->addWindow({kWindow, kBounds, kEditorPID});
    capture->addWindow({90, {0, 0, 300, 300}, kHostPID});
    permissions->granted.insert(GlimpsePermission::screenRecording);
    panels->addDisplay(1, {0, 0, 1440, 900});

    coordinator = GlimpseCaptureCoordinator::make(recorder.emitter(), scheduler,
                                                  {.seam = {.permissions = *permissions,
                                                            .capture = *capture,
                                                            .windows = *windows,
                                                            .workspace = *workspace,
                                                            .panels = *panels},
                                                   .outputDirectory = outputDirectory,
                                                   .excludedBundleIdentifier = "app.mirelt.host"});
  }
  ~CaptureCoordinatorTest() override { std::filesystem::remove_all(outputDirectory); }

  // Runs everything due now and returns what was written.
  std::vector<json> settle() {
    scheduler.runUntilIdle();
    return recorder.take();
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::filesystem::path outputDirectory;
  RunningApplication editor;
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  std::shared_ptr<SimWorkspace> workspace = std::make_shared<SimWorkspace>();
  std::shared_ptr<SimCapture> capture = std::make_shared<SimCapture>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimPanels> panels = std::make_shared<SimPanels>();
  // Declared last and so destroyed first: the coordinator keeps references to the simulations, the
  // recorder and the scheduler above, which must outlive it.
  std::shared_ptr<GlimpseCaptureCoordinator> coordinator;
};

TEST_F(CaptureCoordinatorTest, GestureWritesThePNGAndReportsCapturedAfterTheFlash) {
  coordinator->handleGesture();
  // Settling does not advance the clock, so the flash has started but not ended, and only
  // `triggered` is out.
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  const std::string id = emitted[0]["id"];
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters.
  EXPECT_EQ(id.size(), 36u);
  // The id equals its own lower-case form, so it holds no capital letters.
  EXPECT_EQ(id, [&] {
    std::string lower = id;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(c));
    return lower;
  }());
  const auto file = outputDirectory / ("glimpse-" + id + ".png");
  EXPECT_TRUE(std::filesystem::exists(file)) << "written before the flash";
  ASSERT_EQ(panels->createdPanelCount(), 1u);
  // Window bounds count y from the top, panel frames from the bottom: on the 900-point display,
  // 900 - (50 + 300) = 550.
  EXPECT_EQ(panels->panel(0)->frame(), (PanelRect{100, 550, 400, 300}));

  // At 204 ms the flash is still playing; the next millisecond completes the 205.
  scheduler.advanceBy(kFlash - 1ms);
  EXPECT_TRUE(recorder.take().empty()) << "captured waits for the flash";
  scheduler.advanceBy(1ms);
  emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  const json& captured = emitted[0];
  EXPECT_EQ(captured["type"], "captured");
  EXPECT_EQ(captured["id"], id);
  EXPECT_EQ(captured["path"], file.string());
  EXPECT_EQ(captured["name"], "glimpse-" + id + ".png");
  EXPECT_EQ(captured["sourceAppName"], "Editor");
  EXPECT_EQ(captured["sourceBundleIdentifier"], "org.example.editor");
  EXPECT_EQ(captured["sourceWindowTitle"], "Notes");
  EXPECT_EQ(captured["pid"], kEditorPID);
  EXPECT_EQ(captured["bounds"], (json{{"x", 100}, {"y", 50}, {"width", 400}, {"height", 300}}));
  // The editor was added without an icon, so the field is left out rather than sent empty. The id
  // is the coordinator's own here, so no `requestId` appears either.
  EXPECT_FALSE(captured.contains("sourceAppIconDataUrl"));
  EXPECT_FALSE(captured.contains("requestId"));
  EXPECT_TRUE(captured.contains("capturedAt"));

  // The first eight bytes of a PNG file are its fixed signature, which shows that an encoded image
  // was written and not just an empty file.
  std::ifstream png(file, std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Idle again: the next gesture is a new attempt.
  coordinator->handleGesture();
  EXPECT_EQ(settle().at(0)["type"], "triggered");
}

TEST_F(CaptureCoordinatorTest, CapturedSaysWhenTheImageShowsCoveringWindows) {
  // Both passes use one coordinator, so each must run to the end of its flash before the next
  // gesture can be accepted.
  for (const bool covering : {false, true}) {
    capture->coveringWindows = covering;
    coordinator->handleGesture();
    settle();
    scheduler.advanceBy(kFlash);
    const auto emitted = settle();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]["type"], "captured");
    // A null default stands for an absent field: the event carries it as true when covering
    // windows show, and is expected to omit it otherwise, not to say false.
    EXPECT_EQ(emitted[0].value("coveringWindowsShow", json()), covering ? json(true) : json())
        << emitted[0].dump();
  }
}

TEST_F(CaptureCoordinatorTest, CaptureQueueIsLabelled) {
  EXPECT_EQ(coordinator->queue()->label(), queueLabel("glimpse.capture"));
}

TEST_F(CaptureCoordinatorTest, SecondTriggerIsRefusedWithItsOwnIdUntilTheFlashHasEnded) {
  coordinator->handleGesture();
  // Both gestures are queued before either runs. The first marks the coordinator busy when its
  // turn comes, and the second then finds it so.
  coordinator->handleGesture();
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  EXPECT_EQ(emitted[1]["type"], "error");
  EXPECT_EQ(emitted[1]["code"], "capture_in_progress");
  EXPECT_EQ(emitted[1]["message"], "A previous Glimpse capture is still in progress.");
  // The refused gesture has an id of its own, so the error is not taken for the outcome of the
  // first capture.
  EXPECT_NE(emitted[1]["id"], emitted[0]["id"]);

  // During the flash.
  scheduler.advanceBy(100ms);
  // 100 ms into a 205 ms flash the file is already written, yet the capture still counts as in
  // progress.
  coordinator->handleGesture();
  emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["code"], "capture_in_progress");

  // Together with the earlier 100 ms this makes 305 ms, past the end of the flash.
  scheduler.advanceBy(kFlash);
  EXPECT_EQ(settle().at(0)["type"], "captured");
}

TEST_F(CaptureCoordinatorTest, ARefusedRequestLooksNothingUp) {
  // Holding the reply keeps the first capture in progress for as long as the test needs.
  capture->holdScreenshotReplies = true;
  coordinator->handleGesture();
  EXPECT_EQ(settle().size(), 1u);
  // The baseline is taken after the first gesture, whose own selection reads the list; a refused
  // request must not raise it.
  const int reads = windows->windowListReads();
  coordinator->handleGesture();
  coordinator->handleCaptureWindow(kWindow, "c1");
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["code"], "capture_in_progress");
  EXPECT_EQ(emitted[1]["code"], "capture_in_progress");
  EXPECT_EQ(emitted[1]["id"], "c1");
  EXPECT_EQ(windows->windowListReads(), reads) << "no window is chosen for a refused request";
  // The one request is that of the first gesture.
  EXPECT_EQ(capture->screenshotRequests.size(), 1u);

  capture->releaseScreenshotReplies();
  // One second is longer than the flash and shorter than the six-second time-out, so the released
  // capture ends normally.
  scheduler.advanceBy(1s);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"captured"});
}

TEST_F(CaptureCoordinatorTest, CaptureWindowUsesTheRequestIdEverywhere) {
  coordinator->handleCaptureWindow(kWindow, "r2");
  scheduler.advanceBy(1s);
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  // Both events carry the requested id as the capture's `id`; `requestId` is kept for answers to
  // listings.
  for (const json& event : emitted) {
    EXPECT_EQ(event["id"], "r2");
    EXPECT_FALSE(event.contains("requestId"));
  }
  EXPECT_EQ(emitted[0]["type"], "triggered");
  EXPECT_EQ(emitted[1]["type"], "captured");
  // The file name is built from the same id, so a caller can tell which request a file belongs to.
  EXPECT_EQ(emitted[1]["name"], "glimpse-r2.png");
  EXPECT_TRUE(std::filesystem::exists(outputDirectory / "glimpse-r2.png"));
}

TEST_F(CaptureCoordinatorTest, ListingDuringACaptureIsAnsweredAndLeavesTheCaptureAlone) {
  capture->holdScreenshotReplies = true;
  coordinator->handleGesture();
  EXPECT_EQ(settle().size(), 1u);
  coordinator->handleListWindows("l1");
  auto emitted = settle();
  // Exactly one event, the listing: the held capture neither finishes nor fails because of it.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["type"], "windows");
  EXPECT_EQ(emitted[0]["requestId"], "l1");

  capture->releaseScreenshotReplies();
  scheduler.advanceBy(1s);
  // No second `triggered` and no error: the capture went on undisturbed.
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"captured"});
}

TEST_F(CaptureCoordinatorTest, ListingShapesEachWindow) {
  Image icon = Image::make(16, 16);
  std::fill(icon.pixels.begin(), icon.pixels.end(), 0xff);
  RunningApplication viewer{.processIdentifier = 300,
                            .bundleIdentifier = "org.example.viewer",
                            .localizedName = "Viewer",
                            .bundleLocation = "/opt/viewer"};
  workspace->addApplication(viewer, icon);
  // This application has a process id only, so its names come out as null in the listing.
  RunningApplication anonymous{.processIdentifier = 400};
  workspace->addApplication(anonymous);
  // The second window has no title and a negative, fractional x, which must pass through
  // unrounded, as for a display to the left of the main one.
  windows->setOnScreenWindows(std::vector<WindowDescription>{
      simWindow(1, 300, {0, 0, 100, 100}, "Picture"), simWindow(2, 400, {-1200.5, 40, 640, 480})});
  coordinator->handleListWindows("l2");
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  const json& list = emitted[0].at("windows");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["windowId"], 1);
  EXPECT_EQ(list[0]["appName"], "Viewer");
  EXPECT_EQ(list[0]["bundleIdentifier"], "org.example.viewer");
  EXPECT_EQ(list[0]["windowTitle"], "Picture");
  // The exact image data depends on the encoder, so only its prefix is checked.
  EXPECT_TRUE(list[0].value("appIconDataUrl", "").starts_with("data:image/png;base64,"));
  // Comparing the whole object also shows what is missing: unknown names are present as null,
  // whereas an unknown icon has no field at all.
  EXPECT_EQ(list[1],
            (json{{"windowId", 2},
                  {"appName", nullptr},
                  {"bundleIdentifier", nullptr},
                  {"windowTitle", nullptr},
                  {"pid", 400},
                  {"bounds", {{"x", -1200.5}, {"y", 40}, {"width", 640}, {"height", 480}}}}));
}

TEST_F(CaptureCoordinatorTest, EmptyListingIsAnEmptyArrayAndFailureCarriesTheRequestId) {
  // An empty list is a valid answer with nothing in it; the nullopt set further down means that
  // the list could not be read, which is an error.
  windows->setOnScreenWindows(std::vector<WindowDescription>{});
  coordinator->handleListWindows("l3");
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0],
            (json{{"type", "windows"}, {"requestId", "l3"}, {"windows", json::array()}}));

  windows->setOnScreenWindows(std::nullopt);
  coordinator->handleListWindows("l4");
  emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["type"], "error");
  EXPECT_EQ(emitted[0]["code"], "window_list_unavailable");
  EXPECT_EQ(emitted[0]["requestId"], "l4");
  // A listing error names its request in `requestId` and has no `id`, the reverse of a capture
  // error, so the two kinds can be told apart.
  EXPECT_FALSE(emitted[0].contains("id"));
  EXPECT_TRUE(emitted[0].contains("capturedAt"));
}

TEST_F(CaptureCoordinatorTest, OnlyAnUnlistedDesktopThatCastsThePickedWindowListsIt) {
  // 4294967295 is 2^32 - 1, the largest 32-bit window number, under which the picked window is
  // listed. The entry has no pid or bounds.
  const json picked = {{"windowId", 4294967295u},
                       {"appName", nullptr},
                       {"bundleIdentifier", nullptr},
                       {"windowTitle", nullptr},
                       {"pickedByUser", true}};
  // Two desktop abilities and the expected reply. The picked entry appears only for the first
  // combination, no list but a picking cast.
  struct Case {
    bool listsWindows;
    bool picksWindow;
    json reply;  // the windows, or the error code
  };
  const Case cases[] = {
      {false, true, json::array({picked})},
      {false, false, "window_list_unavailable"},
      // With a window list, the listed windows are named even where a cast shows the picked one.
      {true, true,
       json::array({{{"windowId", kWindow},
                     {"appName", "Editor"},
                     {"bundleIdentifier", "org.example.editor"},
                     {"windowTitle", "Notes"},
                     {"pid", kEditorPID},
                     {"bounds", {{"x", 100}, {"y", 50}, {"width", 400}, {"height", 300}}}}})},
  };
  // One coordinator serves all the cases, as a listing leaves nothing behind; the abilities are
  // read anew for each request.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listsWindows << c.picksWindow);
    windows->listsWindows = c.listsWindows;
    capture->picksWindow = c.picksWindow;
    coordinator->handleListWindows("l1");
    const auto emitted = settle();
    ASSERT_EQ(emitted.size(), 1u);
    // A string in `reply` is an error code, an array the windows, so its type decides which field
    // of the event is compared.
    EXPECT_EQ(c.reply.is_string() ? emitted[0]["code"] : emitted[0]["windows"], c.reply);
  }
}

TEST_F(CaptureCoordinatorTest, ThePickedWindowIsCapturedAtTheCastsSizeAndOtherNumbersAreUnknown) {
  windows->listsWindows = false;
  capture->picksWindow = true;
  coordinator->handleCaptureWindow(4294967295u, "c1");
  // The capture now waits for a frame of the stream, so this holds `triggered` only; `captured` is
  // appended after the frame is delivered.
  auto emitted = settle();
  const auto stream = capture->lastStream();
  ASSERT_TRUE(stream);
  // Equality with a value that sets nothing but the number shows that no other detail of the
  // window was filled in.
  EXPECT_EQ(stream->window, (ShareableWindow{.windowID = 4294967295u}));
  EXPECT_EQ(stream->initialConfiguration.width, 0) << "the cast keeps its own size";
  EXPECT_EQ(stream->initialConfiguration.height, 0);
  EXPECT_EQ(capture->contentLookups, 0) << "no window is looked up";
  stream->deliverFrame(64, 36, 0xffff0000);
  // The clock is not advanced: without bounds there is no flash to wait for, and `captured`
  // follows as soon as the file is written.
  for (json& event : settle())
    emitted.push_back(std::move(event));
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  const json& captured = emitted[1];
  ASSERT_EQ(captured["type"], "captured") << captured.dump();
  EXPECT_FALSE(captured.contains("sourceWindowTitle"));
  EXPECT_FALSE(captured.contains("sourceAppName"));
  EXPECT_FALSE(captured.contains("pid"));
  EXPECT_FALSE(captured.contains("bounds"));
  EXPECT_EQ(panels->createdPanelCount(), 0u) << "no bounds to flash";
  std::ifstream png(captured["path"].get<std::string>(), std::ios::binary);
  // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then 4 each of width and height. The frame's 64 × 36 is 0x40 and 0x24. The explicit
  // length of 8 below is needed because the expected string contains zero bytes.
  char header[24] = {};
  png.read(header, sizeof header);
  // The IHDR chunk's width and height, big-endian.
  EXPECT_EQ(std::string(header + 16, 8), std::string("\0\0\0\x40\0\0\0\x24", 8));

  // Without a window list these numbers cannot be looked up, not even the one the fixture
  // registered, so both fail after `triggered`.
  for (const std::uint32_t unknown : {kWindow, 90u}) {
    coordinator->handleCaptureWindow(unknown, "c2");
    emitted = settle();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1]["code"], "window_list_unavailable");
  }
  // The one stream is that of the picked window; the failed requests opened none.
  EXPECT_EQ(capture->streams.size(), 1u);
}

TEST_F(CaptureCoordinatorTest, MissingScreenRecordingLeavesTheCoordinatorIdle) {
  permissions->granted.clear();
  // A second attempt that again begins with `triggered`, and not with a refusal, shows that the
  // first left nothing in progress.
  for (int attempt = 0; attempt < 2; ++attempt) {
    coordinator->handleGesture();
    auto emitted = settle();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0]["type"], "triggered");
    EXPECT_EQ(emitted[1]["code"], "screen-recording-required");
    EXPECT_EQ(emitted[1]["message"],
              "Screen Recording permission is required to capture a window.");
    EXPECT_EQ(emitted[1]["id"], emitted[0]["id"]);
  }
  // The permission is checked before a capture is made, so the platform is never asked for an
  // image.
  EXPECT_TRUE(capture->screenshotRequests.empty());
}

// One way for an attempt to fail: `arrange` changes the fixture before the gesture, and `code` is
// the error expected.
struct FailureCase {
  const char* name;
  std::function<void(CaptureCoordinatorTest&)> arrange;
  std::string code;
};

class AttemptFailureTest : public CaptureCoordinatorTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Every cause must give the same shape, `triggered` and then one error with its id, and must leave
// the coordinator able to capture again.
TEST_P(AttemptFailureTest, ReportsOneErrorAfterTriggeredAndBecomesIdle) {
  GetParam().arrange(*this);
  coordinator->handleGesture();
  // Ten seconds outlast the six-second time-out, so even the held capture has ended by now.
  scheduler.advanceBy(10s);
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  EXPECT_EQ(emitted[1]["type"], "error");
  EXPECT_EQ(emitted[1]["code"], GetParam().code);
  EXPECT_EQ(emitted[1]["id"], emitted[0]["id"]);
  EXPECT_FALSE(emitted[1].contains("requestId"));
  // The flash is played for a written snapshot only, so no failure shows a panel.
  EXPECT_EQ(panels->createdPanelCount(), 0u);

  // These lines undo all the arrangements, whichever was applied, so that the second gesture meets
  // a working desktop. remove_all also clears the plain file that one case puts in the directory's
  // place.
  capture->holdScreenshotReplies = false;
  capture->screenshotReply.reset();
  workspace->setFrontmostApplication(editor);
  std::filesystem::remove_all(outputDirectory);
  std::filesystem::create_directories(outputDirectory);
  coordinator->handleGesture();
  scheduler.advanceBy(1s);
  EXPECT_EQ(recorder.takeTypes(), (std::vector<std::string>{"triggered", "captured"}));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AttemptFailureTest,
    ::testing::Values(
        FailureCase{"HostIsFrontmost",
                    [](CaptureCoordinatorTest& t) {
                      t.workspace->setFrontmostApplication(RunningApplication{
                          .processIdentifier = kHostPID, .bundleIdentifier = "app.mirelt.host"});
                    },
                    "excluded_frontmost_application"},
        FailureCase{"CaptureTimesOut",
                    [](CaptureCoordinatorTest& t) { t.capture->holdScreenshotReplies = true; },
                    "capture_timed_out"},
        FailureCase{"CaptureFails",
                    [](CaptureCoordinatorTest& t) {
                      // The platform's own code "x" must not reach the event; the coordinator's
                      // client sees `capture_failed` instead.
                      t.capture->screenshotReply =
                          Result<SharedImage>(GlimpseFailure{"x", "the screenshot failed"});
                    },
                    "capture_failed"},
        FailureCase{"OutputNotWritable",
                    [](CaptureCoordinatorTest& t) {
                      // A plain file where the directory should be makes the write fail whatever
                      // rights the test runs with, which removing write permission would not do
                      // for root.
                      std::filesystem::remove_all(t.outputDirectory);
                      std::ofstream(t.outputDirectory) << "a file, not a directory";
                    },
                    "output_write_failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CaptureCoordinatorTest, TimeOutArrivesAfterSixSeconds) {
  capture->holdScreenshotReplies = true;
  coordinator->handleGesture();
  settle();
  // The capture started at virtual time zero, since settling adds no time, so this stops one
  // millisecond short of the limit.
  scheduler.advanceBy(5999ms);
  EXPECT_TRUE(recorder.take().empty());
  scheduler.advanceBy(1ms);
  auto emitted = settle();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["code"], "capture_timed_out");
}

TEST_F(CaptureCoordinatorTest, ACaptureBlockingItsAdapterTenSecondsTimesOutAtSixAndListingsGoOn) {
  // Here the capture worker itself is stuck, not just its reply withheld, so the time-out and the
  // listing have to work without it.
  capture->blockWorker(scheduler, 10s);
  coordinator->handleGesture();
  const auto main = scheduler.mainQueue();
  // What each checkpoint on the main queue took from the recorder, in order. The callbacks capture
  // locals by reference and run within advanceBy below, while those are alive.
  std::vector<std::vector<std::string>> seen;
  main->after(1s, [&] { coordinator->handleListWindows("l1"); });
  // One millisecond after the listing was requested; its answer is there although the worker stays
  // blocked until 10 s.
  main->after(1001ms, [&] { seen.push_back(recorder.takeTypes()); });
  main->after(6001ms, [&] {
    const auto emitted = recorder.take();
    // at(0) throws if nothing was emitted, so a missing time-out fails the test here.
    seen.push_back({emitted.at(0).value("code", "")});
  });
  // Twenty seconds run past the end of the block at ten, giving the late screenshot its chance to
  // arrive after the capture was already reported as timed out.
  scheduler.advanceBy(20s);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"triggered", "windows"},
                                                         {"capture_timed_out"}}));
  EXPECT_TRUE(recorder.take().empty()) << "the late screenshot is dropped";
}

}  // namespace
}  // namespace glimpse
