#include "modes/permission_modes.h"

#include <utility>

#include "permissions/permission_checks.h"
#include "permissions/setup_registration.h"

namespace glimpse {

Result<void> runCheckPermissionsMode(const CheckPermissionsMode& options, ModeContext& context) {
  emitPermissions(context.emitter,
                  preflightGlimpsePermissions(options.permissions, *context.platform.permissions));
  return {};
}

namespace {

// The request and setup modes first make sure the registry resolves this copy of the app, and the
// setup mode then records or installs what the desktop needs to grant the permissions; only then
// are the permissions examined, by `examine`, and reported (with whether what the setup installed
// waits for the next login).
template <typename Examine>
Result<void> reportAfterRegistration(const std::string& appPath, bool prepareSetup,
                                     ModeContext& context, Examine examine) {
  if (Result<void> registration =
          ensurePermissionSetupAppRegistration(appPath, *context.platform.appRegistry);
      !registration) {
    return registration;
  }
  bool activeAfterLogin = false;
  if (prepareSetup) {
    Result<bool> prepared = context.platform.permissions->prepareSetup();
    if (!prepared)
      return prepared.failure();
    activeAfterLogin = *prepared;
  }
  emitPermissions(context.emitter, examine(*context.platform.permissions), activeAfterLogin);
  return {};
}

}  // namespace

Result<void> runRequestPermissionsMode(const RequestPermissionsMode& options,
                                       ModeContext& context) {
  return reportAfterRegistration(options.appPath, false, context,
                                 [&](PermissionsPlatform& platform) {
                                   return requestGlimpsePermissions(options.permissions, platform);
                                 });
}

Result<void> runPreparePermissionSetupMode(const PreparePermissionSetupMode& options,
                                           ModeContext& context) {
  return reportAfterRegistration(
      options.appPath, true, context, [&](PermissionsPlatform& platform) {
        return preflightGlimpsePermissions(options.permissions, platform);
      });
}

}  // namespace glimpse
