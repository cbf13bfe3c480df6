#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --permission-guide: verifies the app's registration, then shows the guide until the pane's
// permission is granted or the user or the host closes it; one `permission-guide` event, then
// status 0.
Result<void> runPermissionGuideMode(const PermissionGuideMode& options, ModeContext& context);

}  // namespace glimpse
