#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glimpse {

// The system's registry of applications: it finds an application bundle by its bundle
// identifier.
class AppRegistry {
 public:
  virtual ~AppRegistry() = default;
  // The bundle identifier of the application bundle at `applicationLocation`; absent when the
  // location is not a bundle or the bundle has no identifier.
  virtual std::optional<std::string> bundleIdentifier(
      const std::filesystem::path& applicationLocation) = 0;
  // Where the registry currently finds the application with `bundleIdentifier`, or absent.
  virtual std::optional<std::filesystem::path> locationOfApplication(
      const std::string& bundleIdentifier) = 0;
  // Registers the bundle at `applicationLocation`, replacing an earlier registration of its
  // identifier. 0 on success, otherwise an errno value describing the failure.
  virtual std::int32_t registerApplication(const std::filesystem::path& applicationLocation) = 0;
};

}  // namespace glimpse
