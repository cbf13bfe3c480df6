#pragma once

#include <memory>

#include "platform/events.h"

namespace glimpse {

// Input under KWin: no tap, no key monitor and no pointer position, as for every Wayland client;
// posting through KWin's fake input device (org_kde_kwin_fake_input), on a connection of its own
// for each post. KWin's seat counts keys and buttons for all its devices together, so a release
// from the fake device reaches the focused client whichever device pressed the key or button.
std::shared_ptr<EventsPlatform> makeKWinEvents();

}  // namespace glimpse
