#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/app_registry.h"

namespace glimpse {

// The application registry as desktop entries. An application bundle's identifier is
// "CFBundleIdentifier" of its Contents/Info.plist; the registry keeps one hidden entry per
// identifier in an applications folder, recording the bundle's location.
class DesktopEntryRegistry : public AppRegistry {
 public:
  // `applicationsDirectory` absent: there is no registry, so nothing resolves and registering
  // fails.
  explicit DesktopEntryRegistry(std::optional<std::filesystem::path> applicationsDirectory);

  // The user's applications folder: $XDG_DATA_HOME/applications, or with XDG_DATA_HOME unset,
  // empty or relative, ~/.local/share/applications. Absent when no home directory is known.
  static std::optional<std::filesystem::path> userApplicationsDirectory();

  std::optional<std::string> bundleIdentifier(
      const std::filesystem::path& applicationLocation) override;
  std::optional<std::filesystem::path> locationOfApplication(
      const std::string& bundleIdentifier) override;
  // Writes the entry atomically: a temporary file in the same folder, renamed over the old entry.
  std::int32_t registerApplication(const std::filesystem::path& applicationLocation) override;

 private:
  std::optional<std::filesystem::path> entryPath(const std::string& bundleIdentifier) const;

  std::optional<std::filesystem::path> applicationsDirectory_;
};

// The registry in the user's applications folder.
std::shared_ptr<AppRegistry> makeDesktopEntryRegistry();

}  // namespace glimpse
