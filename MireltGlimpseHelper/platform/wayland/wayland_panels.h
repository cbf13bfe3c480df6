#pragma once

#include <memory>

#include "platform/panels.h"

namespace glimpse {

// Panels as layer-shell surfaces on the overlay layer of a wlroots compositor: they never take
// the keyboard, and with an empty input region every click passes through to the windows
// beneath. Each panel has its own connection to the compositor. One that takes the mouse gets
// its presses, releases and moves, and shows its tool tips as overlay surfaces of their own; a
// drag ends at once unstarted.
std::shared_ptr<PanelsPlatform> makeLayerShellPanels();

// The compositor offers no overlay surfaces: panels are made but never reach the screen.
std::shared_ptr<PanelsPlatform> makeUnavailableWaylandPanels();

}  // namespace glimpse
