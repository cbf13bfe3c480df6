// The screen-lock state of the caller's login session, as the login manager reports it.
#pragma once

#include <optional>

namespace window_material {

// Asks logind over the system bus for the "LockedHint" of the session it resolves for "auto",
// waiting at most 250 ms for the whole exchange. Empty when there is no bus, no login manager or
// no such session, the bus does not answer in time, or the hint is not a number; false when the
// session reports no hint at all.
std::optional<bool> readSessionLocked();

}  // namespace window_material
