#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/panels.h"
#include "platform/workspace.h"

namespace glimpse {

// The pasteboard type of a file URL: the bytes of the URL.
inline constexpr char kPasteboardTypeFileURL[] = "public.file-url";

// The file URL of `path` (absolute): "file://" and the path with every byte outside the URL path
// characters percent-encoded; a directory, such as an application bundle, ends in "/".
std::string fileURLForPath(const std::string& path);

// Where the tile's parts sit in a tile of `width` × `height` points, from its top-left corner.
struct AppDragViewLayout {
  PanelRect grip;
  PanelRect icon;
  PanelRect title;
  friend bool operator==(const AppDragViewLayout&, const AppDragViewLayout&) = default;
};

// The tile of the permission guide that stands for the application: a grip, the app's icon and
// its name in a rounded box. A press on it starts a drag of the bundle's file URL, which offers
// only the copy operation; the tile is hidden while the drag is under way. Lives in a panel,
// whose queue it is called on.
class AppDragView : public std::enable_shared_from_this<AppDragView> {
 public:
  static constexpr double kCornerRadius = 8;
  static constexpr double kBorderWidth = 0.5;
  static constexpr double kTitleFontSize = 13;
  static constexpr std::uint64_t kSourceOperationMask = drag_operation::copy;

  struct Seam {
    // The icon of the app.
    WorkspacePlatform& workspace;
    // The desktop's colours.
    PanelsPlatform& panels;
  };
  struct Options {
    Seam seam;
    // In the panel's points (top-left origin).
    PanelRect frame;
    std::string appName;
    std::string appPath;
    std::string toolTipText;
    // Repaints the panel.
    Task onNeedsDisplay;
  };

  explicit AppDragView(Options options);

  static AppDragViewLayout layout(double width, double height);

  const PanelRect& frame() const { return frame_; }
  const std::string& dragURL() const { return dragURL_; }
  const std::string& toolTip() const { return toolTip_; }
  bool hidden() const { return hidden_; }
  // The icon shown, or nothing when the tile shows the fallback symbol.
  const std::optional<FileIcon>& icon() const { return icon_; }

  // The tile itself for a point (panel coordinates) inside it; its parts never take the mouse.
  bool hitTest(PanelPoint point) const;
  // Starts the drag from `panel` on the press itself.
  void mouseDown(Panel& panel);
  // What the tile puts on the pasteboard when a target asks: the URL for the file URL type,
  // nothing for any other.
  std::optional<std::string> provideData(const std::string& type) const;

  // Draws the tile in its frame, unless it is hidden, in the desktop's current colours.
  void draw(PanelCanvas& canvas) const;

 private:
  // Draws the tile with its top-left corner at `origin`.
  void drawAt(PanelCanvas& canvas, PanelPoint origin, const SystemColors& colors) const;
  void setHidden(bool hidden);

  PanelRect frame_;
  std::string appName_;
  std::string dragURL_;
  std::string toolTip_;
  std::optional<FileIcon> icon_;
  PanelsPlatform& panels_;
  Task onNeedsDisplay_;
  bool hidden_ = false;
};

// The symbols that the guide draws, in a square of `rect`.
namespace guide_symbol {
void arrowUp(PanelCanvas& canvas, const PanelRect& rect, PanelColor color);
void xmark(PanelCanvas& canvas, const PanelRect& rect, PanelColor color);
void threeLines(PanelCanvas& canvas, const PanelRect& rect, PanelColor color);
void appFill(PanelCanvas& canvas, const PanelRect& rect, PanelColor color);
}  // namespace guide_symbol

}  // namespace glimpse
