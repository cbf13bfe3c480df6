#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/events.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// The areas of a machine without a display server: they answer that nothing is there.

// No display is reached, so there is no window list, and no display is active.
class HeadlessWindows : public WindowsPlatform {
 public:
  bool reachesDisplay() override { return false; }
  std::optional<std::vector<WindowDescription>> onScreenWindows() override { return std::nullopt; }
  std::optional<WindowDescription> windowDescription(std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    return std::vector<DisplayDescription>{};
  }
};

// There are no applications, and nothing changes.
class HeadlessWorkspace : public WorkspacePlatform {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<RunningApplication> runningApplication(std::int32_t) override {
    return std::nullopt;
  }
  std::optional<Image> applicationIcon(const RunningApplication&) override { return std::nullopt; }
  std::optional<FileIcon> iconForFile(const std::string&) override { return std::nullopt; }
  bool reduceMotion() override { return false; }
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue>, Task) override {
    return std::make_shared<int>(0);
  }
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue>, Task) override {
    return std::make_shared<int>(0);
  }
};

// There is nothing to capture: every request fails with `reason`, on the caller's queue.
class HeadlessCapture : public CapturePlatform {
 public:
  // Without a display server; the reason names what is missing elsewhere.
  explicit HeadlessCapture(std::string reason = "No X display is available for capture.")
      : reason_(std::move(reason)) {}
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override;
  bool supportsOneShotScreenshot() const override { return true; }
  void captureScreenshot(const ShareableWindow&, int, int, std::shared_ptr<Queue> queue,
                         ScreenshotCompletion completion) override;
  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow&,
                                                     const StreamConfiguration&,
                                                     std::shared_ptr<Queue>,
                                                     PlatformStreamHandlers) override;

 private:
  GlimpseFailure failure() const { return {"", reason_}; }
  const std::string reason_;
};

// No tap can be made, nothing can be posted.
class HeadlessEvents : public EventsPlatform {
 public:
  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                        InputEventHandler handler) override;
  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override;
  std::optional<EventLocation> pointerLocation() override { return std::nullopt; }
  void post(const std::vector<PostedEvent>&) override {}
  std::shared_ptr<void> addGlobalKeyDownMonitor(std::shared_ptr<Queue>,
                                                std::function<void(std::uint16_t)>) override {
    return nullptr;
  }
  std::shared_ptr<void> addLocalKeyDownMonitor(std::shared_ptr<Queue>,
                                               std::function<bool(std::uint16_t)>) override {
    return nullptr;
  }
};

// No screens: panels are never shown (so nothing reports one as covering a window), but their
// animations still complete on time. Text measures what a typical sans-serif line would, since
// nothing is drawn.
class HeadlessPanels : public PanelsPlatform {
 public:
  bool supportsPanels() const override { return false; }
  std::vector<PanelScreen> screens() override { return {}; }
  SystemColors systemColors() override { return kLightSystemColors; }
  CaptureRect displayBounds(std::uint32_t) override { return {}; }
  PanelSize measureText(const std::string& text, const PanelTextStyle& style) override;
  std::optional<PanelColor> accentColor() override { return std::nullopt; }
  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override;
};

// Nothing can be captured, listened to or posted, and nothing can be granted.
class HeadlessPermissions : public PermissionsPlatform {
 public:
  bool isGranted(GlimpsePermission) override { return false; }
  bool request(GlimpsePermission) override { return false; }
};

}  // namespace glimpse
