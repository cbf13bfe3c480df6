#include "snapshot/capture_coordinator.h"

#include <exception>

#include "core/timestamp.h"
#include "core/trace.h"
#include "core/uuid.h"
#include "dispatch/bind.h"
#include "platform/permissions.h"
#include "streaming/picked_window.h"

namespace glimpse {

namespace {

using Self = GlimpseCaptureCoordinator;

// The one entry offered where the user picks the window in the sharing dialog: nothing is known
// of it before the cast shows it.
std::vector<WindowListEntry> pickedWindowListing() {
  return {WindowListEntry{.windowID = kPickedWindowID, .pickedByUser = true}};
}

}  // namespace

std::shared_ptr<GlimpseCaptureCoordinator> GlimpseCaptureCoordinator::make(NDJSONEmitter& emitter,
                                                                           Dispatcher& dispatcher,
                                                                           Options options) {
  return std::shared_ptr<GlimpseCaptureCoordinator>(
      new GlimpseCaptureCoordinator(emitter, dispatcher, std::move(options)));
}

GlimpseCaptureCoordinator::GlimpseCaptureCoordinator(NDJSONEmitter& emitter, Dispatcher& dispatcher,
                                                     Options options)
    : emitter_(emitter),
      dispatcher_(dispatcher),
      seam_(options.seam),
      outputDirectory_(std::move(options.outputDirectory)),
      excludedBundleIdentifier_(std::move(options.excludedBundleIdentifier)),
      mainQueue_(dispatcher.mainQueue()),
      captureFeedback_(
          std::make_shared<GlimpseCaptureFeedback>(mainQueue_, seam_.panels, seam_.workspace)),
      queue_(dispatcher.makeSerialQueue(kQueueSuffix)),
      discovery_(seam_.windows, seam_.workspace) {}

void GlimpseCaptureCoordinator::handleGesture() {
  queue_->async(bindWeak(weak_from_this(), [](Self& self) {
    auto selection = self.selectOnMain([&](const WindowDiscovery& discovery) {
      return discovery.selectFrontmostWindow(self.excludedBundleIdentifier_);
    });
    self.beginCapture(std::move(selection), std::nullopt);
  }));
}

void GlimpseCaptureCoordinator::handleCaptureWindow(std::uint32_t windowID, std::string requestId) {
  queue_->async(
      bindWeak(weak_from_this(), [windowID, requestId = std::move(requestId)](Self& self) {
        auto selection = self.selectOnMain([&](const WindowDiscovery& discovery) {
          if (isPickedWindow(windowID, self.seam_.windows, self.seam_.capture))
            return Result<SelectedWindow>(SelectedWindow{.windowID = windowID});
          return discovery.selectWindow(windowID, self.excludedBundleIdentifier_);
        });
        self.beginCapture(std::move(selection), requestId);
      }));
}

void GlimpseCaptureCoordinator::handleListWindows(std::string requestId) {
  queue_->async(bindWeak(weak_from_this(), [requestId = std::move(requestId)](Self& self) {
    std::optional<Result<std::vector<WindowListEntry>>> listing;
    self.mainQueue_->sync([&] {
      listing.emplace(offersPickedWindow(self.seam_.windows, self.seam_.capture)
                          ? pickedWindowListing()
                          : self.discovery_.listVisibleWindows(self.excludedBundleIdentifier_));
    });
    if (!listing->ok()) {
      self.emitter_.emitError(listing->failure(), timestampNow(), std::nullopt, requestId);
      return;
    }
    self.emitter_.emitWindows(requestId, listing->value());
  }));
}

Result<SelectedWindow> GlimpseCaptureCoordinator::selectOnMain(
    const std::function<Result<SelectedWindow>(const WindowDiscovery&)>& select) {
  std::optional<Result<SelectedWindow>> selection;
  mainQueue_->sync([&] { selection.emplace(select(discovery_)); });
  return std::move(*selection);
}

void GlimpseCaptureCoordinator::beginCapture(Result<SelectedWindow> selection,
                                             std::optional<std::string> requestedId) {
  const std::string id = requestedId ? std::move(*requestedId) : makeUUID();
  const std::string capturedAt = timestampNow();
  if (activeCapture_) {
    emitter_.emitError({"capture_in_progress", "A previous Glimpse capture is still in progress."},
                       capturedAt, id);
    return;
  }
  emitter_.emitTriggered(id, capturedAt);
  if (!selection.ok()) {
    emitter_.emitError(selection.failure(), capturedAt, id);
    return;
  }
  if (!seam_.permissions.isGranted(GlimpsePermission::screenRecording)) {
    emitter_.emitError({"screen-recording-required",
                        "Screen Recording permission is required to capture a window."},
                       capturedAt, id);
    return;
  }
  const SelectedWindow window = selection.value();
  trace("snapshot", "capture ", id, " of window ", window.windowID, " started");
  activeCapture_ = OneFrameWindowCapture::make(
      dispatcher_,
      {.permissions = seam_.permissions, .capture = seam_.capture, .windows = seam_.windows},
      window,
      replyOn(queue_,
              bindWeak(weak_from_this(), [window, id](Self& self, Result<SharedImage> result) {
                self.completeCapture(std::move(result), window, id, timestampNow());
              })));
  activeCapture_->start();
}

void GlimpseCaptureCoordinator::completeCapture(Result<SharedImage> result,
                                                const SelectedWindow& window, const std::string& id,
                                                const std::string& capturedAt) {
  if (!result.ok()) {
    trace("snapshot", "capture ", id, " failed: ", result.failure().code, ": ",
          result.failure().message);
    emitter_.emitError(result.failure(), capturedAt, id);
    activeCapture_.reset();
    return;
  }
  std::optional<WrittenPNG> written = writeSnapshot(result.value(), id, capturedAt);
  if (!written) {
    activeCapture_.reset();
    return;
  }
  // The flash plays on the main queue; the report follows on this queue once it has played.
  auto report = replyOn(queue_, bindWeak(weak_from_this(), [=, written = *written](Self& self) {
                          self.reportCaptured(written, window, id, capturedAt);
                        }));
  mainQueue_->async(bindWeak(weak_from_this(), [bounds = window.bounds, report](Self& self) {
    self.captureFeedback_->play(bounds, report);
  }));
}

std::optional<WrittenPNG> GlimpseCaptureCoordinator::writeSnapshot(const SharedImage& image,
                                                                   const std::string& id,
                                                                   const std::string& capturedAt) {
  auto processingFailed = [&](const std::string& description) {
    emitter_.emitError(
        {"capture_processing_failed", "Could not process the captured window: " + description},
        capturedAt, id);
  };
  if (!image) {
    processingFailed("the capture returned no image.");
    return std::nullopt;
  }
  try {
    Result<std::vector<std::uint8_t>> png = encodePNGUnderAttachmentLimit(*image);
    if (!png.ok()) {
      emitter_.emitError(png.failure(), capturedAt, id);
      return std::nullopt;
    }
    Result<WrittenPNG> written = writePrivatePNG(png.value(), id, outputDirectory_);
    if (!written.ok()) {
      emitter_.emitError(written.failure(), capturedAt, id);
      return std::nullopt;
    }
    return written.value();
  } catch (const std::exception& error) {
    processingFailed(error.what());
    return std::nullopt;
  }
}

void GlimpseCaptureCoordinator::reportCaptured(const WrittenPNG& written,
                                               const SelectedWindow& window, const std::string& id,
                                               const std::string& capturedAt) {
  trace("snapshot", "capture ", id, " written to ", written.path);
  emitter_.emitCaptured(id, capturedAt, written.path, written.name, window.sourceAppName,
                        window.sourceBundleIdentifier, window.sourceAppIconDataURL,
                        window.sourceWindowTitle, seam_.capture.capturesCoveringWindows());
  activeCapture_.reset();
}

}  // namespace glimpse
