#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// Streams one window to the host's frame socket until SIGTERM (status 0) or a failure
// (status 1); the process ends from the tap, so this waits in the main loop for good.
Result<void> runComputerFramesMode(const ComputerFramesMode& options, ModeContext& context);

}  // namespace glimpse
