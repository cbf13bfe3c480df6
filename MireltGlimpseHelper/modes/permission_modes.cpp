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

// The request and setup modes first make sure the registry resolves this copy of the app; only
// then are the permissions examined, by `examine`, and reported (with whether what the setup
// installed waits for the next login).
template <typename Examine>
Result<void> reportAfterRegistration(const std::string& appPath, ModeContext& context,
                                     Examine examine) {
  if (Result<void> registration =
          ensurePermissionSetupAppRegistration(appPath, *context.platform.appRegistry);
      !registration) {
    return registration;
  }
  const auto [state, activeAfterLogin] = examine(*context.platform.permissions);
  emitPermissions(context.emitter, state, activeAfterLogin);
  return {};
}

}  // namespace

Result<void> runRequestPermissionsMode(const RequestPermissionsMode& options,
                                       ModeContext& context) {
  return reportAfterRegistration(options.appPath, context, [&](PermissionsPlatform& platform) {
    return std::pair(requestGlimpsePermissions(options.permissions, platform), false);
  });
}

Result<void> runPreparePermissionSetupMode(const PreparePermissionSetupMode& options,
                                           ModeContext& context) {
  return reportAfterRegistration(options.appPath, context, [&](PermissionsPlatform& platform) {
    const bool activeAfterLogin = platform.prepareSetup();
    return std::pair(preflightGlimpsePermissions(options.permissions, platform), activeAfterLogin);
  });
}

}  // namespace glimpse
