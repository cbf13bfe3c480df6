/*
 * Drives the one-frame capture against simulated windows, permissions and capture on a virtual
 * clock. CaptureHarness holds the simulated platform and records each result; StreamPathHarness
 * turns one-shot screenshots off to force the stream path. A test first arranges the simulated
 * replies, then calls start, then releases held replies or advances time. Most end by moving past
 * the 6-second time-out, to show that a decided capture reports nothing more.
 */
#include "snapshot/one_frame_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// The failure table uses kWindowID + 1 as a window that is present but not the selected one.
constexpr std::uint32_t kWindowID = 7;

const GlimpseFailure kTimedOut{"capture_timed_out", "Timed out while capturing the window."};

// A one-frame capture on virtual time; the window sits on a 2-pixels-per-point display unless a
// test places it elsewhere.
struct CaptureHarness {
  // The same bounds go to the simulated window and, in start, to the selection. A test that needs
  // the two to differ replaces contentReply.
  explicit CaptureHarness(CaptureRect bounds = {0, 0, 3000, 2000}) : bounds(bounds) {
    // The stream path fails without this permission, as the stream failure table shows by clearing
    // it.
    permissions->granted = {GlimpsePermission::screenRecording};
    // 40000 pixels across 20000 points give the scale of 2.
    windows->setDisplays(std::vector<DisplayDescription>{
        {.displayID = 1, .bounds = {0, 0, 20000, 20000}, .pixelsWide = 40000}});
    capture->addWindow({kWindowID, bounds, 50});
    // Small pixels keep the tests light; the requested size is checked on the request.
    capture->screenshotReply = makeFilledImage(4, 3, 0xff445566);
  }

  // Runs the work that is due now without moving the clock, so the 6-second time-out is still
  // pending when this returns.
  void start() {
    oneFrame = OneFrameWindowCapture::make(
        scheduler, {.seam = {.permissions = *permissions, .capture = *capture, .windows = *windows},
                    .window = SelectedWindow{.windowID = kWindowID, .bounds = bounds},
                    .queue = owner,
                    .completion = [this](Result<SharedImage> result) {
                      // Recorded inside the completion, because the current queue can be told only
                      // while it runs.
                      resultsOnOwnerQueue.push_back(owner->isCurrent());
                      results.push_back(std::move(result));
                    }});
    oneFrame->start();
    scheduler.runUntilIdle();
  }

  // The one result, as "code: message", or "image W x H".
  std::string onlyResult() const {
    // Any count but one yields text such as "0 results", so comparing this string also checks that
    // the completion ran exactly once.
    if (results.size() != 1)
      return std::to_string(results.size()) + " results";
    const Result<SharedImage>& result = results.front();
    if (!result)
      return result.failure().code + ": " + result.failure().message;
    return "image " + std::to_string(result.value()->width) + " x " +
           std::to_string(result.value()->height);
  }

  CaptureRect bounds;
  VirtualScheduler scheduler;
  // Must follow scheduler, since members are initialized in the order of declaration and this one
  // calls makeSerialQueue.
  std::shared_ptr<Queue> owner = scheduler.makeSerialQueue("owner");
  std::shared_ptr<SimCapture> capture = std::make_shared<SimCapture>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  // The harness is the owner that keeps the capture alive; resetting this pointer is how a test
  // releases it. It is declared after scheduler, to which the capture keeps a reference, so it is
  // destroyed first.
  std::shared_ptr<OneFrameWindowCapture> oneFrame;
  std::vector<Result<SharedImage>> results;
  std::vector<bool> resultsOnOwnerQueue;
};

TEST(OneFrameCaptureTest, ScreenshotSizeIsBoundedByDensityAndLongerSide) {
  struct Case {
    CaptureRect frame;
    int width;
    int height;
  };
  // At scale 2, 3000 x 2000 doubles to 6000 x 4000 and fits. 6000 x 1000 doubles to 12000 x 2000,
  // and shrinking the longer side to 8192 leaves 1365.3, cut to 1365. 2 x 16384 doubles to 4 x
  // 32768; a quarter of that would be 1 pixel wide, but 2 is expected. 2 x 2 is simply doubled to
  // 4 x 4.
  const Case cases[] = {
      {{0, 0, 3000, 2000}, 6000, 4000},
      {{0, 0, 6000, 1000}, 8192, 1365},
      {{0, 0, 2, 16384}, 2, 8192},
      {{0, 0, 2, 2}, 4, 4},
  };
  for (const Case& c : cases) {
    CaptureHarness t(c.frame);
    t.start();
    // An ASSERT, not an EXPECT, because the next lines index the vector and must not run when it
    // is empty.
    ASSERT_EQ(t.capture->screenshotRequests.size(), 1u);
    EXPECT_EQ(t.capture->screenshotRequests[0].window.windowID, kWindowID);
    EXPECT_EQ(t.capture->screenshotRequests[0].width, c.width) << c.frame.width;
    EXPECT_EQ(t.capture->screenshotRequests[0].height, c.height) << c.frame.width;
    // This is the size of the harness's small reply. The requested size has no effect on it.
    EXPECT_EQ(t.onlyResult(), "image 4 x 3");
    EXPECT_EQ(t.resultsOnOwnerQueue, std::vector<bool>{true}) << "the owner's queue, not main";
    // No second result, not even from the time-out.
    t.scheduler.advanceBy(10s);
    EXPECT_EQ(t.results.size(), 1u);
  }
}

// Both candidate densities give a different request: 800 x 600 at scale 1 from the selected
// bounds, 1600 x 1200 at scale 2 from the content frame.
TEST(OneFrameCaptureTest, DensityComesFromTheSelectedBoundsNotTheContentFrame) {
  CaptureHarness t({0, 0, 800, 600});
  // The selected bounds lie on a 1-pixel-per-point display; the content reports the window on a
  // 2-pixels-per-point one.
  t.windows->setDisplays(std::vector<DisplayDescription>{
      {.displayID = 1, .bounds = {0, 0, 1000, 1000}, .pixelsWide = 1000},
      {.displayID = 2, .bounds = {1000, 0, 1000, 1000}, .pixelsWide = 2000}});
  // An x of 1100 puts the reported frame on the second display, which starts at 1000.
  t.capture->contentReply = ShareableContent{{{kWindowID, {1100, 0, 800, 600}, 50}}};
  t.start();
  ASSERT_EQ(t.capture->screenshotRequests.size(), 1u);
  EXPECT_EQ(t.capture->screenshotRequests[0].width, 800);
  EXPECT_EQ(t.capture->screenshotRequests[0].height, 600);
}

// Covers each place where the one-shot path can fail by itself. The first three cases end at the
// window lookup, before a screenshot is requested; the last three fail on the screenshot reply.
TEST(OneFrameCaptureTest, OneShotFailures) {
  struct Case {
    const char* name;
    std::function<void(CaptureHarness&)> arrange;
    std::string expected;
    bool screenshotRequested;
  };
  // The codes in the simulated failures are left empty because the capture sets its own and
  // carries over the message alone. Without a message, or with a null image, the fixed text about
  // no delivered image takes its place.
  const Case cases[] = {
      {"lookup error with a description",
       [](auto& t) {
         t.capture->contentReply = GlimpseFailure{"", "Lookup refused."};
       },
       "target_unavailable: Lookup refused.", false},
      {"window closed since selection",
       [](auto& t) {
         t.capture->contentReply = ShareableContent{{{kWindowID + 1, {}, 50}}};
       },
       "target_unavailable: The selected window is no longer available.", false},
      {"height not a number",
       [](auto& t) {
         t.capture->contentReply = ShareableContent{{{kWindowID, {0, 0, 800, std::nan("")}}}};
       },
       "invalid_window_dimensions: The selected window has no capturable area.", false},
      {"screenshot error with a description",
       [](auto& t) {
         t.capture->screenshotReply = GlimpseFailure{"", "No pixels today."};
       },
       "capture_failed: No pixels today.", true},
      {"screenshot error without a description",
       [](auto& t) { t.capture->screenshotReply = GlimpseFailure{}; },
       "capture_failed: The selected window did not deliver an image.", true},
      {"neither image nor error", [](auto& t) { t.capture->screenshotReply = SharedImage{}; },
       "capture_failed: The selected window did not deliver an image.", true},
  };
  for (const Case& c : cases) {
    CaptureHarness t;
    // Must come before start, which already runs the simulated replies to their end.
    c.arrange(t);
    t.start();
    EXPECT_EQ(t.onlyResult(), c.expected) << c.name;
    EXPECT_EQ(t.resultsOnOwnerQueue, std::vector<bool>{true}) << c.name;
    EXPECT_EQ(t.capture->screenshotRequests.size(), c.screenshotRequested ? 1u : 0u) << c.name;
    t.scheduler.advanceBy(10s);
    EXPECT_EQ(t.results.size(), 1u) << c.name;
  }
}

// The lookup is held open across the deadline. 5999 ms bring no result, and the one further
// millisecond reaches the 6 s limit.
TEST(OneFrameCaptureTest, TimeOutDuringTheLookupRequestsNoScreenshot) {
  CaptureHarness t;
  t.capture->holdContentReplies = true;
  t.start();
  t.scheduler.advanceBy(5999ms);
  EXPECT_THAT(t.results, IsEmpty());
  t.scheduler.advanceBy(1ms);
  EXPECT_EQ(t.onlyResult(), "capture_timed_out: Timed out while capturing the window.");

  // The capture is still alive, so the late content does reach continueWithContent. The check of
  // completion_ there is what keeps the screenshot from being requested.
  t.capture->releaseContentReplies();
  t.scheduler.runUntilIdle();
  EXPECT_THAT(t.capture->screenshotRequests, IsEmpty());
  EXPECT_EQ(t.results.size(), 1u);
}

// Here the screenshot was requested in time and its reply comes after the time-out. The image gets
// as far as finish, which drops it because the completion has been used.
TEST(OneFrameCaptureTest, LateScreenshotIsDropped) {
  CaptureHarness t;
  t.capture->holdScreenshotReplies = true;
  t.start();
  t.scheduler.advanceBy(6s);
  EXPECT_EQ(t.onlyResult(), "capture_timed_out: Timed out while capturing the window.");
  t.capture->releaseScreenshotReplies();
  t.scheduler.runUntilIdle();
  EXPECT_EQ(t.results.size(), 1u);
}

TEST(OneFrameCaptureTest, ReleasedCaptureIgnoresLateReplies) {
  CaptureHarness t;
  t.capture->holdContentReplies = true;
  t.start();
  // Drops the last owner while the lookup is pending. The weak callbacks then have nothing to
  // call, so neither the released reply nor the time-out produces a result.
  t.oneFrame.reset();
  t.capture->releaseContentReplies();
  t.scheduler.advanceBy(10s);
  EXPECT_THAT(t.capture->screenshotRequests, IsEmpty());
  EXPECT_THAT(t.results, IsEmpty());
}

// Without one-shot screenshots the image is the first frame of a stream.
struct StreamPathHarness : CaptureHarness {
  StreamPathHarness() { capture->oneShotScreenshots = false; }
};

// Checks the order of the stream path: the first frame triggers the stop, and the result waits
// until that stop has completed.
TEST(OneFrameCaptureTest, StreamPathReportsTheFirstFrameOnceTheStreamStopped) {
  StreamPathHarness t;
  // Keeps the stop pending, so that the time between the first frame and the result can be
  // observed.
  t.capture->streamBehaviour.holdStop = true;
  t.start();
  ASSERT_EQ(t.capture->streams.size(), 1u);
  auto stream = t.capture->lastStream();
  // The window's 3000 x 2000 points at scale 2 give 6000 x 4000, below the 8192 limit. The frame
  // interval is one sixtieth of a second, from the 60 frames per second the capture asks for.
  EXPECT_EQ(stream->initialConfiguration,
            (StreamConfiguration{.width = 6000,
                                 .height = 4000,
                                 .minimumFrameInterval = std::chrono::duration_cast<Duration>(
                                     std::chrono::duration<double>(1.0 / 60)),
                                 .queueDepth = 1}));
  EXPECT_THAT(t.capture->screenshotRequests, IsEmpty());

  // The two frames differ in colour, so the pixel checks below can tell which of them was
  // reported.
  stream->deliverFrame(60, 40, 0xff0000ff);
  stream->deliverFrame(60, 40, 0xff00ff00);
  t.scheduler.runUntilIdle();
  // The second frame found stream_ already taken, so it caused no second stop.
  EXPECT_EQ(stream->stopCount, 1);
  EXPECT_THAT(t.results, IsEmpty());

  stream->finishStop();
  t.scheduler.runUntilIdle();
  ASSERT_EQ(t.onlyResult(), "image 60 x 40");
  EXPECT_EQ(t.results[0].value()->pixels[0], 0xff);  // blue byte of the first frame
  EXPECT_EQ(t.results[0].value()->pixels[1], 0x00);
  t.scheduler.advanceBy(10s);
  EXPECT_EQ(t.results.size(), 1u);
}

// Each case sets up the simulation before start and acts on the running stream after it, because
// the stream does not exist earlier.
TEST(OneFrameCaptureTest, StreamPathFailures) {
  struct Case {
    const char* name;
    std::function<void(StreamPathHarness&)> arrange;
    std::function<void(StreamPathHarness&)> act;
    std::string expected;
  };
  // A refused stop turns a delivered frame into a failure. With the stop held, the system's notice
  // reaches finish first and beats the frame. With the start held, no frame can come and the
  // time-out decides.
  const Case cases[] = {
      {"stop refused after the first frame",
       [](auto& t) {
         t.capture->streamBehaviour.stopResult = GlimpseFailure{"", "Stuck."};
       },
       [](auto& t) { t.capture->lastStream()->deliverFrame(8, 8); }, "capture_stop_failed: Stuck."},
      {"stream failure passes through unchanged", [](auto& t) { t.permissions->granted.clear(); },
       [](auto&) {},
       "screen_recording_required: Screen Recording is required for the preview, and this desktop "
       "does not grant it now."},
      {"failure reaching finish before the stop completes",
       [](auto& t) { t.capture->streamBehaviour.holdStop = true; },
       [](auto& t) {
         t.capture->lastStream()->deliverFrame(8, 8);
         t.capture->lastStream()->raiseStopNotice({"", "Ended by the system."});
       },
       "capture_stopped: Ended by the system."},
      {"no frame in time", [](auto& t) { t.capture->streamBehaviour.holdStart = true; },
       [](auto& t) { t.scheduler.advanceBy(6s); },
       "capture_timed_out: Timed out while capturing the window."},
  };
  for (const Case& c : cases) {
    StreamPathHarness t;
    c.arrange(t);
    t.start();
    c.act(t);
    t.scheduler.runUntilIdle();
    EXPECT_EQ(t.onlyResult(), c.expected) << c.name;
    // lastStream may be null for a case that failed before a stream was made.
    if (auto stream = t.capture->lastStream()) {
      // Completes whatever the case held back. These late replies, and the time-out after them,
      // must not add a second result.
      stream->finishStart();
      stream->finishStop();
    }
    t.scheduler.advanceBy(10s);
    EXPECT_EQ(t.results.size(), 1u) << c.name;
  }
}

TEST(OneFrameCaptureTest, TimeOutStopsTheStream) {
  StreamPathHarness t;
  t.start();
  auto stream = t.capture->lastStream();
  // An idle delivery carries no image, so it must not count as the first frame; the capture goes
  // on waiting until the time-out.
  stream->deliver({FrameStatus::idle, nullptr});
  t.scheduler.advanceBy(6s);
  EXPECT_EQ(t.onlyResult(), "capture_timed_out: Timed out while capturing the window.");
  // The stop comes from finish here, which took the stored stream when the time-out won.
  EXPECT_EQ(stream->stopCount, 1);
  stream->deliverFrame(8, 8);
  t.scheduler.advanceBy(10s);
  EXPECT_EQ(t.results.size(), 1u);
}

}  // namespace
}  // namespace glimpse
