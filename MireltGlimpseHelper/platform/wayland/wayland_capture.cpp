#include "platform/wayland/wayland_capture.h"

#include "core/trace.h"
#include "dispatch/bind.h"
#include "dispatch/main_loop.h"
#include "image/scale.h"
#include "platform/common/paced_stream.h"
#include "platform/wayland/screencopy_session.h"
#include "platform/wayland/sway_ipc.h"

namespace glimpse {

namespace {

constexpr std::chrono::seconds kScreenshotDeadline{3};
// A stream gives up after this many copies in a row that the compositor failed.
constexpr int kMaximumFailedCopies = 3;
// A stream asks sway for its window's place at least this often: a window that shrinks in place
// changes nothing around it and sends no event.
constexpr std::chrono::seconds kPlaceRefreshInterval{1};
// How long a tick waits for sway's answer after asking; a later tick takes a later answer.
constexpr std::chrono::milliseconds kPlaceWait{100};

// Sway's IPC (a deadline of a second for each question), a new Wayland connection's round trip
// and a copy can each wait for seconds: lookups and screenshots run one at a time here, and only
// their answers reach the caller's queue.
Queue& captureWorker() {
  static const std::shared_ptr<Queue> worker = SerialQueue::make(queueLabel("wayland-capture"));
  return *worker;
}

// The session's copy fitted into `frame`, read straight from the shared buffer where its layout
// allows.
void fitCopyInto(ScreencopySession& session, int width, int height, Image& frame) {
  const FitPlacement placement = fitImageInto(session.pixels(), width, height, frame);
  // The screen is opaque, whatever the fourth byte of the copy holds.
  makeOpaque(placement, frame);
}

Result<SharedImage> takeScreenshot(std::uint32_t windowID, int width, int height) {
  const std::optional<std::vector<SwayView>> views = SwayIPC::views();
  if (!views)
    return swayUnanswered();
  const SwayView* view = findSwayView(*views, windowID);
  if (!view)
    return swayWindowGone();
  Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
  if (!session)
    return session.failure();
  if (Result<void> requested = (*session)->request(view->rect, false); !requested)
    return requested.failure();
  const auto deadline = std::chrono::steady_clock::now() + kScreenshotDeadline;
  if ((*session)->poll(deadline) != ScreencopySession::Progress::ready) {
    trace("wayland", "screen copy of window ", windowID, " failed or timed out");
    return GlimpseFailure{"", "The compositor did not copy the window's region."};
  }
  Image image;
  fitCopyInto(**session, width, height, image);
  return SharedImage(std::make_shared<const Image>(std::move(image)));
}

// A paced capture of one window's region: each tick takes what the compositor sent without
// waiting. The compositor holds each copy until the output changes, and a change elsewhere on the
// output is no new frame, so a still window yields idle samples only. The window's place comes
// from one sway connection for the stream's life, asked again when sway's events or changes
// across the region's edge say it may have moved. The connections' set-up and sway's answers can
// wait, so the stream works on a worker of its own.
class ScreencopyStream : public PacedStream {
 public:
  ScreencopyStream(std::uint32_t windowID, StreamConfiguration configuration,
                   const std::shared_ptr<Queue>& queue, PlatformStreamHandlers handlers)
      : PacedStream(configuration, queue, std::move(handlers),
                    SerialQueue::make(queueLabel("wayland-stream"))),
        windowID_(windowID) {}

 private:
  Result<void> begin() override {
    Result<std::unique_ptr<SwayWindowFollower>> follower = SwayWindowFollower::open(windowID_);
    if (!follower)
      return follower.failure();
    Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
    if (!session)
      return session.failure();
    if (Result<void> requested = (*session)->request(*(*follower)->place(), true); !requested)
      return requested.failure();
    follower_ = std::move(*follower);
    session_ = std::move(*session);
    placeAskedAt_ = std::chrono::steady_clock::now();
    failedCopies_ = 0;
    return {};
  }

  void end() override {
    session_.reset();
    follower_.reset();
  }

  // Asks sway where the window is now and waits briefly for the answer. While sway does not
  // answer (a stalled compositor), the place it last gave serves: the copy then waits for the
  // compositor too.
  Result<void> refreshPlace() {
    placeAskedAt_ = std::chrono::steady_clock::now();
    if (Result<void> asked = follower_->askForTree(); !asked)
      return asked;
    return follower_->awaitTree(placeAskedAt_ + kPlaceWait);
  }

  void tick() override {
    if (Result<void> followed = follower_->update(); !followed) {
      fail(followed.failure());
      return;
    }
    switch (session_->poll(std::chrono::steady_clock::now())) {
      case ScreencopySession::Progress::pending:
        report(FrameStatus::idle);
        return;
      case ScreencopySession::Progress::failed:
        if (++failedCopies_ >= kMaximumFailedCopies) {
          fail({"", "The compositor failed to copy the window's region."});
          return;
        }
        break;
      case ScreencopySession::Progress::ready:
        failedCopies_ = 0;
        if (session_->regionChanged()) {
          std::unique_ptr<Image> frame = spareFrame();
          fitCopyInto(*session_, configuration().width, configuration().height, *frame);
          deliver(std::move(frame));
        } else {
          report(FrameStatus::idle);
        }
        break;
    }
    // A failed copy may have asked for a place that is gone.
    if (failedCopies_ > 0 || session_->changedAcrossRegion() ||
        std::chrono::steady_clock::now() - placeAskedAt_ >= kPlaceRefreshInterval) {
      if (Result<void> refreshed = refreshPlace(); !refreshed) {
        fail(refreshed.failure());
        return;
      }
    }
    if (Result<void> requested = session_->request(*follower_->place(), true); !requested)
      fail(requested.failure());
  }

  const std::uint32_t windowID_;
  std::unique_ptr<SwayWindowFollower> follower_;
  std::unique_ptr<ScreencopySession> session_;
  std::chrono::steady_clock::time_point placeAskedAt_;
  int failedCopies_ = 0;
};

class ScreencopyCapture : public CapturePlatform {
 public:
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    swayShareableContent(std::move(queue), std::move(completion));
  }

  bool supportsOneShotScreenshot() const override { return true; }
  // Screen copy reads the window's rectangle of the output, whatever lies above the window.
  bool capturesCoveringWindows() const override { return true; }

  void captureScreenshot(const ShareableWindow& window, int width, int height,
                         std::shared_ptr<Queue> queue, ScreenshotCompletion completion) override {
    postAndReply(
        captureWorker(),
        [id = window.windowID, width, height] { return takeScreenshot(id, width, height); },
        std::move(queue), std::move(completion));
  }

  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow& window,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override {
    return std::shared_ptr<PlatformStream>(std::make_shared<ScreencopyStream>(
        window.windowID, configuration, queue, std::move(handlers)));
  }
};

}  // namespace

void swayShareableContent(std::shared_ptr<Queue> queue,
                          CapturePlatform::ContentCompletion completion) {
  postAndReply(
      captureWorker(),
      []() -> Result<ShareableContent> {
        const std::optional<std::vector<SwayView>> views = SwayIPC::views();
        if (!views)
          return swayUnanswered();
        ShareableContent content;
        for (const SwayView& view : *views)
          content.windows.push_back({view.id, view.rect, view.pid});
        return content;
      },
      std::move(queue), std::move(completion));
}

std::shared_ptr<CapturePlatform> makeScreencopyCapture() {
  return std::make_shared<ScreencopyCapture>();
}

}  // namespace glimpse
