#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace glimpse {

enum class GlimpsePermission { accessibility, inputMonitoring, screenRecording };
using PermissionSet = std::set<GlimpsePermission>;
// "accessibility", "inputMonitoring" or "screenRecording".
std::string_view rawValue(GlimpsePermission permission);

enum class AudioLevelSource { system, microphone };

struct CheckPermissionsMode {
  PermissionSet permissions;
};
struct RequestPermissionsMode {
  PermissionSet permissions;
  std::string appPath;
};
struct PreparePermissionSetupMode {
  PermissionSet permissions;
  std::string appPath;
};
struct PermissionGuideMode {
  std::string pane;
  std::string appPath;
  std::string appName;
};
struct WatchMode {
  // Absolute, with "." and ".." segments resolved.
  std::filesystem::path outputDirectory;
  std::string excludedBundleIdentifier;
  bool externalTrigger = false;
};
struct ComputerFramesMode {
  std::uint32_t windowID = 0;
  std::optional<std::int32_t> ownerPID;
  std::string socketPath;
};
struct AudioLevelMode {
  std::set<AudioLevelSource> sources;
  std::optional<std::string> inputDeviceUID;
};
struct ReleaseHeldInputMode {};
struct EscapeMonitorMode {};
struct ShieldMode {};
struct ListAudioInputsMode {};

using GlimpseMode =
    std::variant<CheckPermissionsMode, RequestPermissionsMode, PreparePermissionSetupMode,
                 PermissionGuideMode, WatchMode, ComputerFramesMode, AudioLevelMode,
                 ReleaseHeldInputMode, EscapeMonitorMode, ShieldMode, ListAudioInputsMode>;

// What parsing needs of the process: the working directory for a relative output directory, and
// whether an item exists at the permission guide's app path.
struct ParseEnvironment {
  std::filesystem::path currentDirectory;
  std::function<bool(const std::string& path)> itemExists;

  static ParseEnvironment process();
};

// The parsed command line: exactly one mode with a fully validated payload.
struct GlimpseOptions {
  GlimpseMode mode;

  // `arguments` excludes the program path. Fails with exactly one GlimpseFailure.
  static Result<GlimpseOptions> parse(
      const std::vector<std::string>& arguments,
      const ParseEnvironment& environment = ParseEnvironment::process());
};

}  // namespace glimpse
