#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"

namespace glimpse {

// What a held-input release did: `details` names the posted events when `released`, else
// `reason` says which creation failed (nothing was posted then).
struct HeldInputRelease {
  bool released = false;
  std::optional<std::vector<std::string>> details;
  std::optional<std::string> reason;

  friend bool operator==(const HeldInputRelease&, const HeldInputRelease&) = default;
};

// Releases the left, right and middle mouse buttons at the pointer's position, then every
// modifier, posted at the hardware level. Every event is created before any is posted, so a
// failure never leaves a partial release. No permission is checked first.
HeldInputRelease releaseHeldInputEvents(EventsPlatform& events);

}  // namespace glimpse
