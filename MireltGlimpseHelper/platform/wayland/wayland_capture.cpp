#include "platform/wayland/wayland_capture.h"

#include <algorithm>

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

// Sway's IPC (a deadline of a second for each question), a new Wayland connection's round trip
// and a copy can each wait for seconds: lookups and screenshots run one at a time here, and only
// their answers reach the caller's queue.
Queue& captureWorker() {
  static const std::shared_ptr<Queue> worker = SerialQueue::make(queueLabel("wayland-capture"));
  return *worker;
}

GlimpseFailure windowGone() {
  return {"", "The window is no longer shown by the compositor."};
}

GlimpseFailure swayUnanswered() {
  return {"", "sway's IPC did not answer."};
}

const SwayView* findView(const std::vector<SwayView>& views, std::uint32_t windowID) {
  const auto found = std::find_if(views.begin(), views.end(),
                                  [windowID](const SwayView& view) { return view.id == windowID; });
  return found == views.end() ? nullptr : &*found;
}

Result<SharedImage> takeScreenshot(std::uint32_t windowID, int width, int height) {
  const std::optional<std::vector<SwayView>> views = SwayIPC::views();
  if (!views)
    return swayUnanswered();
  const SwayView* view = findView(*views, windowID);
  if (!view)
    return windowGone();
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
  return SharedImage(std::make_shared<const Image>(fitImage((*session)->image(), width, height)));
}

// A paced capture of one window's region: each tick takes what the compositor sent without
// waiting. The compositor holds each copy until the output changes, and a change elsewhere on the
// output is no new frame, so a still window yields idle samples only. The connection's set-up
// and sway's answers can wait, so the stream works on a worker of its own.
class ScreencopyStream : public PacedStream {
 public:
  ScreencopyStream(std::uint32_t windowID, StreamConfiguration configuration,
                   const std::shared_ptr<Queue>& queue, PlatformStreamHandlers handlers)
      : PacedStream(configuration, queue, std::move(handlers),
                    SerialQueue::make(queueLabel("wayland-stream"))),
        windowID_(windowID) {}

 private:
  Result<void> begin() override {
    Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
    if (!session)
      return session.failure();
    session_ = std::move(*session);
    failedCopies_ = 0;
    place_.reset();
    if (Result<void> requested = requestNext(); !requested) {
      session_.reset();
      return requested.failure();
    }
    return {};
  }

  void end() override { session_.reset(); }

  // The next copy of the window where sway shows it now. While sway does not answer (a stalled
  // compositor), the place it last gave serves: the copy then waits for the compositor too.
  Result<void> requestNext() {
    if (const std::optional<std::vector<SwayView>> views = SwayIPC::views()) {
      const SwayView* view = findView(*views, windowID_);
      if (!view)
        return windowGone();
      place_ = view->rect;
    }
    if (!place_)
      return swayUnanswered();
    return session_->request(*place_, true);
  }

  void tick() override {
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
          fitImageInto(session_->image(), configuration().width, configuration().height, *frame);
          deliver(std::move(frame));
        } else {
          report(FrameStatus::idle);
        }
        break;
    }
    if (Result<void> requested = requestNext(); !requested)
      fail(requested.failure());
  }

  const std::uint32_t windowID_;
  std::unique_ptr<ScreencopySession> session_;
  std::optional<CaptureRect> place_;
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
