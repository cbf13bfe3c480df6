#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/app_registry.h"

namespace glimpse {

// A scriptable application registry. `bundleIdentifiers` says which identifier the bundle at a
// location has (a trailing separator aside); `registered` is what the registry resolves.
// Registering records the location for its identifier unless `registrationTakesEffect` is false (a
// registry that keeps finding an older copy), and answers `registrationStatus`. Every call is
// recorded.
class SimAppRegistry : public AppRegistry {
 public:
  std::optional<std::string> bundleIdentifier(
      const std::filesystem::path& applicationLocation) override;
  std::optional<std::filesystem::path> locationOfApplication(
      const std::string& bundleIdentifier) override;
  std::int32_t registerApplication(const std::filesystem::path& applicationLocation) override;

  std::map<std::filesystem::path, std::string> bundleIdentifiers;
  std::map<std::string, std::filesystem::path> registered;
  bool registrationTakesEffect = true;
  std::int32_t registrationStatus = 0;

  std::vector<std::filesystem::path> identifierReads;
  std::vector<std::string> lookups;
  std::vector<std::filesystem::path> registrations;
};

}  // namespace glimpse
