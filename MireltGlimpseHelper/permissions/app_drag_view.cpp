/*
 * Builds, draws and drags the tile that stands for an application. The constructor works out the
 * file URL and picks the icon once; painting in the panel and painting the drag picture then share
 * `drawAt`, which differs only in origin and colours. A press hands the panel a set of callbacks
 * that supply the URL, hide the tile when the drag begins and show it again at the end. The
 * symbols at the end of the code are drawn on a 20-unit grid, so they scale with the rectangle
 * they are given.
 */
#include "permissions/app_drag_view.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "dispatch/bind.h"

namespace glimpse {

namespace {

constexpr double kGripSide = 12;
constexpr double kGripX = 8;
constexpr double kIconSide = 16;
constexpr double kIconX = 26;
constexpr double kTitleX = 46;
constexpr double kTitleHeight = 20;
// The title's left offset of 46 plus 8 points kept free on the right: a tile of 328 points leaves
// 274 for the name.
constexpr double kTitleInset = 54;

// "/" is in the set, so the path keeps its separators. "%" and the bytes from 0x80 up are not, so
// a literal percent sign and each byte of a UTF-8 letter get escaped.
bool isURLPathCharacter(unsigned char c) {
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

// A tile whose icon is turned down here falls back to the drawn symbol.
bool usableIcon(const std::optional<FileIcon>& icon) {
  return icon && !icon->isTemplate && icon->width > 1 && !icon->image.empty();
}

}  // namespace

std::string fileURLForPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char byte : path) {
    // char may be signed, and a negative value would index outside kHex. As an unsigned byte 0xC3
    // splits into 12 and 3 and gives "%C3".
    const auto c = static_cast<unsigned char>(byte);
    if (isURLPathCharacter(c)) {
      url += byte;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // directory and gets no slash. A path already ending in "/" is not given a second one.
  if (std::filesystem::is_directory(path, error) && !url.ends_with('/'))
    url += '/';
  return url;
}

// appPath is not moved from, as the body needs it again for the icon. The panels platform is kept
// by reference and must outlive the tile, while the workspace is used only here.
AppDragView::AppDragView(Options options)
    : frame_(options.frame),
      appName_(std::move(options.appName)),
      dragURL_(fileURLForPath(options.appPath)),
      toolTip_(std::move(options.toolTipText)),
      panels_(options.seam.panels),
      onNeedsDisplay_(std::move(options.onNeedsDisplay)) {
  std::optional<FileIcon> icon = options.seam.workspace.iconForFile(options.appPath);
  if (usableIcon(icon))
    icon_ = std::move(icon);
}

AppDragViewLayout AppDragView::layout(double width, double height) {
  // Each part is centred on the height: at 36 points the grip starts at 12, the icon at 10 and the
  // title at 8.
  return {
      {kGripX, (height - kGripSide) * 0.5, kGripSide, kGripSide},
      {kIconX, (height - kIconSide) * 0.5, kIconSide, kIconSide},
      {kTitleX, (height - kTitleHeight) * 0.5, std::max(width - kTitleInset, 0.0), kTitleHeight}};
}

bool AppDragView::hitTest(PanelPoint point) const {
  return frame_.contains(point);
}

void AppDragView::mouseDown(Panel& panel) {
  // The callbacks may run after the tile is gone, so they hold it weakly and then do nothing or
  // give no data. This needs a tile owned by a shared_ptr; otherwise the weak pointer is empty
  // from the start.
  std::weak_ptr<AppDragView> weakSelf = weak_from_this();
  const SystemColors colors = panels_.systemColors();
  // The picture goes through `drawAt` and not `draw`, which paints nothing once onBegin has hidden
  // the tile. It has a canvas of its own, hence the origin 0, 0.
  panel.beginDrag(PanelDrag{
      .type = kPasteboardTypeFileURL,
      .provideData = [weakSelf](const std::string& type) -> std::optional<std::string> {
        auto self = weakSelf.lock();
        return self ? self->provideData(type) : std::nullopt;
      },
      .allowedOperations = kSourceOperationMask,
      .frame = frame_,
      // A snapshot of what the tile shows now.
      .image = bindWeak(weakSelf,
                        [colors](AppDragView& self, PanelCanvas& canvas, double, double) {
                          self.drawAt(canvas, {0, 0}, colors);
                        }),
      .slidesBackOnFailure = true,
      .onBegin = bindWeak(weakSelf, [](AppDragView& self) { self.setHidden(true); }),
      // Whatever the outcome, the tile shows again.
      .onEnd = bindWeak(weakSelf, [](AppDragView& self, std::uint64_t) { self.setHidden(false); }),
  });
}

std::optional<std::string> AppDragView::provideData(const std::string& type) const {
  if (type != kPasteboardTypeFileURL)
    return std::nullopt;
  return dragURL_;
}

void AppDragView::setHidden(bool hidden) {
  // No change means no repaint request.
  if (hidden_ == hidden)
    return;
  hidden_ = hidden;
  if (onNeedsDisplay_)
    onNeedsDisplay_();
}

void AppDragView::draw(PanelCanvas& canvas) const {
  if (!hidden_)
    drawAt(canvas, {frame_.x, frame_.y}, panels_.systemColors());
}

// `layout` counts from the tile's corner, so `placed` shifts its parts by the origin. The box is
// painted first, since later calls draw over it.
void AppDragView::drawAt(PanelCanvas& canvas, PanelPoint origin, const SystemColors& colors) const {
  const PanelRect box{origin.x, origin.y, frame_.width, frame_.height};
  canvas.fillRoundedRect(box, kCornerRadius, colors.controlBackground);
  canvas.strokeRoundedRect(box, kCornerRadius, kBorderWidth, colors.separator);
  const AppDragViewLayout parts = layout(frame_.width, frame_.height);
  auto placed = [&](const PanelRect& rect) {
    return PanelRect{origin.x + rect.x, origin.y + rect.y, rect.width, rect.height};
  };
  guide_symbol::threeLines(canvas, placed(parts.grip), colors.tertiaryLabel);
  if (icon_) {
    canvas.drawImage(icon_->image, placed(parts.icon));
  } else {
    guide_symbol::appFill(canvas, placed(parts.icon), colors.label);
  }
  canvas.drawText(
      appName_, placed(parts.title),
      {.fontSize = kTitleFontSize, .weight = PanelFontWeight::medium, .color = colors.label});
}

namespace guide_symbol {

namespace {

// A point of a symbol drawn on a 20-point grid, scaled into `rect`.
PanelPoint at(const PanelRect& rect, double x, double y) {
  // The grid covers the largest centred square. In a rectangle of 40 × 20 at 0, 0 the side is 20
  // and the left edge 10, so grid point 10, 10 lands at 20, 10.
  const double side = std::min(rect.width, rect.height);
  const double left = rect.x + (rect.width - side) / 2;
  const double top = rect.y + (rect.height - side) / 2;
  return {left + x * side / 20, top + y * side / 20};
}

double stroke(const PanelRect& rect, double width) {
  // Line widths scale like the points: 2 units in the 12-point grip are 1.2 points.
  return width * std::min(rect.width, rect.height) / 20;
}

}  // namespace

void arrowUp(PanelCanvas& canvas, const PanelRect& rect, PanelColor color) {
  const double width = stroke(rect, 2);
  // y grows downwards, so 3.5 is the tip, where the shaft and both arms meet.
  canvas.strokeLine(at(rect, 10, 3.5), at(rect, 10, 16.5), width, color);
  canvas.strokeLine(at(rect, 10, 3.5), at(rect, 4.5, 9), width, color);
  canvas.strokeLine(at(rect, 10, 3.5), at(rect, 15.5, 9), width, color);
}

void xmark(PanelCanvas& canvas, const PanelRect& rect, PanelColor color) {
  const double width = stroke(rect, 1.8);
  canvas.strokeLine(at(rect, 5.5, 5.5), at(rect, 14.5, 14.5), width, color);
  canvas.strokeLine(at(rect, 14.5, 5.5), at(rect, 5.5, 14.5), width, color);
}

void threeLines(PanelCanvas& canvas, const PanelRect& rect, PanelColor color) {
  const double width = stroke(rect, 2);
  for (const double y : {4.0, 10.0, 16.0})
    canvas.strokeLine(at(rect, 2, y), at(rect, 18, y), width, color);
}

void appFill(PanelCanvas& canvas, const PanelRect& rect, PanelColor color) {
  // 17 of the 20 units are filled: in a 16-point icon, a 13.6-point square set in by 1.2.
  const PanelPoint topLeft = at(rect, 1.5, 1.5);
  const PanelPoint bottomRight = at(rect, 18.5, 18.5);
  canvas.fillRoundedRect(
      {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y},
      stroke(rect, 4.5), color);
}

}  // namespace guide_symbol

}  // namespace glimpse
