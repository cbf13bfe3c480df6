/*
 * Lays out and paints a shield panel's content. The constructor asks the platform for the accent
 * colour and the label's measured size, and derives the badge and label frames from that size;
 * draw only reads the stored values and flips their upward y for the canvas, so a new size, label
 * or accent needs a new view.
 */
#include "shield/shield_content_view.h"

#include <algorithm>

namespace glimpse {

namespace {

PanelColor withAlpha(PanelColor color, double alpha) {
  color.alpha = alpha;
  return color;
}

}  // namespace

ShieldContentView::ShieldContentView(const PanelRect& frame,
                                     const std::optional<std::string>& label,
                                     PanelsPlatform& panels)
    : size_{frame.width, frame.height},
      text_(label && !label->empty() ? *label : std::string(kDefaultLabel)),
      accent_(panels.accentColor().value_or(kDefaultAccentColor)) {
  const PanelSize fitted = panels.measureText(text_, kLabelStyle);
  const double width = size_.width;
  const double height = size_.height;
  // For a 224-point label, a width of 100 gives min(76, 244) = 76; a width of 20 would give -4,
  // which the inner max turns into 0.
  const double badgeWidth = std::min(std::max(width - 2 * kBadgeSideDistance, 0.0),
                                     fitted.width + 2 * kBadgeHorizontalMargin);
  const double badgeHeight = fitted.height + 2 * kBadgeVerticalMargin;
  badgeFrame_ = {(width - badgeWidth) * 0.5, height - badgeHeight - kBadgeTopDistance, badgeWidth,
                 badgeHeight};
  labelFrame_ = {kBadgeHorizontalMargin, (badgeHeight - fitted.height) * 0.5,
                 std::max(badgeWidth - 2 * kBadgeHorizontalMargin, 0.0), fitted.height};
}

void ShieldContentView::draw(PanelCanvas& canvas) const {
  const PanelRect bounds{0, 0, size_.width, size_.height};
  canvas.fillRoundedRect(bounds, kCornerRadius, withAlpha(accent_, kWashAlpha));
  canvas.strokeRoundedRect(bounds, kCornerRadius, kBorderWidth, withAlpha(accent_, kBorderAlpha));
  // The canvas counts y from the top edge.
  const PanelRect badge{badgeFrame_.x, size_.height - badgeFrame_.maxY(), badgeFrame_.width,
                        badgeFrame_.height};
  canvas.fillRoundedRect(badge, badgeCornerRadius(), kBadgeColor);
  // With a 24-point badge at y 10 and a label spanning 4 to 20 within it, the text lands at 10 +
  // 24 - 20 = 14.
  canvas.drawText(text_,
                  {badge.x + labelFrame_.x, badge.y + badge.height - labelFrame_.maxY(),
                   labelFrame_.width, labelFrame_.height},
                  kLabelStyle);
}

}  // namespace glimpse
