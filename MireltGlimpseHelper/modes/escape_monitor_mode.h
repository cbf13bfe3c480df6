#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --escape-monitor: the Escape kill switch, armed and disarmed by the host's "arm" and
// "disarm"; writes `escape` for each physical Escape press while armed. Never fails; waits in
// the main loop until the host goes away.
Result<void> runEscapeMonitorMode(const EscapeMonitorMode& options, ModeContext& context);

}  // namespace glimpse
