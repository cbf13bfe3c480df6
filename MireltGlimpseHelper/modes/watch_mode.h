#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// Watch mode: snapshots of the frontmost window on the Option chord or the host's "trigger",
// snapshots of named windows and window listings on the host's commands. Fails only when the
// output directory cannot be prepared; otherwise waits in the main loop.
Result<void> runWatchMode(const WatchMode& options, ModeContext& context);

}  // namespace glimpse
