#pragma once

#include <cstdint>
#include <filesystem>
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

// Turns snapshot and listing requests into events: at most one capture at a time, the window
// chosen on the main queue, the capture, encoding and writing on the capture queue, the flash on
// the main queue, and `captured` only after the flash. Every handler may be called from any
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

  // Runs `select` on the main queue and waits for its result; on the capture queue.
  Result<SelectedWindow> selectOnMain(
      const std::function<Result<SelectedWindow>(const WindowDiscovery&)>& select);
  void beginCapture(Result<SelectedWindow> selection, std::optional<std::string> requestedId);
  void completeCapture(Result<SharedImage> result, const SelectedWindow& window,
                       const std::string& id, const std::string& capturedAt);
  // Encodes and writes the image; a failure is already reported when nothing is returned.
  std::optional<WrittenPNG> writeSnapshot(const SharedImage& image, const std::string& id,
                                          const std::string& capturedAt);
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
  // Read and written on the capture queue only.
  std::shared_ptr<OneFrameWindowCapture> activeCapture_;
};

}  // namespace glimpse
