#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/panels.h"

namespace glimpse {

// The panels' appearance on a desktop that publishes none to the helper but the settings portal's
// accent colour: the colours of a desktop that names none, text measured with Cairo, and the
// accent read from the portal once, on first use.
class PortalAccentPanels : public PanelsPlatform {
 public:
  SystemColors systemColors() override;
  PanelSize measureText(const std::string& text, const PanelTextStyle& style) override;
  std::optional<PanelColor> accentColor() override;

 private:
  std::once_flag accentColorRead_;
  std::optional<PanelColor> accentColor_;
};

// `screens` with the primary one (`primaryScreen`) moved to the front, the others in their order.
void movePrimaryScreenFirst(std::vector<PanelScreen>& screens);

}  // namespace glimpse
