#pragma once

#include "platform/desktop_areas.h"
#include "platform/platform.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// What the compositor offers the helper, read once at start-up.
struct WaylandOffer {
  bool toplevelList = false;
  bool screencopy = false;
  bool layerShell = false;
  bool virtualInput = false;
  // The session bus has a screen-cast portal, and captures come from it: no screen copy is
  // offered, or MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal prefers it (it captures the window alone).
  bool screenCastPortal = false;

  friend bool operator==(const WaylandOffer&, const WaylandOffer&) = default;
};

// The Wayland areas of `platform` for what a compositor offers: windows, capture, input and
// panels each from the protocol that serves it, else answering that it is unavailable; never
// from X11, whatever DISPLAY names. Casts through the portal read their frames through
// `openPipeWire`; the panels come from `panels`, and are left unset without it.
// addWaylandAreas(Platform&, PlatformNeeds) (desktop_areas.h) reads the offer of the session's
// compositor.
void addWaylandAreas(const WaylandOffer& offer, Platform& platform,
                     PipeWireOpener openPipeWire = {},
                     WaylandPanelsSource panels = makeWaylandPanels);
// The offer of the session's compositor and bus, as addWaylandAreas(Platform&, PlatformNeeds)
// reads it.
bool addWaylandAreas(Platform& platform, PipeWireOpener openPipeWire, WaylandPanelsSource panels);

}  // namespace glimpse
