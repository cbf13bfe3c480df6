#include "modes/permission_modes.h"

#include "permissions/permission_checks.h"
#include "permissions/setup_registration.h"

namespace glimpse {

Result<void> runCheckPermissionsMode(const CheckPermissionsMode& options, ModeContext& context) {
  emitPermissions(context.emitter,
                  preflightGlimpsePermissions(options.permissions, *context.platform.permissions));
  return {};
}

Result<void> runRequestPermissionsMode(const RequestPermissionsMode& options,
                                       ModeContext& context) {
  if (Result<void> registration =
          ensurePermissionSetupAppRegistration(options.appPath, *context.platform.appRegistry);
      !registration) {
    return registration;
  }
  emitPermissions(context.emitter,
                  requestGlimpsePermissions(options.permissions, *context.platform.permissions));
  return {};
}

Result<void> runPreparePermissionSetupMode(const PreparePermissionSetupMode& options,
                                           ModeContext& context) {
  if (Result<void> registration =
          ensurePermissionSetupAppRegistration(options.appPath, *context.platform.appRegistry);
      !registration) {
    return registration;
  }
  emitPermissions(context.emitter,
                  preflightGlimpsePermissions(options.permissions, *context.platform.permissions));
  return {};
}

}  // namespace glimpse
