#pragma once

#include <optional>

#include "platform/platform.h"

namespace glimpse {

// What the compositor offers the helper, read once at start-up.
struct WaylandOffer {
  bool toplevelList = false;
  bool screencopy = false;
  bool layerShell = false;

  friend bool operator==(const WaylandOffer&, const WaylandOffer&) = default;
};

// The platform of a Wayland session when a compositor answers (nothing otherwise): windows,
// capture, input and panels each from the protocol that serves it, else answering that it is
// unavailable; never from X11, whatever DISPLAY names. Audio and the registry are the session's.
std::optional<Platform> makeWaylandPlatform(Dispatcher& dispatcher);
// The Wayland areas for what a compositor offers.
Platform makeWaylandPlatform(const WaylandOffer& offer);

}  // namespace glimpse
