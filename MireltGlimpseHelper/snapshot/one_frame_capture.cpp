/*
 * Settles one window capture with whichever comes first: an image, a failure or the time-out.
 * start arms the time-out and then takes one of two paths: captureImage looks the window up and
 * requests a screenshot, while startLegacyStream waits for a stream's first frame and stops the
 * stream before reporting. Both paths and the timer meet in finish. There completionLock_ guards
 * completion_ and stream_, and an emptied completion_ marks the result as decided. Callbacks hold
 * the capture weakly, so its owner must keep it alive until the completion runs.
 */
#include "snapshot/one_frame_capture.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "dispatch/bind.h"
#include "streaming/picked_window.h"
#include "streaming/shareable_window.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;
using Self = OneFrameWindowCapture;

constexpr Duration kCaptureTimeout = 6s;
// The longer side of a one-frame capture never exceeds this many pixels.
constexpr int kMaximumCaptureDimension = 8192;
// The stream path asks for frames quickly so that the first one arrives soon.
constexpr int kLegacyStreamFramesPerSecond = 60;

}  // namespace

std::shared_ptr<OneFrameWindowCapture> OneFrameWindowCapture::make(Dispatcher& dispatcher,
                                                                   Options options) {
  return std::shared_ptr<OneFrameWindowCapture>(
      new OneFrameWindowCapture(dispatcher, std::move(options)));
}

OneFrameWindowCapture::OneFrameWindowCapture(Dispatcher& dispatcher, Options options)
    : dispatcher_(dispatcher),
      seam_(options.seam),
      callbackQueue_(std::move(options.queue)),
      selectedWindow_(std::move(options.window)),
      completion_(std::move(options.completion)) {}

void OneFrameWindowCapture::start() {
  // Armed before any request, so a reply that never comes still ends in a failure. The timer is
  // not cancelled after a result; it then finds completion_ empty in finish and does nothing.
  callbackQueue_->after(
      kCaptureTimeout, bindWeak(weak_from_this(), [](Self& self) {
        self.finish(GlimpseFailure{"capture_timed_out", "Timed out while capturing the window."});
      }));
  // The picked window has no bounds to size a screenshot: its image is a stream's first frame.
  if (seam_.capture.supportsOneShotScreenshot() &&
      !isPickedWindow(selectedWindow_.windowID, seam_.windows, seam_.capture)) {
    captureImage();
  } else {
    startLegacyStream();
  }
}

void OneFrameWindowCapture::captureImage() {
  seam_.capture.shareableContent(callbackQueue_,
                                 bindWeak(weak_from_this(), &Self::continueWithContent));
}

void OneFrameWindowCapture::continueWithContent(Result<ShareableContent> content) {
  // A failed lookup goes in as it is and comes out as this window's failure, so one check covers
  // both a failed lookup and a missing window.
  const Result<ShareableWindow> window = findShareableWindow(content, selectedWindow_.windowID);
  if (!window) {
    finish(window.failure());
    return;
  }
  const double width = window->frame.width;
  const double height = window->frame.height;
  // The density of the display that shows the window as the window list placed it.
  const double scale = backingScale(seam_.windows, selectedWindow_.bounds);
  // A 6000 x 1000 window at scale 2 would need 12000 x 2000 pixels; the limit brings that down to
  // 8192 x 1365.
  const FrameSize size = frameSizeFor({width, height}, kMaximumCaptureDimension, scale);
  {
    MutexLock lock(completionLock_);
    if (!completion_)
      return;  // the time-out won: no screenshot is requested
  }
  seam_.capture.captureScreenshot(
      *window, size.width, size.height, callbackQueue_,
      bindWeak(weak_from_this(), [](Self& self, Result<SharedImage> image) {
        // A successful result can still hold a null image, so both levels are tested before it
        // counts as a capture.
        if (image && image.value()) {
          self.finish(std::move(image));
        } else {
          const bool described = !image && !image.failure().message.empty();
          self.finish(GlimpseFailure{"capture_failed",
                                     described ? image.failure().message
                                               : "The selected window did not deliver an image."});
        }
      }));
}

void OneFrameWindowCapture::startLegacyStream() {
  const double scale = backingScale(seam_.windows, selectedWindow_.bounds);
  auto stream = WindowFrameStream::make(
      dispatcher_,
      {.seam = seam_,
       .windowID = selectedWindow_.windowID,
       .maximumDimension = kMaximumCaptureDimension,
       .scaleFactor = scale,
       .framesPerSecond = kLegacyStreamFramesPerSecond,
       .onFrame = bindWeak(weak_from_this(), &Self::handleStreamFrame),
       .onFailure = bindWeak(weak_from_this(), [](Self& self, const GlimpseFailure& failure) {
         self.finish(failure);
       })});
  MutexLock lock(completionLock_);
  // If the time-out has already won, the new stream is dropped unstarted. Otherwise it is stored
  // before it starts, so that finish can find it and stop it.
  if (!completion_)
    return;
  stream_ = stream;
  stream->start();  // returns at once, so holding the lock is safe
}

void OneFrameWindowCapture::handleStreamFrame(const SharedImage& frame) {
  std::shared_ptr<WindowFrameStream> stream;
  {
    MutexLock lock(completionLock_);
    // Taking the stream out under the lock lets one frame alone claim it. It also leaves finish
    // nothing to stop, so the stream is not stopped twice.
    stream = std::exchange(stream_, nullptr);
  }
  // Only the first frame counts; later ones, or frames after the result, are dropped.
  if (stream)
    stopLegacyStream(stream, frame);
}

void OneFrameWindowCapture::stopLegacyStream(const std::shared_ptr<WindowFrameStream>& stream,
                                             SharedImage image) {
  // The image travels in the stop callback and is reported once the stream has stopped. Until then
  // completion_ is still set, so a time-out or a stream failure can win and the image is lost.
  stream->stop(bindWeak(
      weak_from_this(), [image = std::move(image)](Self& self, const Result<void>& stopped) {
        if (stopped) {
          self.finish(image);
        } else {
          self.finish(GlimpseFailure{"capture_stop_failed", stopped.failure().message});
        }
      }));
}

void OneFrameWindowCapture::finish(Result<SharedImage> result) {
  Completion completion;
  std::shared_ptr<WindowFrameStream> stream;
  {
    MutexLock lock(completionLock_);
    // The first caller empties completion_; later ones leave here with their result discarded.
    if (!completion_)
      return;
    completion = std::move(completion_);
    stream = std::exchange(stream_, nullptr);
  }
  if (stream)
    stream->stop();
  // Called from a local copy after the lock is released, so a completion that calls back into the
  // capture cannot deadlock.
  std::move(completion)(std::move(result));
}

}  // namespace glimpse
