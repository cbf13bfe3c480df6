#include "platform/wayland/wayland_capture.h"

#include <atomic>

#include "image/scale.h"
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
  if ((*session)->poll(deadline) != ScreencopySession::Progress::ready)
    return GlimpseFailure{"", "The compositor did not copy the window's region."};
  return SharedImage(std::make_shared<const Image>(fitImage((*session)->image(), width, height)));
}

// A paced capture of one window's region on the owner's queue: each tick dispatches what the
// compositor sent without waiting. The compositor holds each copy until the region changes, so
// a still window costs one poll per tick and yields idle samples.
class ScreencopyStream : public PlatformStream,
                         public std::enable_shared_from_this<ScreencopyStream> {
 public:
  ScreencopyStream(std::uint32_t windowID, StreamConfiguration configuration,
                   const std::shared_ptr<Queue>& queue, PlatformStreamHandlers handlers)
      : windowID_(windowID),
        configuration_(configuration),
        queue_(queue),
        handlers_(std::move(handlers)) {}

  ~ScreencopyStream() override { timer_.cancel(); }

  void startCapture(Completion completion) override {
    post([self = shared_from_this(), completion = std::move(completion)] {
      Result<std::unique_ptr<ScreencopySession>> session = ScreencopySession::open();
      if (!session) {
        completion(session.failure());
        return;
      }
      self->session_ = std::move(*session);
      if (Result<void> requested = self->requestNext(); !requested) {
        self->session_.reset();
        completion(requested.failure());
        return;
      }
      self->arm();
      completion({});
    });
  }

  void updateConfiguration(const StreamConfiguration& configuration,
                           Completion completion) override {
    post([self = shared_from_this(), configuration, completion = std::move(completion)] {
      const bool paceChanged =
          configuration.minimumFrameInterval != self->configuration_.minimumFrameInterval;
      self->configuration_ = configuration;
      if (paceChanged && self->session_)
        self->arm();
      completion({});
    });
  }

  void stopCapture(Completion completion) override {
    post([self = shared_from_this(), completion = std::move(completion)] {
      self->timer_.cancel();
      self->session_.reset();
      completion({});
    });
  }

 private:
  void post(Task task) {
    if (auto queue = queue_.lock())
      queue->async(std::move(task));
  }

  void arm() {
    timer_.cancel();
    auto queue = queue_.lock();
    if (!queue)
      return;
    std::weak_ptr<ScreencopyStream> weak = weak_from_this();
    timer_ = queue->every(Duration::zero(), configuration_.minimumFrameInterval, [weak] {
      if (auto self = weak.lock())
        self->tick();
    });
  }

  Result<void> requestNext() {
    const std::optional<CaptureRect> frame = currentFrame(windowID_);
    if (!frame)
      return windowGone();
    return session_->request(*frame, true);
  }

  void stop(GlimpseFailure failure) {
    timer_.cancel();
    session_.reset();
    handlers_.onStopped(this, std::move(failure));
  }

  void tick() {
    if (!session_ || *outstanding_ >= configuration_.queueDepth)
      return;
    switch (session_->poll(std::chrono::steady_clock::now())) {
      case ScreencopySession::Progress::pending:
        handlers_.onSample({FrameStatus::idle, nullptr});
        return;
      case ScreencopySession::Progress::failed:
        if (++failedCopies_ >= kMaximumFailedCopies) {
          stop({"", "The compositor failed to copy the window's region."});
          return;
        }
        break;
      case ScreencopySession::Progress::ready: {
        failedCopies_ = 0;
        // The compositor reports changes of the whole output: one elsewhere is no new frame.
        if (!session_->regionChanged()) {
          handlers_.onSample({FrameStatus::idle, nullptr});
          break;
        }
        auto frame = std::make_unique<Image>(
            fitImage(session_->image(), configuration_.width, configuration_.height));
        ++*outstanding_;
        SharedImage shared(frame.release(), [outstanding = outstanding_](const Image* image) {
          delete image;
          --*outstanding;
        });
        handlers_.onSample({FrameStatus::complete, std::move(shared)});
        break;
      }
    }
    if (Result<void> requested = requestNext(); !requested)
      stop(requested.failure());
  }

  const std::uint32_t windowID_;
  StreamConfiguration configuration_;
  // Weak: the queue belongs to the stream's owner, which also owns this stream.
  const std::weak_ptr<Queue> queue_;
  const PlatformStreamHandlers handlers_;
  std::unique_ptr<ScreencopySession> session_;
  TimerHandle timer_;
  int failedCopies_ = 0;
  // Frames handed out and not yet released by the owner.
  std::shared_ptr<std::atomic<int>> outstanding_ = std::make_shared<std::atomic<int>>(0);
};

class ScreencopyCapture : public CapturePlatform {
 public:
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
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

  bool supportsOneShotScreenshot() const override { return true; }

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

GlimpseFailure noCaptureProtocol() {
  return {"", "The compositor offers no screen capture protocol."};
}

class UnavailableWaylandCapture : public CapturePlatform {
 public:
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    queue->async([completion = std::move(completion)] { completion(noCaptureProtocol()); });
  }
  bool supportsOneShotScreenshot() const override { return true; }
  void captureScreenshot(const ShareableWindow&, int, int, std::shared_ptr<Queue> queue,
                         ScreenshotCompletion completion) override {
    queue->async([completion = std::move(completion)] { completion(noCaptureProtocol()); });
  }
  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow&,
                                                     const StreamConfiguration&,
                                                     std::shared_ptr<Queue>,
                                                     PlatformStreamHandlers) override {
    return noCaptureProtocol();
  }
};

}  // namespace

std::shared_ptr<CapturePlatform> makeScreencopyCapture() {
  return std::make_shared<ScreencopyCapture>();
}

std::shared_ptr<CapturePlatform> makeUnavailableWaylandCapture() {
  return std::make_shared<UnavailableWaylandCapture>();
}

}  // namespace glimpse
