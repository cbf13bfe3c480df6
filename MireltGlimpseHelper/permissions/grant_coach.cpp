/*
 * Shows a small panel under the settings window that asks the user to drop the application's tile
 * on the permission list. `present` builds the panel once and starts two timers: one asks whether
 * the permission has been granted, the other looks for the settings window and moves, shows or
 * hides the panel with it. The guide ends through `checkGrant` on a grant or through `closeGuide`
 * on Escape or the close button, and both go through `dismiss`. Presenting and dismissing must
 * happen on the main queue, where the timers and the panel's callbacks run too.
 */
#include "permissions/grant_coach.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/window_description.h"

namespace glimpse {

namespace {

constexpr std::string_view kSettingsOwnerNames[] = {"System Settings", "System Preferences"};
constexpr double kSmallestSettingsWidth = 480;
constexpr double kSmallestSettingsHeight = 360;
constexpr double kSidebarShare = 0.34;
constexpr double kSmallestSidebar = 200;
constexpr double kLargestSidebar = 280;
// How far the panel's top edge reaches above the settings window's bottom edge.
constexpr double kOverlap = 28;
// The least gap between the panel's bottom edge and the settings window's bottom edge.
constexpr double kLeastGapBelowSettings = 8;
constexpr double kScreenSideMargin = 12;
constexpr double kScreenBottomMargin = 8;

// The owner's name must match exactly. A layer that is given must read as the number 0.
bool isSettingsWindow(const WindowDescription& window) {
  const std::optional<std::string> owner = textValue(window, window_key::ownerName);
  const bool named =
      owner && std::find(std::begin(kSettingsOwnerNames), std::end(kSettingsOwnerNames), *owner) !=
                   std::end(kSettingsOwnerNames);
  // A window without a layer is in layer 0.
  const bool layerZero =
      !findValue(window, window_key::layer) || numberValue(window, window_key::layer) == 0.0;
  return named && layerZero;
}

PanelPoint centreOf(const PanelRect& rect) {
  return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

}  // namespace

// An unknown pane name falls through to screen recording. `paneTitle` uses the same mapping, so
// the title shown and the permission checked cannot disagree.
GlimpsePermission permissionOfPane(const std::string& pane) {
  if (pane == "accessibility")
    return GlimpsePermission::accessibility;
  if (pane == "input-monitoring")
    return GlimpsePermission::inputMonitoring;
  return GlimpsePermission::screenRecording;
}

std::string paneTitle(const std::string& pane) {
  switch (permissionOfPane(pane)) {
    case GlimpsePermission::accessibility:
      return "Accessibility";
    case GlimpsePermission::inputMonitoring:
      return "Input Monitoring";
    case GlimpsePermission::screenRecording:
      break;
  }
  return "Screen Recording";
}

// Keeps the window with the largest area, and the first of equals. Both sides have to reach the
// minimum: 480 × 360 passes, 479 × 1000 does not. A window without readable bounds counts as empty
// and is skipped.
std::optional<CaptureRect> settingsWindowBounds(const std::vector<WindowDescription>& windows) {
  std::optional<CaptureRect> kept;
  for (const WindowDescription& window : windows) {
    if (!isSettingsWindow(window))
      continue;
    const CaptureRect bounds = boundsValue(window, MissingBoundsKey::zero).value_or(CaptureRect{});
    if (bounds.width < kSmallestSettingsWidth || bounds.height < kSmallestSettingsHeight)
      continue;
    if (!kept || bounds.width * bounds.height > kept->width * kept->height)
      kept = bounds;
  }
  return kept;
}

// y grows upwards here, so settings.y is the window's bottom edge. For settings at 100, 100 of
// 1000 × 600 and a panel of 400 × 100, the sidebar is capped at 280, the centre is 100 + 280 + 360
// = 740, and the panel starts at x 540 and y 28, before the screen's limits apply.
PanelRect guidePanelFrame(const PanelRect& settings, double panelWidth, double panelHeight,
                          const std::vector<PanelScreen>& screens,
                          const std::optional<PanelScreen>& fallbackScreen) {
  const double sidebar = std::min(
      std::max(std::floor(settings.width * kSidebarShare), kSmallestSidebar), kLargestSidebar);
  // When the area beside the sidebar is narrower than the panel, taking the panel's width instead
  // puts its left edge right at the sidebar's end, so it does not slide back over the sidebar.
  const double centreX =
      settings.x + sidebar + std::max(settings.width - sidebar, panelWidth) * 0.5;
  double x = centreX - panelWidth * 0.5;
  double y = settings.y - panelHeight + kOverlap;

  // The first screen touching the settings window sets the limits, then the fallback. With
  // neither, the position is left as computed.
  std::optional<PanelScreen> limits = fallbackScreen;
  for (const PanelScreen& screen : screens) {
    if (screen.frame.intersects(settings)) {
      limits = screen;
      break;
    }
  }
  if (limits) {
    const PanelRect& visible = limits->visibleFrame;
    // The order decides which limit wins when both cannot hold: the right margin is applied after
    // the left one, and the gap below the settings window after the screen's bottom margin.
    x = std::max(x, visible.x + kScreenSideMargin);
    x = std::min(visible.maxX() - panelWidth - kScreenSideMargin, x);
    y = std::max(y, visible.y + kScreenBottomMargin);
    y = std::min(settings.y - kLeastGapBelowSettings, y);
  }
  return {x, y, panelWidth, panelHeight};
}

GrantCoach::GrantCoach(Options options) : options_(std::move(options)) {}

GrantCoach::~GrantCoach() {
  grantTimer_.cancel();
  followTimer_.cancel();
}

std::string GrantCoach::instruction() const {
  return "Drop " + options_.appName + " on the list above.";
}

// May be called again while the guide is up: the callbacks are replaced and the panel is reused.
// Clearing settingsOpen_ and lastFollow_ makes the next `follow` place the panel and bring it to
// the front again.
void GrantCoach::present(Task onGranted, Task onDismissed) {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  onGranted_ = std::move(onGranted);
  onDismissed_ = std::move(onDismissed);
  if (!panel_)
    build();
  isPresented_ = true;
  settingsOpen_ = false;
  lastFollow_.reset();
  // The monitor may fail to install. The guide works without it, and the next call tries again.
  if (!escapeMonitor_)
    installEscapeMonitor();
  trace("permission-guide", "presented for the ", paneTitle(options_.pane), " pane",
        escapeMonitor_ ? "" : ", without an Escape monitor");
  // Runs at once so that the panel need not wait for the first timer tick; it does nothing unless
  // isPresented_ and panel_ are already set.
  follow();

  // The old timers are cancelled first, or a second call would leave two of each running.
  grantTimer_.cancel();
  grantTimer_ = options_.mainQueue->every(kGrantCheckInterval, kGrantCheckInterval,
                                          bindWeak(weak_from_this(), &GrantCoach::checkGrant));
  followTimer_.cancel();
  followTimer_ = options_.mainQueue->every(kFollowInterval, kFollowInterval,
                                           bindWeak(weak_from_this(), &GrantCoach::follow));
}

void GrantCoach::dismiss() {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  // Makes repeated calls harmless. Past this point panel_ exists, because `present` builds it
  // before setting the flag. The panel and tile are kept for the next time.
  if (!isPresented_)
    return;
  isPresented_ = false;
  settingsOpen_ = false;
  grantTimer_.cancel();
  grantTimer_ = {};
  followTimer_.cancel();
  followTimer_ = {};
  escapeMonitor_.reset();
  panel_->orderOut();
  trace("permission-guide", "dismissed");
}

void GrantCoach::closeGuide() {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  if (!isPresented_)
    return;
  // The guide is already down when the callback runs, so the callback may present it again. It is
  // called through a copy, because such a call replaces onDismissed_ while it is still running.
  dismiss();
  if (Task onDismissed = onDismissed_)
    onDismissed();
}

void GrantCoach::checkGrant() {
  if (!options_.seam.permissions.isGranted(permissionOfPane(options_.pane)))
    return;
  trace("permission-guide", "granted");
  // A grant is reported before the guide goes, the reverse of `closeGuide`, and onDismissed_ is
  // not called. Should the callback dismiss the guide itself, the call below finds nothing to do.
  if (Task onGranted = onGranted_)
    onGranted();
  dismiss();
}

void GrantCoach::installEscapeMonitor() {
  std::weak_ptr<GrantCoach> weakSelf = weak_from_this();
  std::shared_ptr<Queue> mainQueue = options_.mainQueue;
  escapeMonitor_ = options_.seam.events.addLocalKeyDownMonitor(
      mainQueue, [weakSelf, mainQueue](std::uint16_t keyCode) {
        // Other keys are left alone. Closing is queued and not done here, because it releases the
        // monitor whose handler is still running.
        if (keyCode != key_code::escape || weakSelf.expired())
          return false;
        // closeGuide does nothing once the guide is no longer presented.
        mainQueue->async(bindWeak(weakSelf, &GrantCoach::closeGuide));
        return true;
      });
}

void GrantCoach::build() {
  colors_ = options_.seam.panels.systemColors();
  // The coach owns the panel and the tile, so a strong pointer in their callbacks would form a
  // cycle and keep all of them alive.
  std::weak_ptr<GrantCoach> weakSelf = weak_from_this();
  const PanelDrawing content = bindWeak(
      weakSelf, [](GrantCoach& self, PanelCanvas& canvas, double, double) { self.draw(canvas); });
  // Made before the panel, whose drawing and mouse callbacks use it. The tile asks for a repaint
  // by having the same content set on the panel again.
  tile_ = std::make_shared<AppDragView>(AppDragView::Options{
      .seam = {.workspace = options_.seam.workspace, .panels = options_.seam.panels},
      .frame = kTileFrame,
      .appName = options_.appName,
      .appPath = options_.appPath,
      .toolTipText = "Drag " + options_.appName + " onto the " + paneTitle(options_.pane) + " list",
      .onNeedsDisplay =
          bindWeak(weakSelf, [content](GrantCoach& self) { self.panel_->setContent(content); })});
  // The position 0, 0 is provisional, as `follow` sets the real one before the panel shows. The
  // size does count: `follow` reads it back from the panel.
  panel_ = options_.seam.panels.createPanel(
      PanelConfiguration{
          .frame = {0, 0, kPanelWidth, kPanelHeight},
          .level = kPanelLevel,
          .collectionBehavior = kPanelCollectionBehavior,
          .ignoresMouseEvents = false,
          .hasShadow = true,
          .alpha = 1,
          .content = content,
          .onMouseDown =
              [weakSelf](PanelPoint point) {
                const std::shared_ptr<GrantCoach> self = weakSelf.lock();
                return self ? self->mouseDown(point) : PanelPress::handled;
              },
          .onMouseUp = bindWeak(weakSelf, &GrantCoach::mouseUp),
          .becomesKeyOnClick = true,
          .toolTipAt =
              [weakSelf](PanelPoint point) {
                const std::shared_ptr<GrantCoach> self = weakSelf.lock();
                return self ? self->toolTipAt(point) : std::nullopt;
              },
      },
      options_.mainQueue);
}

void GrantCoach::draw(PanelCanvas& canvas) const {
  const PanelRect bounds{0, 0, kPanelWidth, kPanelHeight};
  // The background goes first, as the rest is painted over it. The tile comes last and leaves its
  // place empty while it is being dragged.
  canvas.fillRoundedRect(bounds, kCornerRadius, colors_.windowBackground);
  canvas.strokeRoundedRect(bounds, kCornerRadius, kBorderWidth, colors_.separator);
  guide_symbol::arrowUp(canvas, kArrowFrame, colors_.controlAccent);
  canvas.drawText(instruction(), kInstructionFrame,
                  {.fontSize = kInstructionFontSize,
                   .weight = PanelFontWeight::medium,
                   .color = colors_.label});
  guide_symbol::xmark(canvas, kCloseButtonFrame, colors_.secondaryLabel);
  tile_->draw(canvas);
}

PanelPress GrantCoach::mouseDown(PanelPoint point) {
  // Forgets a press whose release never came. The tile is asked first, then the button; a press
  // elsewhere lets the user move the panel.
  closeButtonPressed_ = false;
  if (tile_->hitTest(point)) {
    tile_->mouseDown(*panel_);
    return PanelPress::handled;
  }
  if (kCloseButtonFrame.contains(point)) {
    // Only notes the press: the guide closes on release, and letting go outside the button cancels
    // it.
    closeButtonPressed_ = true;
    return PanelPress::handled;
  }
  return PanelPress::movesPanel;
}

std::optional<std::string> GrantCoach::toolTipAt(PanelPoint point) const {
  if (tile_->hitTest(point))
    return tile_->toolTip();
  if (kCloseButtonFrame.contains(point))
    return std::string(kCloseButtonToolTip);
  return std::nullopt;
}

void GrantCoach::mouseUp(PanelPoint point) {
  // Needs both the press and the release on the button, so a press that began elsewhere and ends
  // here does not close the guide.
  const bool clicked = closeButtonPressed_ && kCloseButtonFrame.contains(point);
  closeButtonPressed_ = false;
  if (clicked)
    closeGuide();
}

void GrantCoach::follow() {
  if (!isPresented_ || !panel_)
    return;
  // A window list that cannot be read is treated as an empty one, so the panel hides until a later
  // tick finds the window again.
  const std::vector<WindowDescription> windows =
      options_.seam.windows.onScreenWindows().value_or(std::vector<WindowDescription>{});
  const std::optional<CaptureRect> found = settingsWindowBounds(windows);
  if (!found) {
    // Hides the panel once, but the guide stays presented and its timers go on, so it comes back
    // with the settings window.
    if (settingsOpen_) {
      settingsOpen_ = false;
      panel_->orderOut();
      trace("permission-guide", "the settings window is gone: hidden");
    }
    return;
  }
  const std::vector<PanelScreen> screens = options_.seam.panels.screens();
  const PanelRect settings = panelRectOf(*found, screens);
  const PanelRect current = panel_->frame();
  std::optional<PanelScreen> fallbackScreen;
  if (!screens.empty())
    fallbackScreen = screens.front();
  const PanelRect target =
      guidePanelFrame(settings, current.width, current.height, screens, fallbackScreen);

  // The new target is compared with the last one applied, not with where the panel is now. A panel
  // the user has dragged away therefore stays there until the settings window itself moves. As
  // lastFollow_ changes only when a move is made, small shifts add up until they reach
  // kSmallestMove in either direction.
  bool moves = !lastFollow_;
  if (lastFollow_) {
    const PanelPoint from = centreOf(*lastFollow_), to = centreOf(target);
    moves = std::abs(to.x - from.x) >= kSmallestMove || std::abs(to.y - from.y) >= kSmallestMove;
  }
  // The frame is applied before the panel first shows, so that it never appears at its old place.
  if (moves) {
    lastFollow_ = target;
    panel_->setFrame(target);
  }
  if (!settingsOpen_) {
    settingsOpen_ = true;
    panel_->orderFront();
    trace("permission-guide", "shown at ", panel_->frame().x, ", ", panel_->frame().y,
          " under the settings window at ", found->x, ", ", found->y);
  }
}

}  // namespace glimpse
