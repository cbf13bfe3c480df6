#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/app_registry.h"

namespace glimpse {

// Where the registry finds the application with a bundle identifier, or absent.
using ResolveApplication =
    std::function<std::optional<std::filesystem::path>(const std::string& bundleIdentifier)>;
// Registers the bundle at a location; the status it returns is not looked at.
using RegisterApplication = std::function<std::int32_t(const std::filesystem::path& location)>;

// Succeeds when the registry resolves `bundleIdentifier` to `appURL` (symbolic links resolved on
// both sides), registering `appURL` at most once on the way. Fails with
// "permission_setup_bundle_unavailable" when there is no identifier,
// "permission_setup_registration_unresolved" when the registry finds nothing even after
// registering, and "permission_setup_identity_mismatch" when it still finds another copy.
Result<void> verifyPermissionSetupRegistration(const std::filesystem::path& appURL,
                                               const std::optional<std::string>& bundleIdentifier,
                                               const ResolveApplication& resolveApplication,
                                               const RegisterApplication& registerApplication);

// Verifies that `registry` resolves the application bundle at `appPath` to exactly that copy.
Result<void> ensurePermissionSetupAppRegistration(const std::string& appPath,
                                                  AppRegistry& registry);

}  // namespace glimpse
