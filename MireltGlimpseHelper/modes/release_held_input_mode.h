#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --release-held-input: releases the mouse buttons and modifiers, writes one
// "release-held-input" event and returns. Never fails: a release that could not be made is
// reported in the event.
Result<void> runReleaseHeldInputMode(const ReleaseHeldInputMode& options, ModeContext& context);

}  // namespace glimpse
