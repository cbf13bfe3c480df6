/*
 * Confirms that the application registry resolves a bundle identifier to the very copy of the app
 * being set up. The entry point takes the path and an AppRegistry, reads the identifier, and hands
 * both on with two callbacks. The decision then rests on a lookup and, if that does not match, one
 * registration followed by a second lookup. Both sides of each comparison go through the same path
 * normalization.
 */
#include "permissions/setup_registration.h"

#include <system_error>

namespace glimpse {

namespace {

constexpr const char* cannotLocateMessage =
    "The application registry cannot locate this app for permission setup. Check that its "
    "Contents/Info.plist names a bundle identifier and that the user's applications folder can be "
    "written, then reopen it before granting access.";
constexpr const char* otherCopyMessage =
    "The application registry finds another copy of this app. Remove the other copy's desktop "
    "entry, then reopen this copy and try setup again.";

// `location` with its symbolic links resolved and "." and ".." removed. A directory's trailing
// separator does not change which directory is named, so it is dropped.
std::filesystem::path resolvedLocation(const std::filesystem::path& location) {
  // The error_code overload reports a file system error instead of throwing it; the lexical
  // fallback still removes "." and ".." but follows no links.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(location, error);
  if (error)
    resolved = location.lexically_normal();
  // "/Applications/Mirelt.app/" has an empty filename, so its parent "/Applications/Mirelt.app" is
  // taken. The second condition leaves the root "/" alone.
  if (!resolved.has_filename() && resolved.has_relative_path())
    resolved = resolved.parent_path();
  return resolved;
}

}  // namespace

Result<void> verifyPermissionSetupRegistration(const std::filesystem::path& appURL,
                                               const std::optional<std::string>& bundleIdentifier,
                                               const ResolveApplication& resolveApplication,
                                               const RegisterApplication& registerApplication) {
  // An empty identifier counts as absent, and either one returns before a callback runs.
  if (!bundleIdentifier || bundleIdentifier->empty()) {
    return GlimpseFailure{"permission_setup_bundle_unavailable", cannotLocateMessage};
  }
  const std::filesystem::path expected = resolvedLocation(appURL);
  const auto matches = [&](const std::optional<std::filesystem::path>& location) {
    return location && resolvedLocation(*location) == expected;
  };

  if (matches(resolveApplication(*bundleIdentifier)))
    return {};
  registerApplication(expected);
  const std::optional<std::filesystem::path> second = resolveApplication(*bundleIdentifier);
  // Absence is tested first because `matches` is also false for an absent location, which would
  // then be reported as another copy.
  if (!second) {
    return GlimpseFailure{"permission_setup_registration_unresolved", cannotLocateMessage};
  }
  if (!matches(second))
    return GlimpseFailure{"permission_setup_identity_mismatch", otherCopyMessage};
  return {};
}

Result<void> ensurePermissionSetupAppRegistration(const std::string& appPath,
                                                  AppRegistry& registry) {
  // The bundle is a directory: name it with a trailing separator.
  std::filesystem::path appURL(appPath);
  // `+=` appends the character as it is, whereas `/=` with "/" would replace the whole path by the
  // root.
  if (appURL.has_filename())
    appURL += '/';
  return verifyPermissionSetupRegistration(
      appURL, registry.bundleIdentifier(appURL),
      [&](const std::string& identifier) { return registry.locationOfApplication(identifier); },
      [&](const std::filesystem::path& location) {
        return registry.registerApplication(location);
      });
}

}  // namespace glimpse
