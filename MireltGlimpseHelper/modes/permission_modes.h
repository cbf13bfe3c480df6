#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// The one-shot permission modes. Each writes one `permissions` event and returns; a failure of
// the registration check comes back before any permission is examined.

// --check-permissions: the current state, without prompts.
Result<void> runCheckPermissionsMode(const CheckPermissionsMode& options, ModeContext& context);
// --request-permissions: verifies the app's registration, asks for what is missing, checks again.
Result<void> runRequestPermissionsMode(const RequestPermissionsMode& options, ModeContext& context);
// --prepare-permission-setup: verifies the app's registration, then the state without prompts.
Result<void> runPreparePermissionSetupMode(const PreparePermissionSetupMode& options,
                                           ModeContext& context);

}  // namespace glimpse
