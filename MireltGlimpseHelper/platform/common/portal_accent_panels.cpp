#include "platform/common/portal_accent_panels.h"

#include <algorithm>
#include <chrono>

#include "platform/common/cairo_canvas.h"
#include "platform/xdg/desktop_accent.h"

namespace glimpse {

SystemColors PortalAccentPanels::systemColors() {
  return kLightSystemColors;
}

PanelSize PortalAccentPanels::measureText(const std::string& text, const PanelTextStyle& style) {
  return measureTextLine(text, style);
}

std::optional<PanelColor> PortalAccentPanels::accentColor() {
  std::call_once(accentColorRead_,
                 [this] { accentColor_ = readPortalAccentColor(std::chrono::milliseconds(250)); });
  return accentColor_;
}

void movePrimaryScreenFirst(std::vector<PanelScreen>& screens) {
  const auto primary = screens.begin() + (primaryScreen(screens) - screens.cbegin());
  if (primary != screens.end())
    std::rotate(screens.begin(), primary, primary + 1);
}

}  // namespace glimpse
