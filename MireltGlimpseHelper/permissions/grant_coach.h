#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "permissions/app_drag_view.h"
#include "platform/capture.h"
#include "platform/events.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// The permission that a guide pane stands for: "accessibility", "input-monitoring", and any
// other text Screen Recording.
GlimpsePermission permissionOfPane(const std::string& pane);
// The pane's title as the drag tile's tool tip names it.
std::string paneTitle(const std::string& pane);

// The settings window that the guide follows in a window list (front to back): of the windows
// owned by "System Settings" or "System Preferences" in layer 0 and at least 480 × 360 points,
// the largest, the frontmost of equal ones. Global top-left-origin bounds.
std::optional<CaptureRect> settingsWindowBounds(const std::vector<WindowDescription>& windows);

// Where the guide panel of `panelWidth` × `panelHeight` goes for the settings window `settings`
// (bottom-left origin): under the part of the window right of its sidebar, its top edge 28
// points above the window's bottom edge, kept inside the visible frame of the first screen that
// the window meets (else `fallbackScreen`; no limits without either).
PanelRect guidePanelFrame(const PanelRect& settings, double panelWidth, double panelHeight,
                          const std::vector<PanelScreen>& screens,
                          const std::optional<PanelScreen>& fallbackScreen);

// The permission guide: a small panel that follows the settings window, points up at its list
// and offers a tile of the app to drop there. It polls the pane's permission until it is
// granted. Main queue only; made with std::make_shared.
class GrantCoach : public std::enable_shared_from_this<GrantCoach> {
 public:
  struct Seam {
    PermissionsPlatform& permissions;
    WindowsPlatform& windows;
    PanelsPlatform& panels;
    EventsPlatform& events;
    WorkspacePlatform& workspace;
  };
  struct Options {
    Seam seam;
    std::shared_ptr<Queue> mainQueue;
    std::string appName;
    std::string appPath;
    std::string pane;
  };

  static constexpr double kPanelWidth = 360;
  static constexpr double kPanelHeight = 100;
  static constexpr Duration kGrantCheckInterval = std::chrono::milliseconds(400);
  static constexpr Duration kFollowInterval = std::chrono::seconds(1);
  static constexpr int kPanelLevel = 25;
  // All Spaces, stationary, beside full-screen windows.
  static constexpr std::uint64_t kPanelCollectionBehavior = 273;
  static constexpr double kCornerRadius = 12;
  static constexpr double kBorderWidth = 0.5;
  static constexpr double kInstructionFontSize = 13;
  // The smallest move of the panel's centre that follow applies.
  static constexpr double kSmallestMove = 3;
  // Panel parts, in the panel's points from its top-left corner.
  static constexpr PanelRect kArrowFrame{16, 16, 20, 20};
  static constexpr PanelRect kInstructionFrame{44, 16, 272, 20};
  static constexpr PanelRect kCloseButtonFrame{324, 16, 20, 20};
  static constexpr PanelRect kTileFrame{16, 48, 328, 36};
  static constexpr char kCloseButtonToolTip[] = "Close permission guide";

  explicit GrantCoach(Options options);
  ~GrantCoach();

  // Starts the guide: `onGranted` runs when the permission is found granted, `onDismissed` when
  // the user or the host closes the guide. The panel shows once a settings window is found.
  void present(Task onGranted, Task onDismissed);
  // Stops the guide and hides the panel, without calling back.
  void dismiss();
  // The close button's action, also the host's `close`: dismiss, then onDismissed.
  void closeGuide();

  bool isPresented() const { return isPresented_; }
  bool settingsOpen() const { return settingsOpen_; }
  const std::shared_ptr<Panel>& panel() const { return panel_; }
  const std::shared_ptr<AppDragView>& tile() const { return tile_; }
  std::string instruction() const;

 private:
  void build();
  void follow();
  void checkGrant();
  void installEscapeMonitor();
  void draw(PanelCanvas& canvas) const;
  PanelPress mouseDown(PanelPoint point);
  std::optional<std::string> toolTipAt(PanelPoint point) const;
  void mouseUp(PanelPoint point);

  Options options_;
  bool isPresented_ = false;
  bool settingsOpen_ = false;
  std::shared_ptr<Panel> panel_;
  std::shared_ptr<AppDragView> tile_;
  TimerHandle grantTimer_;
  TimerHandle followTimer_;
  std::shared_ptr<void> escapeMonitor_;
  Task onGranted_;
  Task onDismissed_;
  std::optional<PanelRect> lastFollow_;
  // The desktop's colours when the panel was built.
  SystemColors colors_;
  bool closeButtonPressed_ = false;
};

}  // namespace glimpse
