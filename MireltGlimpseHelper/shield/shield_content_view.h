#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/panels.h"

namespace glimpse {

// The whole visible content of one shield panel: a faint wash of the accent colour, a strong
// accent border with rounded corners, and a dark capsule badge near the top edge whose label
// says which window is being activated. The layout is computed once, when the view is made, from
// the platform's measurement of the label; colours are fixed then too.
//
// Frames are in the view's coordinates: points from its bottom-left corner, y growing upward;
// the label's frame is relative to the badge.
class ShieldContentView {
 public:
  static constexpr std::string_view kDefaultLabel = "Mirelt is activating this window";
  // The accent when the desktop exposes none: the host's default system blue, sRGB #007AFF.
  static constexpr PanelColor kDefaultAccentColor{0, 122.0 / 255, 1, 1};
  static constexpr double kWashAlpha = 0.14;
  static constexpr double kBorderAlpha = 0.9;
  static constexpr double kBorderWidth = 2;
  static constexpr double kCornerRadius = 8;
  static constexpr PanelColor kBadgeColor{0, 0, 0, 0.75};
  static constexpr PanelTextStyle kLabelStyle{12, PanelFontWeight::semibold, {1, 1, 1, 1}};
  static constexpr double kBadgeHorizontalMargin = 10;
  static constexpr double kBadgeVerticalMargin = 4;
  static constexpr double kBadgeTopDistance = 10;
  static constexpr double kBadgeSideDistance = 12;

  // `frame` is the view's rectangle; its size is what counts. An absent or empty `label` shows
  // the default label.
  ShieldContentView(const PanelRect& frame, const std::optional<std::string>& label,
                    PanelsPlatform& panels);

  const std::string& text() const { return text_; }
  const PanelColor& accentColor() const { return accent_; }
  const PanelRect& badgeFrame() const { return badgeFrame_; }
  double badgeCornerRadius() const { return badgeFrame_.height * 0.5; }
  const PanelRect& labelFrame() const { return labelFrame_; }

  // Paints the view on a canvas of its size (top-left origin, y growing downward).
  void draw(PanelCanvas& canvas) const;

 private:
  PanelSize size_;
  std::string text_;
  PanelColor accent_;
  PanelRect badgeFrame_;
  PanelRect labelFrame_;
};

}  // namespace glimpse
