#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// Runs the start-up of the chosen mode. Returns when a one-shot mode has written its event, or
// when a long-running mode's wait ends; a failure goes to the error path of process entry.
Result<void> runMode(const GlimpseMode& mode, ModeContext& context);

// What `mode` uses of the machine: the audio modes never talk to the X server, the permission
// modes use only its permissions, and only the modes that show panels (the flash, the guide, the
// shield) draw.
PlatformNeeds platformNeedsOf(const GlimpseMode& mode);

}  // namespace glimpse
