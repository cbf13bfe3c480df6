/*
 * Answers registry queries from the maps a test fills in and logs each call before answering it.
 * Bundle locations are matched in a normalised form, while the locations stored and returned keep
 * the spelling they were given. Registering feeds the map that later lookups read.
 */
#include "platform/sim/sim_app_registry.h"

namespace glimpse {

namespace {

// Bundle locations are compared without a directory's trailing separator.
std::filesystem::path bundleKey(const std::filesystem::path& location) {
  // "/Apps/./A.app/" becomes "/Apps/A.app/", whose empty file name then makes the parent path
  // "/Apps/A.app". The root has no relative part and stays as it is.
  std::filesystem::path key = location.lexically_normal();
  if (!key.has_filename() && key.has_relative_path())
    key = key.parent_path();
  return key;
}

std::optional<std::string> identifierOf(
    const std::map<std::filesystem::path, std::string>& bundleIdentifiers,
    const std::filesystem::path& location) {
  for (const auto& [bundle, identifier] : bundleIdentifiers) {
    if (bundleKey(bundle) == bundleKey(location))
      return identifier;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SimAppRegistry::bundleIdentifier(
    const std::filesystem::path& applicationLocation) {
  identifierReads.push_back(applicationLocation);
  return identifierOf(bundleIdentifiers, applicationLocation);
}

std::optional<std::filesystem::path> SimAppRegistry::locationOfApplication(
    const std::string& bundleIdentifier) {
  lookups.push_back(bundleIdentifier);
  const auto found = registered.find(bundleIdentifier);
  if (found == registered.end())
    return std::nullopt;
  return found->second;
}

std::int32_t SimAppRegistry::registerApplication(const std::filesystem::path& applicationLocation) {
  registrations.push_back(applicationLocation);
  if (registrationTakesEffect) {
    if (const std::optional<std::string> identifier =
            identifierOf(bundleIdentifiers, applicationLocation)) {
      registered[*identifier] = applicationLocation;
    }
  }
  // The status is independent of the effect, so a test can script a success that changes nothing.
  return registrationStatus;
}

}  // namespace glimpse
