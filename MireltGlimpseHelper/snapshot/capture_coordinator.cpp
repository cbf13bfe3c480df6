/*
 * Carries a snapshot request from window choice to the final event. Each public handler only posts
 * to the main queue, where beginCapture picks the window and starts a one-frame capture; its reply
 * goes to the capture queue for encoding and writing, then back to the main queue for the flash
 * and the report. `activeCapture_` marks the whole span as busy and is touched only on the main
 * queue, so it needs no lock. Listings take a separate path that never consults it.
 */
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

// The snapshot encoded and written to `directory`, or what failed.
Result<WrittenPNG> writeSnapshot(const SharedImage& image, const std::string& id,
                                 const std::filesystem::path& directory) {
  auto processingFailed = [](const std::string& description) {
    return GlimpseFailure{"capture_processing_failed",
                          "Could not process the captured window: " + description};
  };
  if (!image)
    return processingFailed("the capture returned no image.");
  // Standard exceptions from encoding or writing become an ordinary failure here, so
  // writeAndFinish still posts finishCapture. If one escaped, `activeCapture_` would stay set and
  // later captures would be refused.
  try {
    Result<std::vector<std::uint8_t>> png = encodePNGUnderAttachmentLimit(*image);
    if (!png.ok())
      return png.failure();
    return writePrivatePNG(png.value(), id, directory);
  } catch (const std::exception& error) {
    return processingFailed(error.what());
  }
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr, because the handlers rely on weak_from_this().
std::shared_ptr<GlimpseCaptureCoordinator> GlimpseCaptureCoordinator::make(NDJSONEmitter& emitter,
                                                                           Dispatcher& dispatcher,
                                                                           Options options) {
  return std::shared_ptr<GlimpseCaptureCoordinator>(
      new GlimpseCaptureCoordinator(emitter, dispatcher, std::move(options)));
}

// Members are initialised in their declared order: `seam_` and `mainQueue_` must stay declared
// before `captureFeedback_` and `discovery_`, which are built from them.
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
  mainQueue_->async(bindWeak(weak_from_this(), [](Self& self) {
    self.beginCapture(std::nullopt, [&self] {
      return self.discovery_.selectFrontmostWindow(self.excludedBundleIdentifier_);
    });
  }));
}

void GlimpseCaptureCoordinator::handleCaptureWindow(std::uint32_t windowID, std::string requestId) {
  mainQueue_->async(
      bindWeak(weak_from_this(), [windowID, requestId = std::move(requestId)](Self& self) {
        // The selection lambda may hold `self` by reference because beginCapture calls it before
        // returning and does not store it.
        self.beginCapture(requestId, [&self, windowID] {
          // The picked window bypasses discovery, so its selection carries the number alone;
          // without a pid, the later report leaves out the bounds.
          if (isPickedWindow(windowID, self.seam_.windows, self.seam_.capture))
            return Result<SelectedWindow>(SelectedWindow{.windowID = windowID});
          return self.discovery_.selectWindow(windowID, self.excludedBundleIdentifier_);
        });
      }));
}

void GlimpseCaptureCoordinator::handleListWindows(std::string requestId) {
  mainQueue_->async(bindWeak(weak_from_this(), [requestId = std::move(requestId)](Self& self) {
    // `activeCapture_` is not checked, so a listing is answered while a capture runs.
    const Result<std::vector<WindowListEntry>> listing =
        offersPickedWindow(self.seam_.windows, self.seam_.capture)
            ? pickedWindowListing()
            : self.discovery_.listVisibleWindows(self.excludedBundleIdentifier_);
    if (!listing.ok()) {
      self.emitter_.emitError(listing.failure(), timestampNow(), std::nullopt, requestId);
      return;
    }
    self.emitter_.emitWindows(requestId, listing.value());
  }));
}

void GlimpseCaptureCoordinator::beginCapture(
    std::optional<std::string> requestedId, const std::function<Result<SelectedWindow>()>& select) {
  // This check comes before select(), which reads the window list. A refused request gets its own
  // id, requested or new, and no `triggered` event, so it cannot be confused with the running
  // capture.
  if (activeCapture_) {
    emitter_.emitError({"capture_in_progress", "A previous Glimpse capture is still in progress."},
                       timestampNow(), requestedId ? std::move(*requestedId) : makeUUID());
    return;
  }
  const Result<SelectedWindow> selection = select();
  const std::string id = requestedId ? std::move(*requestedId) : makeUUID();
  const std::string capturedAt = timestampNow();
  // `triggered` goes out before the selection and the permission are judged, so each accepted
  // request yields it first, and a failure that follows carries the same id and time.
  emitter_.emitTriggered(id, capturedAt);
  // This return and the next leave `activeCapture_` unset, so the following request is accepted at
  // once.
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
  // The completion holds the coordinator weakly and copies the window and id, as it runs on
  // another queue after this method has returned. The member is set before start(), so requests
  // queued behind this one already find the coordinator busy.
  activeCapture_ = OneFrameWindowCapture::make(
      dispatcher_,
      {.seam = {.permissions = seam_.permissions,
                .capture = seam_.capture,
                .windows = seam_.windows},
       .window = window,
       .queue = queue_,
       .completion = replyOn(
           queue_, bindWeak(weak_from_this(), [window, id](Self& self, Result<SharedImage> image) {
             self.writeAndFinish(std::move(image), window, id);
           }))});
  activeCapture_->start();
}

void GlimpseCaptureCoordinator::writeAndFinish(Result<SharedImage> image,
                                               const SelectedWindow& window,
                                               const std::string& id) {
  // The time is taken before encoding and writing, so `captured` reports when the image arrived,
  // not when the file was finished or the flash ended.
  const std::string capturedAt = timestampNow();
  if (!image.ok()) {
    trace("snapshot", "capture ", id, " failed: ", image.failure().code, ": ",
          image.failure().message);
  }
  Result<WrittenPNG> written = image.ok() ? writeSnapshot(image.value(), id, outputDirectory_)
                                          : Result<WrittenPNG>(image.failure());
  // Results return to the main queue because `activeCapture_` and the flash belong there.
  mainQueue_->async(bindWeak(weak_from_this(),
                             [written = std::move(written), window, id, capturedAt](Self& self) {
                               self.finishCapture(written, window, id, capturedAt);
                             }));
}

void GlimpseCaptureCoordinator::finishCapture(Result<WrittenPNG> written,
                                              const SelectedWindow& window, const std::string& id,
                                              const std::string& capturedAt) {
  // A failure skips the flash, so the coordinator is free again as soon as the error is emitted.
  if (!written.ok()) {
    emitter_.emitError(written.failure(), capturedAt, id);
    activeCapture_.reset();
    return;
  }
  // The flash plays first; `captured` follows once it has played.
  captureFeedback_->play(window.bounds,
                         bindWeak(weak_from_this(), [=, written = written.value()](Self& self) {
                           self.reportCaptured(written, window, id, capturedAt);
                         }));
}

void GlimpseCaptureCoordinator::reportCaptured(const WrittenPNG& written,
                                               const SelectedWindow& window, const std::string& id,
                                               const std::string& capturedAt) {
  trace("snapshot", "capture ", id, " written to ", written.path);
  emitter_.emitCaptured(
      id, capturedAt, written.path, written.name,
      {.appName = window.sourceAppName,
       .bundleIdentifier = window.sourceBundleIdentifier,
       .appIconDataURL = window.sourceAppIconDataURL,
       .windowTitle = window.sourceWindowTitle,
       .pid = window.pid,
       // A window of the list has both; of the picked window neither is known.
       .bounds = window.pid ? std::optional(windowBounds(window.bounds)) : std::nullopt},
      seam_.capture.capturesCoveringWindows());
  // Cleared only after the flash and the report, so a request made during the flash is still
  // refused.
  activeCapture_.reset();
}

}  // namespace glimpse
