#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --audio-level: starts the level meter, stops it cleanly on SIGTERM (status 0) and waits in the
// main loop. A meter that cannot start ends the process through the start-up error path.
Result<void> runAudioLevelMode(const AudioLevelMode& options, ModeContext& context);

}  // namespace glimpse
