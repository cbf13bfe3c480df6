#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --shield: starts the shield controller, then reads the host's shield commands until the parent
// process goes away (or "quit").
Result<void> runShieldMode(const ShieldMode& options, ModeContext& context);

}  // namespace glimpse
