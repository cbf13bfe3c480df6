#include "platform/common/panel_tool_tip.h"

#include <cmath>

#include "dispatch/bind.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

constexpr Duration kRestDelay = 800ms;
constexpr double kFontSize = 12;
constexpr double kPadding = 6;
constexpr double kCornerRadius = 4;
// How far below the pointer the tool tip's top edge lies.
constexpr double kPointerOffset = 20;

}  // namespace

std::shared_ptr<PanelToolTip> PanelToolTip::make(Options options) {
  return std::shared_ptr<PanelToolTip>(new PanelToolTip(std::move(options)));
}

PanelToolTip::PanelToolTip(Options options) : options_(std::move(options)) {}

void PanelToolTip::pointerMoved(PanelPoint point, PanelPoint screenPoint) {
  std::optional<std::string> text = options_.toolTipAt(point);
  if (text != text_)
    dismiss();
  // Every move starts the rest again; a tool tip already shown stays while the part is the same.
  timer_.cancel();
  if (!text || shown_)
    return;
  text_ = std::move(text);
  timer_ = options_.queue->after(
      kRestDelay,
      bindWeak(weak_from_this(), [screenPoint](PanelToolTip& self) { self.show(screenPoint); }));
}

void PanelToolTip::dismiss() {
  timer_.cancel();
  text_.reset();
  if (shown_)
    options_.hide();
  shown_ = false;
}

void PanelToolTip::show(PanelPoint screenPoint) {
  const std::string text = text_.value_or("");
  const SystemColors colors = options_.colors();
  const PanelTextStyle style{.fontSize = kFontSize, .color = colors.label};
  const PanelSize size = options_.measureText(text, style);
  const CaptureRect frame{screenPoint.x, screenPoint.y + kPointerOffset,
                          std::ceil(size.width) + 2 * kPadding, std::ceil(size.height) + kPadding};
  shown_ = true;
  options_.show(frame, [text, style, colors](PanelCanvas& canvas, double width, double height) {
    canvas.fillRoundedRect({0, 0, width, height}, kCornerRadius, colors.windowBackground);
    canvas.strokeRoundedRect({0, 0, width, height}, kCornerRadius, 1, colors.separator);
    canvas.drawText(text, {kPadding, kPadding / 2, width, height}, style);
  });
}

}  // namespace glimpse
