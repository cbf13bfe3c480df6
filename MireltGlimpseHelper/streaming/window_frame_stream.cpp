/*
 * Captures one window as a run of frames and watches over that capture until it ends. A start
 * checks the permission, looks the window up or takes the one picked in the dialog, then makes and
 * starts a platform stream; samples flow to the frame handler while an optional timer follows the
 * window's size and existence. The state is plain members without a lock, because the steps run as
 * tasks on one serial queue. Failures go through fail(), which stops the stream first, and stops
 * end in completeStop(), which keeps the one result for everybody who asks.
 */
#include "streaming/window_frame_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/options.h"
#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/permissions.h"
#include "platform/window_description.h"
#include "streaming/picked_window.h"
#include "streaming/shareable_window.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;
using Self = WindowFrameStream;

// How long a stream waits for a frame: the first one after the start, and the next one while
// the window server does not answer.
constexpr Duration kFrameTimeout = 6s;
constexpr Duration kWindowMonitorInterval = 1s;

GlimpseFailure frameTimedOut() {
  return {"capture_timed_out", "The selected window did not deliver a frame."};
}

GlimpseFailure windowClosed() {
  return {"target_unavailable", "The selected window was closed. Waiting for the next target."};
}

// One side in pixels: rounded half away from zero, at least 2, at most `maximum`.
int pixelSide(double value, double maximum) {
  // std::min keeps a NaN in `value`, and the test below is false for it, so NaN gives 2 and never
  // reaches the cast.
  const double rounded = std::round(std::min(value, maximum));
  return rounded >= 2 ? static_cast<int>(rounded) : 2;
}

}  // namespace

FrameSize frameSizeFor(WindowSize sourceSize, double maximumDimension, double scaleFactor) {
  const double longer = std::max(sourceSize.width, sourceSize.height);
  // 800 x 600 points with a maximum of 960 give 1.2, which wins over a factor of 2.0: 960 x 720
  // pixels. A NaN width makes the bound NaN, and then the factor applies alone.
  const double bound = maximumDimension / longer;
  const double scale = std::isnan(bound) ? scaleFactor : std::min(bound, scaleFactor);
  return {pixelSide(sourceSize.width * scale, maximumDimension),
          pixelSide(sourceSize.height * scale, maximumDimension)};
}

std::shared_ptr<WindowFrameStream> WindowFrameStream::make(Dispatcher& dispatcher,
                                                           Options options) {
  return std::shared_ptr<WindowFrameStream>(new WindowFrameStream(dispatcher, std::move(options)));
}

// The clamp to at least 1 frame per second keeps the division in configuration() away from zero.
// Whether this is the picked window is settled here once.
WindowFrameStream::WindowFrameStream(Dispatcher& dispatcher, Options options)
    : windowID_(options.windowID),
      ownerPID_(options.ownerPID),
      maximumDimension_(options.maximumDimension),
      pickedWindow_(isPickedWindow(options.windowID, options.seam.windows, options.seam.capture)),
      monitorsWindow_(options.monitorsWindow),
      onFrame_(std::move(options.onFrame)),
      onFailure_(std::move(options.onFailure)),
      queue_(dispatcher.makeSerialQueue("window-frame-stream")),
      seam_(options.seam),
      framesPerSecond_(std::max(options.framesPerSecond, 1)),
      scaleFactor_(options.scaleFactor) {}

void WindowFrameStream::start() {
  // The strong reference keeps the stream alive until its start has run. The lookup after that
  // holds a weak one, so releasing the stream abandons a start that still waits for its lookup.
  queue_->async([self = shared_from_this()] { self->startOnQueue(); });
}

void WindowFrameStream::stop(StopCompletion completion) {
  // The strong reference lets the stop finish and call its completion even when the caller drops
  // the stream right away.
  queue_->async(onceTask([self = shared_from_this(), completion = std::move(completion)]() mutable {
    self->stopOnQueue(std::move(completion));
  }));
}

void WindowFrameStream::startOnQueue() {
  // A stop that ran first has already been completed, so nothing may start after it.
  if (stopped_)
    return;
  if (!seam_.permissions.isGranted(GlimpsePermission::screenRecording)) {
    fail({"screen_recording_required",
          "Screen Recording is required for the preview, and this desktop does not grant it now."});
    return;
  }
  lastFrameAt_ = queue_->now();
  // Armed before the lookup, so a lookup that never replies times out as well. It is not
  // cancelled: a first frame or a stop turns it into a no-op.
  queue_->after(kFrameTimeout, bindWeak(weak_from_this(), [](Self& self) {
                  if (!self.stopped_ && !self.receivedFrame_)
                    self.fail(frameTimedOut());
                }));
  if (!pickedWindow_) {
    seam_.capture.shareableContent(queue_, bindWeak(weak_from_this(), &Self::continueWithContent));
    return;
  }
  // Nobody knows which process owns the window the user will pick.
  if (ownerPID_) {
    fail(
        {"target_unavailable", "The owner of the window picked in the sharing dialog is unknown."});
    return;
  }
  trace("frame-stream", "window ", windowID_, ": starting on the window picked in the dialog");
  startStream({.windowID = windowID_});
}

void WindowFrameStream::continueWithContent(Result<ShareableContent> content) {
  if (stopped_)
    return;
  const Result<ShareableWindow> window = findShareableWindow(content, windowID_, ownerPID_);
  if (!window) {
    fail(window.failure());
    return;
  }
  // Set before startStream(), because configuration() scales from it and checkWindow() compares
  // against it.
  sourceSize_ = {window->frame.width, window->frame.height};
  trace("frame-stream", "window ", windowID_, ": starting at ", sourceSize_.width, " x ",
        sourceSize_.height, " points");
  startStream(*window);
}

void WindowFrameStream::startStream(const ShareableWindow& window) {
  // Weak, since the stream owns the platform stream that is given these handlers; strong ones
  // could keep the two alive through each other.
  PlatformStreamHandlers handlers{
      .onSample = bindWeak(weak_from_this(), &Self::handleSample),
      .onStopped = bindWeak(weak_from_this(), &Self::handleStopNotice),
  };
  auto made = seam_.capture.makeStream(window, configuration(), queue_, std::move(handlers));
  if (!made) {
    fail({"capture_setup_failed", made.failure().message});
    return;
  }
  stream_ = std::move(made.value());
  // Raised before the call, so that a stop arriving before the reply waits for it in
  // stopOnQueue().
  startingCapture_ = true;
  // Strong, unlike the handlers: a stop that waits for this reply must be finished even if the
  // stream is released meanwhile.
  stream_->startCapture([self = shared_from_this()](Result<void> result) {
    self->handleStartCompletion(std::move(result));
  });
  // The picked window has no bounds to follow: its stream ends when the cast does.
  if (monitorsWindow_ && !pickedWindow_)
    startWindowMonitor();
}

void WindowFrameStream::handleStartCompletion(Result<void> result) {
  // Cleared first: fail() below runs the stop at once, which would otherwise go on waiting for
  // this very reply.
  startingCapture_ = false;
  if (!result) {
    // Dropped before fail(), so the stop finds nothing to halt and completes with success.
    stream_.reset();
    fail({"capture_start_failed", result.failure().message});
  }
  // A stop that arrived while the start was pending is finished here.
  if (stopped_ && !stopResult_)
    stopCaptureOnQueue();
}

void WindowFrameStream::handleSample(StreamSample sample) {
  if (stopped_ || sample.status != FrameStatus::complete || !sample.image)
    return;
  receivedFrame_ = true;
  lastFrameAt_ = queue_->now();
  onFrame_(sample.image);
}

void WindowFrameStream::handleStopNotice(const PlatformStream* stoppedStream,
                                         GlimpseFailure error) {
  // Once stopCaptureOnQueue() has given the stream up, a late notice matches nothing, and the
  // stopCapture reply alone completes the stop.
  if (!stream_ || stream_.get() != stoppedStream)
    return;
  // The capture has ended by itself, so it is dropped before the stop can call stopCapture on it.
  // With the start flag cleared too, fail() does not wait for a start reply.
  stream_.reset();
  startingCapture_ = false;
  // Stopping with the stream still held means that the stop was waiting for the start; it ends
  // here with success.
  if (stopped_) {
    completeStop({});
  } else {
    fail({"capture_stopped", std::move(error.message)});
  }
}

StreamConfiguration WindowFrameStream::configuration() const {
  // The picked window's frames keep the cast's own size: there are no bounds to scale to.
  const FrameSize size =
      pickedWindow_ ? FrameSize{} : frameSizeFor(sourceSize_, maximumDimension_, scaleFactor_);
  return {
      .width = size.width,
      .height = size.height,
      .minimumFrameInterval = std::chrono::duration_cast<Duration>(
          std::chrono::duration<double>(1.0 / framesPerSecond_)),
      .queueDepth = monitorsWindow_ ? 2 : 1,
  };
}

void WindowFrameStream::startWindowMonitor() {
  timer_ = queue_->every(kWindowMonitorInterval, kWindowMonitorInterval,
                         bindWeak(weak_from_this(), [](Self& self) {
                           if (!self.stopped_)
                             self.checkWindow();
                         }));
}

void WindowFrameStream::checkWindow() {
  std::optional<WindowDescription> description = seam_.windows.windowDescription(windowID_);
  if (!description) {
    // No description is a closed window or a window server that did not answer (a stalled
    // compositor). One that gives no list at all now has not answered: the next check looks
    // again, unless no frame came for as long as a stream waits for one. One that does answer is
    // asked once more.
    if (!seam_.windows.onScreenWindows()) {
      trace("frame-stream", "window ", windowID_, ": the window server did not answer");
      if (queue_->now() - lastFrameAt_ >= kFrameTimeout)
        fail(frameTimedOut());
      return;
    }
    description = seam_.windows.windowDescription(windowID_);
  }
  if (!description) {
    fail(windowClosed());
    return;
  }
  const std::optional<double> owner = numberValue(*description, window_key::ownerPID);
  const std::optional<CaptureRect> bounds = boundsValue(*description);
  // Without a required owner any numeric one passes, but a missing one still counts as closed. The
  // negated comparison also rejects NaN sides, which a plain less-than test would let through.
  if (!owner || (ownerPID_ && *owner != static_cast<double>(*ownerPID_)) || !bounds ||
      !(bounds->width >= kMinimumWindowSide && bounds->height >= kMinimumWindowSide)) {
    fail(windowClosed());
    return;
  }
  const WindowSize size{bounds->width, bounds->height};
  if (size == sourceSize_)
    return;
  // Stored before the update, which reads it through configuration(); it also keeps the next check
  // from sending the same size again. A window that merely moves never gets here.
  sourceSize_ = size;
  if (stream_)
    updateConfiguration();
}

void WindowFrameStream::updateConfiguration() {
  stream_->updateConfiguration(
      configuration(), bindWeak(weak_from_this(), [](Self& self, const Result<void>& result) {
        if (!result)
          self.fail({"capture_configuration_failed", result.failure().message});
      }));
}

void WindowFrameStream::stopOnQueue(StopCompletion completion) {
  if (stopResult_) {
    if (completion)
      std::move(completion)(*stopResult_);
    return;
  }
  if (completion)
    stopCompletions_.push_back(std::move(completion));
  if (stopped_)
    return;
  // From here on samples, timers and fail() do nothing, even while the platform is still stopping.
  stopped_ = true;
  timer_.cancel();
  timer_ = {};
  if (startingCapture_)
    return;  // the start completion finishes the stop
  stopCaptureOnQueue();
}

void WindowFrameStream::stopCaptureOnQueue() {
  if (!stream_) {
    completeStop({});
    return;
  }
  // Emptying stream_ first means that stopCapture is called once and that later stop notices no
  // longer match.
  std::exchange(stream_, nullptr)->stopCapture([self = shared_from_this()](Result<void> result) {
    self->completeStop(result);
  });
}

void WindowFrameStream::completeStop(const Result<void>& result) {
  trace("frame-stream", "window ", windowID_, ": stopped",
        result ? std::string() : " with an error: " + result.failure().message);
  // Stored, and the list emptied, before the completions run: each is called once, and later
  // requests take the stored result.
  stopResult_ = result;
  for (StopCompletion& completion : std::exchange(stopCompletions_, {}))
    std::move(completion)(result);
}

void WindowFrameStream::fail(GlimpseFailure failure) {
  // Keeps the promise of a single failure: stopOnQueue() below sets stopped_, so a second call
  // ends here.
  if (stopped_)
    return;
  trace("frame-stream", "window ", windowID_, ": ", failure.code, ": ", failure.message);
  stopOnQueue({});
  onFailure_(failure);
}

}  // namespace glimpse
