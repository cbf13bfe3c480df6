/*
 * Tests the window stream against a simulated capture, permissions and window list on virtual
 * time, so that waits of several seconds cost no real time. StreamHarness owns the simulated parts
 * and collects frames, failures and stop results; a test arranges those parts, starts the stream,
 * lets the scheduler run and compares what was collected. Replies can be held back and released
 * later, which places a stop, a closing window or a platform notice at an exact point of a start
 * or stop. Some looping tests build a new harness for each round, so that no state carries over.
 */
#include "streaming/window_frame_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/windows.h"
#include "streaming/picked_window.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kWindowID = 42;
constexpr std::int32_t kOwner = 100;

// Has the same code as kUnavailable but another message: this one comes from checkWindow() while
// the stream runs, the other from the lookup at the start.
const GlimpseFailure kClosed{"target_unavailable",
                             "The selected window was closed. Waiting for the next target."};
const GlimpseFailure kUnavailable{"target_unavailable",
                                  "The selected window is no longer available."};

// The monitored window's description as the window list gives it, changed by `change`.
WindowDescription describedWindow(CaptureRect bounds,
                                  const std::function<void(WindowDescription&)>& change = {}) {
  WindowDescription description = simWindow(kWindowID, kOwner, bounds);
  // Applied to a complete description, so a case can spoil a single entry and leave the rest
  // valid.
  if (change)
    change(description);
  return description;
}

// Code and message are joined, so a failure with an empty code reads ": Refused." and cannot be
// mistaken for "ok".
std::string describe(const Result<void>& result) {
  return result ? "ok" : result.failure().code + ": " + result.failure().message;
}

// A stream on virtual time with the simulated capture, permissions and window list.
struct StreamHarness {
  // The capture's window and the listed one agree in ID, owner and size, so the checks find
  // nothing changed until a test alters the list.
  StreamHarness() {
    permissions->granted = {GlimpsePermission::screenRecording};
    capture->addWindow({kWindowID, {10, 20, 800, 600}, kOwner});
    showWindow(describedWindow({10, 20, 800, 600}));
  }

  // The frame tap's stream by default: 960 pixels, 2 pixels per point, 15 fps, monitored.
  std::shared_ptr<WindowFrameStream> makeStream(bool monitorsWindow = true,
                                                std::optional<std::int32_t> ownerPID = kOwner,
                                                int maximumDimension = 960) {
    // The handlers capture `this` and the seam refers to the simulated parts, so the harness must
    // stay in place for as long as the stream works.
    stream = WindowFrameStream::make(
        scheduler,
        {.seam = {.permissions = *permissions, .capture = *capture, .windows = *windows},
         .windowID = windowID,
         .ownerPID = ownerPID,
         .maximumDimension = maximumDimension,
         .scaleFactor = 2.0,
         .framesPerSecond = 15,
         .monitorsWindow = monitorsWindow,
         .onFrame = [this](const SharedImage& frame) { frames.push_back(frame); },
         .onFailure = [this](const GlimpseFailure& failure) { failures.push_back(failure); }});
    return stream;
  }

  void startStream() {
    // A test that needs other options calls makeStream() first, and that stream is then used.
    if (!stream)
      makeStream();
    stream->start();
    // Runs what is due now; the six-second wait and the window checks stay pending until a test
    // advances the time.
    scheduler.runUntilIdle();
  }

  void showWindow(WindowDescription description) {
    windows->setOnScreenWindows(std::vector<WindowDescription>{std::move(description)});
  }
  // An empty list is an answer that lacks the window. Tests that need a server giving no answer
  // set std::nullopt instead.
  void closeWindow() { windows->setOnScreenWindows(std::vector<WindowDescription>{}); }

  // Requests a stop whose result is appended to `stopResults`.
  void requestStop() {
    // Only queues the request: the result appears once the scheduler has run.
    stream->stop([this](const Result<void>& result) { stopResults.push_back(describe(result)); });
  }

  // The scheduler and the simulated parts are declared before the stream, so the harness lets go
  // of the stream first, while what it refers to still exists.
  VirtualScheduler scheduler;
  std::shared_ptr<SimCapture> capture = std::make_shared<SimCapture>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  // Read by makeStream(), so a change counts only for streams made afterwards.
  std::uint32_t windowID = kWindowID;
  std::shared_ptr<WindowFrameStream> stream;
  std::vector<SharedImage> frames;
  std::vector<GlimpseFailure> failures;
  std::vector<std::string> stopResults;
};

class WindowFrameStreamTest : public ::testing::Test, public StreamHarness {};

TEST(FrameSizeTest, BoundsByDensityAndLongerSide) {
  struct Case {
    WindowSize source;
    double maximumDimension;
    double scaleFactor;
    FrameSize expected;
  };
  // The smaller of maximum / longer side and the scale factor wins: 960 / 3000 = 0.32 gives 960 x
  // 320, while 960 / 400 = 2.4 gives way to 2.0 and so 800 x 600. For 6000 x 1000 the scale is
  // 8192 / 6000, and 1365.33 rounds to 1365. In the last row the NaN width spoils the bound, so
  // the factor 2.0 applies alone and the NaN side becomes 2.
  const Case cases[] = {
      {{3000, 1000}, 960, 2.0, {960, 320}},
      {{400, 300}, 960, 2.0, {800, 600}},
      {{1440, 900}, 8192, 2.0, {2880, 1800}},
      {{3000, 2000}, 8192, 2.0, {6000, 4000}},
      {{6000, 1000}, 8192, 2.0, {8192, 1365}},
      {{2, 16384}, 8192, 2.0, {2, 8192}},  // 1 pixel wide is raised to 2
      {{3000, 3}, 960, 2.0, {960, 2}},     // 0.96 rounds to 1, raised to 2
      {{5, 3}, 2.5, 2.0, {3, 2}},          // 2.5 and 1.5 round half away from zero
      {{std::nan(""), 100}, 960, 2.0, {2, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameSizeFor(c.source, c.maximumDimension, c.scaleFactor), c.expected)
        << c.source.width << " x " << c.source.height;
  }
}

TEST_F(WindowFrameStreamTest, StartsTheWindowsStreamAndDeliversCompleteFrames) {
  startStream();

  ASSERT_EQ(capture->streams.size(), 1u);
  auto sim = capture->lastStream();
  EXPECT_EQ(sim->window.windowID, kWindowID);
  // 960 / 800 = 1.2 is below the 2.0 pixels per point, hence 960 x 720. Monitoring makes the queue
  // depth 2.
  EXPECT_EQ(sim->initialConfiguration,
            (StreamConfiguration{.width = 960,
                                 .height = 720,
                                 .minimumFrameInterval = std::chrono::duration_cast<Duration>(
                                     std::chrono::duration<double>(1.0 / 15)),
                                 .queueDepth = 2}));
  EXPECT_EQ(sim->startCount, 1);
  EXPECT_THAT(scheduler.queueLabels(),
              ::testing::Contains(::testing::EndsWith(".window-frame-stream")));

  sim->deliverFrame(960, 720, 0xff010203);
  scheduler.runUntilIdle();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->width, 960);
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, PassesOnlyCompleteFramesWithPixels) {
  startStream();
  auto sim = capture->lastStream();
  const SharedImage pixels = makeFilledImage(4, 4, 0xffffffff);
  // Five samples with pixels but without the complete status, then a complete one without an
  // image: all must be dropped, and only the last sample passes.
  sim->deliver({std::nullopt, pixels});
  sim->deliver({FrameStatus::idle, pixels});
  sim->deliver({FrameStatus::blank, pixels});
  sim->deliver({FrameStatus::suspended, pixels});
  sim->deliver({FrameStatus::started, pixels});
  sim->deliver({FrameStatus::complete, nullptr});
  sim->deliver({FrameStatus::complete, pixels});
  scheduler.runUntilIdle();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], pixels);

  requestStop();
  // A complete frame handed over after the stop request must no longer reach the handler.
  sim->deliver({FrameStatus::complete, pixels});
  scheduler.runUntilIdle();
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(WindowFrameStreamTest, StartFailuresAreReportedOnceAfterStopping) {
  struct Case {
    const char* name;
    std::function<void(StreamHarness&)> arrange;
    GlimpseFailure expected;
    // Whether the start gets as far as a platform stream.
    bool streamMade;
  };
  // The simulated platform errors have an empty code, so the expected code shows what is put in
  // its place while the message is kept.
  const Case cases[] = {
      {"no screen recording",
       [](auto& t) { t.permissions->granted.clear(); },
       {"screen_recording_required",
        "Screen Recording is required for the preview, and this desktop does not grant it now."},
       false},
      {"lookup error with a description",
       [](auto& t) {
         t.capture->contentReply = GlimpseFailure{"", "The display server said no."};
       },
       {"target_unavailable", "The display server said no."},
       false},
      {"window of another process",
       [](auto& t) {
         t.capture->contentReply = ShareableContent{{{kWindowID, {0, 0, 800, 600}, kOwner + 1}}};
       },
       kUnavailable, false},
      {"one point window",
       [](auto& t) {
         // ID and owner match here, so it is the area alone that the lookup refuses.
         t.capture->contentReply = ShareableContent{{{kWindowID, {0, 0, 1, 1}, kOwner}}};
       },
       {"invalid_window_dimensions", "The selected window has no capturable area."},
       false},
      {"output refused",
       [](auto& t) {
         t.capture->streamSetupFailure = GlimpseFailure{"", "No output could be attached."};
       },
       {"capture_setup_failed", "No output could be attached."},
       false},
      {"start refused",
       [](auto& t) {
         t.capture->streamBehaviour.startResult = GlimpseFailure{"", "The stream did not start."};
       },
       {"capture_start_failed", "The stream did not start."},
       true},
  };
  for (const Case& c : cases) {
    StreamHarness t;
    c.arrange(t);
    t.startStream();
    EXPECT_THAT(t.failures, ElementsAre(c.expected)) << c.name;
    EXPECT_EQ(t.capture->streams.size(), c.streamMade ? 1u : 0u) << c.name;
    if (c.streamMade) {
      // A refused start drops the platform stream before the stop runs, so stopCapture is not
      // called on it.
      EXPECT_EQ(t.capture->lastStream()->stopCount, 0) << c.name;
    }
    // The stream stopped itself before reporting; a later stop gets its result at once.
    t.requestStop();
    t.scheduler.runUntilIdle();
    EXPECT_THAT(t.stopResults, ElementsAre("ok")) << c.name;
    // Nothing else fails later: no first-frame time-out, no monitor.
    t.scheduler.advanceBy(10s);
    EXPECT_EQ(t.failures.size(), 1u) << c.name;
  }
}

TEST_F(WindowFrameStreamTest, AnyOwnerIsAcceptedWithoutARequiredOne) {
  // The window reports no owner, and the stream asks for none.
  capture->contentReply = ShareableContent{{{kWindowID, {0, 0, 800, 600}, {}}}};
  makeStream(true, std::nullopt);
  startStream();
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(capture->streams.size(), 1u);
}

TEST_F(WindowFrameStreamTest, StopDuringLookupCompletesAtOnceAndTheLookupDoesNothing) {
  capture->holdContentReplies = true;
  startStream();
  // With the lookup reply held there is no platform stream and no pending start, so the stop has
  // nothing to wait for.
  requestStop();
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre("ok"));

  capture->releaseContentReplies();
  // The released reply finds the stream stopped, and ten seconds also pass the first-frame wait.
  scheduler.advanceBy(10s);
  EXPECT_THAT(capture->streams, IsEmpty());
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, StopDuringStartIsFinishedByTheStartCompletion) {
  for (const bool startSucceeds : {true, false}) {
    StreamHarness t;
    // A held start keeps startingCapture_ true, so both stop requests have to wait.
    t.capture->streamBehaviour.holdStart = true;
    // The refusal tells the two rounds apart: it reaches the waiters only if stopCapture was
    // really called.
    t.capture->streamBehaviour.stopResult = GlimpseFailure{"", "The stream would not stop."};
    t.startStream();
    t.requestStop();
    t.requestStop();
    t.scheduler.runUntilIdle();
    auto sim = t.capture->lastStream();
    EXPECT_THAT(t.stopResults, IsEmpty());
    EXPECT_EQ(sim->stopCount, 0);

    sim->finishStart(startSucceeds ? Result<void>() : GlimpseFailure{"", "No start."});
    t.scheduler.runUntilIdle();
    if (startSucceeds) {
      // The started platform stream is stopped, and both waiters get the stop's result.
      EXPECT_EQ(sim->stopCount, 1);
      EXPECT_THAT(t.stopResults,
                  ElementsAre(": The stream would not stop.", ": The stream would not stop."));
    } else {
      // The failed start left nothing to stop, so the waiters get success and not the arranged
      // refusal.
      EXPECT_EQ(sim->stopCount, 0);
      EXPECT_THAT(t.stopResults, ElementsAre("ok", "ok"));
    }
    // Even the failed start goes unreported, because the stop came before it.
    EXPECT_THAT(t.failures, IsEmpty());
  }
}

TEST_F(WindowFrameStreamTest, EveryStopRequestGetsTheOneStopResult) {
  capture->streamBehaviour.holdStop = true;
  startStream();
  requestStop();
  requestStop();
  scheduler.runUntilIdle();
  auto sim = capture->lastStream();
  // The second request joined the waiters without causing another stopCapture.
  EXPECT_EQ(sim->stopCount, 1);
  EXPECT_THAT(stopResults, IsEmpty());

  sim->finishStop(GlimpseFailure{"", "Refused."});
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre(": Refused.", ": Refused."));

  // This request comes after the stop has ended and is answered from the stored result.
  requestStop();
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre(": Refused.", ": Refused.", ": Refused."));
  EXPECT_EQ(sim->stopCount, 1);
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, TimesOutWithoutACompleteFrame) {
  startStream();
  auto sim = capture->lastStream();
  // Samples that are not complete do not count as frames, so the wait goes on from the start.
  sim->deliver({FrameStatus::idle, nullptr});
  sim->deliver({FrameStatus::blank, nullptr});
  // 5900 ms and then 100 ms land exactly on the six seconds. The window stays listed, so the
  // failure is the timer's and not the monitor's.
  scheduler.advanceBy(5900ms);
  EXPECT_THAT(failures, IsEmpty());
  scheduler.advanceBy(100ms);
  EXPECT_THAT(failures, ElementsAre(GlimpseFailure{
                            "capture_timed_out", "The selected window did not deliver a frame."}));
  EXPECT_EQ(sim->stopCount, 1);
}

TEST_F(WindowFrameStreamTest, OneCompleteFramePreventsTheTimeOut) {
  // Without the monitor the first-frame wait is the only time limit, and a single frame satisfies
  // it however long the pause that follows.
  makeStream(/*monitorsWindow=*/false);
  startStream();
  capture->lastStream()->deliverFrame(8, 6);
  scheduler.advanceBy(20s);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(capture->lastStream()->stopCount, 0);
}

TEST_F(WindowFrameStreamTest, ResizeSendsExactlyOneConfigurationUpdate) {
  startStream();
  auto sim = capture->lastStream();
  sim->deliverFrame(8, 6);
  scheduler.advanceBy(1s);
  // The first check finds the size that the lookup gave, so there is nothing to send.
  EXPECT_THAT(sim->updates, IsEmpty());

  // The new scale is 960 / 1000 = 0.96, which turns 600 points into 576 pixels.
  showWindow(describedWindow({10, 20, 1000, 600}));
  scheduler.advanceBy(1s);
  ASSERT_EQ(sim->updates.size(), 1u);
  EXPECT_EQ(sim->updates[0].width, 960);
  EXPECT_EQ(sim->updates[0].height, 576);
  EXPECT_EQ(sim->updates[0].queueDepth, 2);

  // Three more checks meet the size already stored in sourceSize_ and send nothing.
  scheduler.advanceBy(3s);
  EXPECT_EQ(sim->updates.size(), 1u);
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, RefusedUpdateFailsTheStream) {
  capture->streamBehaviour.updateResult = GlimpseFailure{"", "Size refused."};
  startStream();
  capture->lastStream()->deliverFrame(8, 6);
  // A size other than 800 x 600 makes the next check send an update, which the capture then
  // refuses.
  showWindow(describedWindow({10, 20, 400, 300}));
  scheduler.advanceBy(1s);
  EXPECT_THAT(failures,
              ElementsAre(GlimpseFailure{"capture_configuration_failed", "Size refused."}));
  // The refused update leaves a running capture behind, which the failure has to stop.
  EXPECT_EQ(capture->lastStream()->stopCount, 1);
}

TEST_F(WindowFrameStreamTest, ClosingTheWindowFailsOnceAndEndsTheFrames) {
  using Change = std::function<void(WindowDescription&)>;
  struct Case {
    const char* name;
    std::optional<Change> change;  // absent: the window is gone from the list
  };
  // The text "100" has the right digits but is not a number. A height of 1.5 fails
  // kMinimumWindowSide although the width of 800 passes, so one side is enough to reject the
  // window.
  const Case cases[] = {
      {"window gone", std::nullopt},
      {"foreign owner", Change([](auto& w) { w[window_key::ownerPID] = double(kOwner + 1); })},
      {"owner not a number", Change([](auto& w) { w[window_key::ownerPID] = std::string("100"); })},
      {"no owner", Change([](auto& w) { w.erase(window_key::ownerPID); })},
      {"no bounds", Change([](auto& w) { w.erase(window_key::bounds); })},
      {"bounds not a dictionary", Change([](auto& w) { w[window_key::bounds] = 5.0; })},
      {"bounds missing a side", Change([](auto& w) {
         std::get<WindowDictionary>(w[window_key::bounds]).erase(bounds_key::height);
       })},
      {"degenerate bounds", Change([](auto& w) {
         w[window_key::bounds] = boundsDictionary({0, 0, 800, 1.5});
       })},
  };
  for (const Case& c : cases) {
    StreamHarness t;
    t.startStream();
    auto sim = t.capture->lastStream();
    sim->deliverFrame(8, 6);
    // One check passes on the intact window first, so the failure can only come from the change.
    t.scheduler.advanceBy(1s);
    if (c.change) {
      t.showWindow(describedWindow({10, 20, 800, 600}, *c.change));
    } else {
      t.closeWindow();
    }
    t.scheduler.advanceBy(1s);
    EXPECT_THAT(t.failures, ElementsAre(kClosed)) << c.name;
    EXPECT_EQ(sim->stopCount, 1) << c.name;

    // Neither a frame nor the passing of time may add anything after the failure.
    sim->deliverFrame(8, 6);
    t.scheduler.advanceBy(5s);
    EXPECT_EQ(t.frames.size(), 1u) << c.name;
    EXPECT_EQ(t.failures.size(), 1u) << c.name;
  }
}

// A window server that stops answering is waited out: the frames go on when it answers again,
// and a close after that still ends the stream.
TEST_F(WindowFrameStreamTest, AnUnansweredWindowListIsNoClosedWindow) {
  startStream();
  auto sim = capture->lastStream();
  sim->deliverFrame(8, 6);
  // No list at all, as opposed to an empty one. The checks at 1, 2 and 3 s keep waiting, because
  // the last frame is less than six seconds old.
  windows->setOnScreenWindows(std::nullopt);
  scheduler.advanceBy(3s);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(sim->stopCount, 0);

  showWindow(describedWindow({10, 20, 800, 600}));
  scheduler.advanceBy(1s);
  sim->deliverFrame(8, 6);
  scheduler.runUntilIdle();
  EXPECT_EQ(frames.size(), 2u);
  // This list is empty but given, so the next check reports the closed window without any wait.
  closeWindow();
  scheduler.advanceBy(1s);
  EXPECT_THAT(failures, ElementsAre(kClosed));
}

// An unanswering window server is waited for as long as a frame is: six seconds without one
// end the stream.
TEST_F(WindowFrameStreamTest, AWindowServerSilentForSixSecondsWithoutFramesTimesOut) {
  startStream();
  auto sim = capture->lastStream();
  scheduler.advanceBy(2s);
  // This frame also satisfies the first-frame wait, which would otherwise end the stream at 6 s.
  sim->deliverFrame(8, 6);
  windows->setOnScreenWindows(std::nullopt);
  scheduler.advanceBy(4s);
  // Arrives at 6 s: the checks up to 11 s see at most five seconds without a frame, and the one at
  // 12 s sees exactly six and fails.
  sim->deliverFrame(8, 6);
  scheduler.advanceBy(5s);
  EXPECT_THAT(failures, IsEmpty()) << "a frame 4 s into the silence restarts the wait";
  scheduler.advanceBy(1s);
  EXPECT_THAT(failures, ElementsAre(GlimpseFailure{
                            "capture_timed_out", "The selected window did not deliver a frame."}));
  EXPECT_EQ(sim->stopCount, 1);
}

TEST_F(WindowFrameStreamTest, UnmonitoredStreamIgnoresTheWindowList) {
  makeStream(/*monitorsWindow=*/false);
  startStream();
  // The depth is 1 here and 2 with monitoring.
  EXPECT_EQ(capture->lastStream()->initialConfiguration.queueDepth, 1);
  capture->lastStream()->deliverFrame(8, 6);
  closeWindow();
  scheduler.advanceBy(5s);
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, ThePickedWindowStreamsAtTheCastsSizeUnmonitored) {
  // Without a window list, and with a capture that lets the user pick, kPickedWindowID is taken as
  // the picked window.
  windows->listsWindows = false;
  capture->picksWindow = true;
  windowID = kPickedWindowID;
  makeStream(/*monitorsWindow=*/true, /*ownerPID=*/std::nullopt);
  startStream();
  ASSERT_EQ(capture->streams.size(), 1u);
  // The lookup is skipped, so the window handed to the capture carries its ID and nothing else.
  EXPECT_EQ(capture->contentLookups, 0);
  EXPECT_EQ(capture->lastStream()->window, (ShareableWindow{.windowID = kPickedWindowID}));
  // Zero width and height leave the cast its own size. The depth still follows the monitorsWindow
  // option, although no monitor runs.
  EXPECT_EQ(capture->lastStream()->initialConfiguration,
            (StreamConfiguration{.width = 0,
                                 .height = 0,
                                 .minimumFrameInterval = std::chrono::duration_cast<Duration>(
                                     std::chrono::duration<double>(1.0 / 15)),
                                 .queueDepth = 2}));
  capture->lastStream()->deliverFrame(640, 360);
  scheduler.advanceBy(5s);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_THAT(failures, IsEmpty()) << "no window list to watch";
}

TEST_F(WindowFrameStreamTest, ThePickedWindowIsRefusedWhereAnOwnerIsRequiredOrWindowsAreListed) {
  capture->picksWindow = true;
  windowID = kPickedWindowID;
  for (const bool listsWindows : {false, true}) {
    SCOPED_TRACE(listsWindows);
    // Set before makeStream(), because the constructor settles whether the stream has the picked
    // window.
    windows->listsWindows = listsWindows;
    failures.clear();
    // The first round is refused for the owner it requires. The second requires none, so there the
    // listing of windows leads to the refusal.
    makeStream(/*monitorsWindow=*/true, listsWindows ? std::nullopt : std::optional(kOwner));
    startStream();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "target_unavailable");
  }
  EXPECT_TRUE(capture->streams.empty());
}

TEST_F(WindowFrameStreamTest, FailuresAfterAStopAreNotReported) {
  // Holding the stop keeps the stream stopped but without a result, the state in which the late
  // failures below arrive.
  capture->streamBehaviour.holdStop = true;
  startStream();
  auto sim = capture->lastStream();
  requestStop();
  scheduler.runUntilIdle();
  closeWindow();
  // The stream has already let go of this platform stream, so the notice matches nothing and does
  // not complete the stop.
  sim->raiseStopNotice({"", "Gone."});
  // Long enough for the first-frame wait, which finds the stream stopped, and for several window
  // checks, whose timer is cancelled.
  scheduler.advanceBy(10s);
  EXPECT_THAT(failures, IsEmpty());
  sim->finishStop();
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre("ok"));
}

TEST_F(WindowFrameStreamTest, PlatformStopNotice) {
  startStream();
  auto sim = capture->lastStream();
  sim->deliverFrame(8, 6);
  // The empty code is replaced by capture_stopped, and the message is kept.
  sim->raiseStopNotice({"", "The window server ended the capture."});
  scheduler.runUntilIdle();
  EXPECT_THAT(failures, ElementsAre(GlimpseFailure{"capture_stopped",
                                                   "The window server ended the capture."}));
  // The platform stream had already ended: it is not asked to stop again.
  EXPECT_EQ(sim->stopCount, 0);
  // The stored stop result is a success: the reason for the end went to the failure handler alone.
  requestStop();
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre("ok"));
}

TEST_F(WindowFrameStreamTest, StopNoticeWhileStoppingDuringStartCompletesTheStop) {
  capture->streamBehaviour.holdStart = true;
  startStream();
  auto sim = capture->lastStream();
  // The stop waits for the held start, and the notice then completes it in place of the start's
  // reply.
  requestStop();
  sim->raiseStopNotice({"", "Ended."});
  scheduler.runUntilIdle();
  EXPECT_THAT(stopResults, ElementsAre("ok"));
  // The late reply finds a stop result already stored, so it neither stops the capture nor answers
  // the waiter again.
  sim->finishStart();
  scheduler.advanceBy(10s);
  EXPECT_EQ(sim->stopCount, 0);
  EXPECT_THAT(stopResults, ElementsAre("ok"));
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(WindowFrameStreamTest, ReleasedStreamIgnoresLatePlatformReplies) {
  capture->holdContentReplies = true;
  startStream();
  // The pending lookup and timer hold weak references, so this destroys the stream, and the
  // released reply must not start a capture.
  stream.reset();
  capture->releaseContentReplies();
  scheduler.advanceBy(10s);
  EXPECT_THAT(capture->streams, IsEmpty());
  EXPECT_THAT(failures, IsEmpty());
}

}  // namespace
}  // namespace glimpse
