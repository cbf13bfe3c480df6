#include "platform/wayland/wayland_capture.h"

#include "core/trace.h"
#include "image/scale.h"
#include "platform/common/paced_stream.h"
#include "platform/wayland/screencopy_session.h"
#include "platform/wayland/sway_ipc.h"

namespace glimpse {

namespace {

constexpr std::chrono::seconds kScreenshotDeadline{3};
// A stream gives up after this many copies in a row that the compositor failed.
constexpr int kMaximumFailedCopies = 3;

GlimpseFailure windowGone() {
  return {"", "The window is no longer shown by the compositor."};
}

std::optional<CaptureRect> currentFrame(std::uint32_t windowID) {
  for (const SwayView& view : SwayIPC::views().value_or(std::vector<SwayView>{}))
    if (view.id == windowID)
      return view.rect;
  return std::nullopt;
}

Result<SharedImage> takeScreenshot(std::uint32_t windowID, int width, int height) {
  const std::optional<CaptureRect> frame = currentFrame(windowID);
  if (!frame)
    return windowGone();
  Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
  if (!session)
    return session.failure();
  if (Result<void> requested = (*session)->request(*frame, false); !requested)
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
// output is no new frame, so a still window yields idle samples only.
class ScreencopyStream : public PacedStream {
 public:
  ScreencopyStream(std::uint32_t windowID, StreamConfiguration configuration,
                   const std::shared_ptr<Queue>& queue, PlatformStreamHandlers handlers)
      : PacedStream(configuration, queue, std::move(handlers)), windowID_(windowID) {}

 private:
  Result<void> begin() override {
    Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
    if (!session)
      return session.failure();
    session_ = std::move(*session);
    failedCopies_ = 0;
    if (Result<void> requested = requestNext(); !requested) {
      session_.reset();
      return requested.failure();
    }
    return {};
  }

  void end() override { session_.reset(); }

  Result<void> requestNext() {
    const std::optional<CaptureRect> frame = currentFrame(windowID_);
    if (!frame)
      return windowGone();
    return session_->request(*frame, true);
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
    queue->async([id = window.windowID, width, height, completion = std::move(completion)] {
      completion(takeScreenshot(id, width, height));
    });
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
  queue->async([completion = std::move(completion)] {
    const std::optional<std::vector<SwayView>> views = SwayIPC::views();
    if (!views) {
      completion(GlimpseFailure{"", "sway's IPC did not answer."});
      return;
    }
    ShareableContent content;
    for (const SwayView& view : *views)
      content.windows.push_back({view.id, view.rect, view.pid});
    completion(std::move(content));
  });
}

std::shared_ptr<CapturePlatform> makeScreencopyCapture() {
  return std::make_shared<ScreencopyCapture>();
}

}  // namespace glimpse
