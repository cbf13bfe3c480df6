#pragma once

#include <memory>
#include <optional>

#include "dispatch/once_callback.h"
#include "dispatch/queue.h"
#include "platform/capture.h"
#include "platform/panels.h"
#include "platform/workspace.h"

namespace glimpse {

// The flash panel's frame for a window with `windowBounds` (global, top-left origin) on the
// screen that shows most of it: nothing when the window is on no display.
std::optional<PanelRect> flashFrame(const std::vector<PanelScreen>& screens, PanelsPlatform& panels,
                                    const CaptureRect& windowBounds);

// A short white flash over a captured window, played before the snapshot is reported. Main
// queue only.
class GlimpseCaptureFeedback : public std::enable_shared_from_this<GlimpseCaptureFeedback> {
 public:
  static constexpr double kFlashAlpha = 0.34;
  static constexpr Duration kFadeInDuration = std::chrono::milliseconds(35);
  static constexpr Duration kFadeOutDuration = std::chrono::milliseconds(170);
  static constexpr int kFlashLevel = 1000;
  // All Spaces, stationary, ignored by window cycling, beside full-screen windows.
  static constexpr std::uint64_t kFlashCollectionBehavior = 337;
  static constexpr double kCornerRadius = 10;

  // The areas outlive the feedback.
  GlimpseCaptureFeedback(std::shared_ptr<Queue> mainQueue, PanelsPlatform& panels,
                         WorkspacePlatform& workspace);

  // Flashes over `windowBounds`, then calls `completion` exactly once on the main queue: before
  // returning when the flash is skipped (reduced motion, the window on no display).
  void play(const CaptureRect& windowBounds, OnceCallback<void()> completion);

  const std::shared_ptr<Panel>& flashPanel() const { return flashPanel_; }

 private:
  void fadeOut(const std::weak_ptr<Panel>& weakPanel, OnceCallback<void()> completion);

  const std::shared_ptr<Queue> mainQueue_;
  PanelsPlatform& panels_;
  WorkspacePlatform& workspace_;
  std::shared_ptr<Panel> flashPanel_;
};

}  // namespace glimpse
