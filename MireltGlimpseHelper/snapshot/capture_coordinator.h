#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/emitter.h"
#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "snapshot/capture_feedback.h"
#include "snapshot/image_output.h"
#include "snapshot/one_frame_capture.h"
#include "snapshot/window_discovery.h"

namespace glimpse {

// Turns snapshot and listing requests into events: at most one capture at a time, refused before
// anything is looked up; the window chosen and the capture started on the main queue; the
// capture's time-out and replies, then the encoding and writing, on the capture queue; the flash
// on the main queue, and `captured` only after the flash. Every handler may be called from any
// thread and returns at once.
class GlimpseCaptureCoordinator : public std::enable_shared_from_this<GlimpseCaptureCoordinator> {
 public:
  // The capture queue's label suffix (after the build's reverse-DNS prefix).
  static constexpr char kQueueSuffix[] = "glimpse.capture";

  // The seam areas the coordinator uses; they outlive it.
  struct Seam {
    PermissionsPlatform& permissions;
    CapturePlatform& capture;
    WindowsPlatform& windows;
    WorkspacePlatform& workspace;
    PanelsPlatform& panels;
  };
  struct Options {
    Seam seam;
    // Where the snapshots are written.
    std::filesystem::path outputDirectory;
    // The host's own application, never captured or listed.
    std::string excludedBundleIdentifier;
  };

  static std::shared_ptr<GlimpseCaptureCoordinator> make(NDJSONEmitter& emitter,
                                                         Dispatcher& dispatcher, Options options);
  GlimpseCaptureCoordinator(const GlimpseCaptureCoordinator&) = delete;
  GlimpseCaptureCoordinator& operator=(const GlimpseCaptureCoordinator&) = delete;

  // A snapshot of the frontmost application's window.
  void handleGesture();
  void handleListWindows(std::string requestId);
  // A snapshot of the window with this number; `requestId` becomes the capture id.
  void handleCaptureWindow(std::uint32_t windowID, std::string requestId);

  const std::shared_ptr<Queue>& queue() const { return queue_; }

 private:
  GlimpseCaptureCoordinator(NDJSONEmitter& emitter, Dispatcher& dispatcher, Options options);

  // On the main queue: refuses while a capture is in progress, else chooses the window with
  // `select` and starts capturing it.
  void beginCapture(std::optional<std::string> requestedId,
                    const std::function<Result<SelectedWindow>()>& select);
  // On the capture queue: hands the written snapshot, or the failure, to finishCapture.
  void writeAndFinish(Result<SharedImage> image, const SelectedWindow& window,
                      const std::string& id);
  // On the main queue: reports the failure, or plays the flash and then reports `captured`.
  void finishCapture(Result<WrittenPNG> written, const SelectedWindow& window,
                     const std::string& id, const std::string& capturedAt);
  void reportCaptured(const WrittenPNG& written, const SelectedWindow& window,
                      const std::string& id, const std::string& capturedAt);

  NDJSONEmitter& emitter_;
  Dispatcher& dispatcher_;
  const Seam seam_;
  const std::filesystem::path outputDirectory_;
  const std::string excludedBundleIdentifier_;
  const std::shared_ptr<Queue> mainQueue_;
  const std::shared_ptr<GlimpseCaptureFeedback> captureFeedback_;
  const std::shared_ptr<Queue> queue_;
  const WindowDiscovery discovery_;
  // The capture in progress, until its outcome is reported; on the main queue only.
  std::shared_ptr<OneFrameWindowCapture> activeCapture_;
};

}  // namespace glimpse
