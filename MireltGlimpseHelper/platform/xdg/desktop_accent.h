#pragma once

#include <chrono>
#include <optional>

#include "platform/panels.h"

namespace glimpse {

// The accent colour that the desktop publishes through the freedesktop settings portal
// (`accent-color` of the `org.freedesktop.appearance` namespace: red, green and blue from 0 to 1)
// on the session bus. Nothing when there is no session bus, no portal answers within `timeout`,
// or the user chose no accent (components outside 0 to 1).
std::optional<PanelColor> readPortalAccentColor(std::chrono::milliseconds timeout);

}  // namespace glimpse
