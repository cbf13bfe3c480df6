#pragma once

#include "platform/platform.h"

namespace glimpse {

// What the compositor offers the helper, read once at start-up.
struct WaylandOffer {
  bool toplevelList = false;
  bool screencopy = false;
  bool layerShell = false;
  bool virtualInput = false;

  friend bool operator==(const WaylandOffer&, const WaylandOffer&) = default;
};

// The Wayland areas of `platform` for what a compositor offers: windows, capture, input and
// panels each from the protocol that serves it, else answering that it is unavailable; never
// from X11, whatever DISPLAY names. addWaylandAreas(Platform&) (desktop_areas.h) reads the offer
// of the session's compositor.
void addWaylandAreas(const WaylandOffer& offer, Platform& platform);

}  // namespace glimpse
