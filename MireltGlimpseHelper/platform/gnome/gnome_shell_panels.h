#pragma once

#include <memory>

#include "platform/panels.h"

namespace glimpse {

// Panels drawn with cairo and pango and shown by the helper's GNOME Shell extension above every
// window (click-through unless they take the mouse); panels that are never seen when the extension
// does not answer.
std::shared_ptr<PanelsPlatform> makeGnomeShellPanels();

}  // namespace glimpse
