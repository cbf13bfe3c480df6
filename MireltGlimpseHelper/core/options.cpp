/*
 * Turns the command-line arguments into exactly one helper mode with its payload, or into one
 * failure. Three passes run in a fixed order: `scan` collects the flags, `crossCheck` refuses
 * those that belong to another mode and then a missing mode, and `buildMode` applies the chosen
 * mode's own checks and fills its payload. The first failure ends the work, so the order of the
 * passes, and of the checks inside them, decides which message the caller sees. The passes share
 * only the `ScannedArguments` record; the working directory and the file system are reached
 * through `ParseEnvironment`.
 */
#include "core/options.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "core/text.h"

namespace glimpse {

namespace {

// The mode while parsing, before its payload exists. A new kind needs an entry in `modeFlags`, a
// case in `buildMode` that maps it to an alternative of `GlimpseMode`, and a mention in the
// missing-mode message.
enum class ModeKind {
  checkPermissions,
  requestPermissions,
  preparePermissionSetup,
  permissionGuide,
  watch,
  computerFrames,
  audioLevel,
  releaseHeldInput,
  escapeMonitor,
  shield,
  listAudioInputs,
};

// The size must equal the number of entries: a larger one would leave entries with an empty flag,
// which an empty argument would then match. Comparison is exact, so "--Shield" is an unknown
// argument.
constexpr std::array<std::pair<std::string_view, ModeKind>, 11> modeFlags{{
    {"--check-permissions", ModeKind::checkPermissions},
    {"--request-permissions", ModeKind::requestPermissions},
    {"--prepare-permission-setup", ModeKind::preparePermissionSetup},
    {"--permission-guide", ModeKind::permissionGuide},
    {"--watch", ModeKind::watch},
    {"--computer-frames", ModeKind::computerFrames},
    {"--audio-level", ModeKind::audioLevel},
    {"--release-held-input", ModeKind::releaseHeldInput},
    {"--escape-monitor", ModeKind::escapeMonitor},
    {"--shield", ModeKind::shield},
    {"--list-audio-inputs", ModeKind::listAudioInputs},
}};

// `permissionNamed` searches just this list, so a permission left out of it could not be selected
// on the command line.
constexpr std::array<GlimpsePermission, 3> allPermissions{GlimpsePermission::accessibility,
                                                          GlimpsePermission::inputMonitoring,
                                                          GlimpsePermission::screenRecording};

// Counted in characters as the reader sees them, not bytes, like the app name limit: 512 times "e"
// with a combining accent is 1536 bytes and still fits.
constexpr std::size_t maximumInputDeviceLength = 512;
constexpr std::size_t maximumAppNameLength = 256;
// The protocol's rule for a socket path: at most 104 bytes with its terminating zero, the size
// of the address field on the host's first platform (Linux's holds 108).
constexpr std::size_t socketPathLimit = 104;

// Builds each failure in this parser except the one for a badly formed app path in the
// permission-setup modes, which has its own code.
GlimpseFailure invalidArguments(std::string message) {
  return {"invalid_arguments", std::move(message)};
}

// Everything the scan collects; absent texts are flags that did not occur.
struct ScannedArguments {
  std::optional<ModeKind> mode;
  std::optional<std::string> outputDirectory;
  std::optional<std::string> excludedBundleIdentifier;
  std::optional<std::string> pane;
  std::optional<std::string> appPath;
  std::optional<std::string> appName;
  std::optional<std::string> windowID;
  std::optional<std::string> socketPath;
  std::optional<std::string> pid;
  std::optional<std::string> inputDevice;
  bool externalTrigger = false;
  // Sets, so repeating `--permission` or `--source` with the same value changes nothing; empty
  // means that the flag did not occur.
  PermissionSet permissions;
  std::set<AudioLevelSource> sources;

  // Tests presence, not content: `--output-dir` with an empty value still counts as a watch
  // argument and is refused by the other modes.
  bool hasWatchArguments() const {
    return outputDirectory || excludedBundleIdentifier || externalTrigger;
  }
  bool hasPermissionSelector() const { return !permissions.empty(); }
  bool hasFrameArguments() const { return windowID || socketPath || pid; }
};

// Flags whose value is kept as text, checked later.
struct TextFlag {
  std::string_view flag;
  std::string_view description;
  // The member that receives the value, so that a single branch in `scan` serves each entry of the
  // table.
  std::optional<std::string> ScannedArguments::*field;
};

// The description completes the message for a missing value: `--pid` as the last argument gives
// "--pid requires a process identifier." As with the mode flags, the size must match the number of
// entries.
constexpr std::array<TextFlag, 8> textFlags{{
    {"--output-dir", "a path", &ScannedArguments::outputDirectory},
    {"--excluded-bundle-id", "a bundle identifier", &ScannedArguments::excludedBundleIdentifier},
    {"--pane", "a value", &ScannedArguments::pane},
    {"--app-path", "a path", &ScannedArguments::appPath},
    {"--app-name", "a value", &ScannedArguments::appName},
    {"--window-id", "a window number", &ScannedArguments::windowID},
    {"--out", "a socket path", &ScannedArguments::socketPath},
    {"--pid", "a process identifier", &ScannedArguments::pid},
}};

// Compares with `rawValue`, so the accepted and the printed spelling cannot drift apart.
// "Accessibility" and "input-monitoring" both give an empty result.
std::optional<GlimpsePermission> permissionNamed(std::string_view text) {
  for (const GlimpsePermission permission : allPermissions) {
    if (rawValue(permission) == text)
      return permission;
  }
  return std::nullopt;
}

// Step 1: walks the arguments in order; the first failure ends parsing.
Result<ScannedArguments> scan(const std::vector<std::string>& arguments) {
  ScannedArguments scanned;
  // Shared with `readValue`, which moves it onto the value it takes, so that the loop does not
  // look at that value again as a flag.
  std::size_t index = 0;
  // Set whenever `readValue` returns nothing, which is what makes the `*missingValue` returns
  // below valid.
  std::optional<GlimpseFailure> missingValue;
  // Takes the next argument whatever it looks like: in `--pane --watch` the pane becomes "--watch"
  // and no mode is chosen.
  const auto readValue = [&](std::string_view flag,
                             std::string_view description) -> std::optional<std::string> {
    if (index + 1 >= arguments.size()) {
      missingValue =
          invalidArguments(std::string(flag) + " requires " + std::string(description) + ".");
      return std::nullopt;
    }
    return arguments[++index];
  };

  for (; index < arguments.size(); ++index) {
    // Still refers to the flag after `readValue` has moved `index`, because the vector itself does
    // not change.
    const std::string& argument = arguments[index];

    if (const auto* mode = std::find_if(modeFlags.begin(), modeFlags.end(),
                                        [&](const auto& entry) { return entry.first == argument; });
        mode != modeFlags.end()) {
      // The same flag given twice is refused just like two different modes.
      if (scanned.mode)
        return invalidArguments("Choose exactly one helper mode.");
      scanned.mode = mode->second;
      continue;
    }
    if (const auto* textFlag =
            std::find_if(textFlags.begin(), textFlags.end(),
                         [&](const TextFlag& entry) { return entry.flag == argument; });
        textFlag != textFlags.end()) {
      auto value = readValue(textFlag->flag, textFlag->description);
      if (!value)
        return *missingValue;
      // Overwrites an earlier value, so the last occurrence of a text flag wins.
      scanned.*(textFlag->field) = std::move(value);
      continue;
    }
    if (argument == "--external-trigger") {
      scanned.externalTrigger = true;
    } else if (argument == "--permission") {
      const auto value = readValue(argument, "a value");
      if (!value)
        return *missingValue;
      const auto permission = permissionNamed(*value);
      // Names are checked during the scan, so a bad one is reported before any misplaced flag:
      // `--shield --window-id 1 --permission bogus` fails on the permission.
      if (!permission) {
        return invalidArguments(
            "--permission requires accessibility, inputMonitoring, or screenRecording.");
      }
      scanned.permissions.insert(*permission);
    } else if (argument == "--source") {
      const auto value = readValue(argument, "a value");
      if (!value)
        return *missingValue;
      if (*value == "system") {
        scanned.sources.insert(AudioLevelSource::system);
      } else if (*value == "microphone") {
        scanned.sources.insert(AudioLevelSource::microphone);
      } else {
        return invalidArguments("--source requires system or microphone.");
      }
    } else if (argument == "--input-device") {
      auto value = readValue(argument, "a device UID");
      if (!value)
        return *missingValue;
      // Only the value is judged here. Whether the flag fits has to wait for `crossCheck`, since
      // the mode and the sources may still follow.
      if (value->empty() || graphemeClusterCount(*value) > maximumInputDeviceLength) {
        return invalidArguments("--input-device requires a device UID.");
      }
      scanned.inputDevice = std::move(value);
    } else {
      // An empty argument ends here too, and so does "--pid=3", because a flag and its value must
      // be separate arguments.
      return invalidArguments("Unknown argument: " + argument);
    }
  }
  return scanned;
}

// Step 2: arguments that belong to another mode, then a missing mode.
Result<void> crossCheck(const ScannedArguments& scanned) {
  // False for each kind while no mode is set, so a misplaced flag is reported before the missing
  // mode: `--input-device uid` alone gives the input-device message.
  const auto isMode = [&](ModeKind kind) { return scanned.mode == kind; };
  if (!isMode(ModeKind::permissionGuide)) {
    // The two permission-setup modes need an app path as well, so that flag alone is let through
    // for them; pane and app name stay with the guide.
    const bool appPathAccepted =
        isMode(ModeKind::requestPermissions) || isMode(ModeKind::preparePermissionSetup);
    if (scanned.pane || scanned.appName || (scanned.appPath && !appPathAccepted)) {
      return invalidArguments("Guide metadata is only used by the permission guide.");
    }
  }
  if (!isMode(ModeKind::computerFrames) && scanned.hasFrameArguments()) {
    return invalidArguments("Frame arguments are only used by the computer frames mode.");
  }
  if (!isMode(ModeKind::audioLevel) && !scanned.sources.empty()) {
    return invalidArguments("--source is only used by the audio level mode.");
  }
  // The microphone must be among the sources but need not be the only one.
  if (scanned.inputDevice &&
      (!isMode(ModeKind::audioLevel) || !scanned.sources.contains(AudioLevelSource::microphone))) {
    return invalidArguments("--input-device is only used with --audio-level --source microphone.");
  }
  // From here on `mode` is set, which `buildMode` relies on. Watch arguments and permission
  // selectors are not judged above, so `--permission accessibility` alone ends here.
  if (!scanned.mode) {
    return invalidArguments(
        "Expected --check-permissions, --request-permissions, --prepare-permission-setup, "
        "--release-held-input, --watch, --permission-guide, --computer-frames, --escape-monitor, "
        "--shield, --audio-level, or --list-audio-inputs.");
  }
  return {};
}

// Run for each mode except watch; `message` carries that mode's own wording.
Result<void> rejectWatchArguments(const ScannedArguments& scanned, const char* message) {
  if (scanned.hasWatchArguments())
    return invalidArguments(message);
  return {};
}

Result<void> rejectPermissionSelectors(const ScannedArguments& scanned, const char* message) {
  if (scanned.hasPermissionSelector())
    return invalidArguments(message);
  return {};
}

// A mode that takes no payload: no watch arguments, no permission selectors.
template <typename Mode>
Result<GlimpseMode> payloadFreeMode(const ScannedArguments& scanned, const char* watchMessage,
                                    const char* permissionMessage) {
  // Watch arguments are looked at first, so their message wins when a permission selector is
  // present as well.
  if (auto rejected = rejectWatchArguments(scanned, watchMessage); !rejected) {
    return rejected.failure();
  }
  if (auto rejected = rejectPermissionSelectors(scanned, permissionMessage); !rejected) {
    return rejected.failure();
  }
  return GlimpseMode{Mode{}};
}

// A named permission replaces the default pair instead of joining it: `--permission accessibility`
// yields accessibility alone. Without a selector, accessibility is not included.
PermissionSet permissionsOrDefault(const ScannedArguments& scanned) {
  if (!scanned.permissions.empty())
    return scanned.permissions;
  return {GlimpsePermission::inputMonitoring, GlimpsePermission::screenRecording};
}

// Judges the text only, so an absent path fails, and so do "Mirelt.app" (relative) and "/x.app/"
// (trailing separator).
bool looksLikeAppBundlePath(const std::optional<std::string>& path) {
  return path && path->starts_with('/') && path->ends_with(".app");
}

// The permission-setup modes check only the form of the app path; the bundle is examined later.
Result<std::string> setupAppPath(const ScannedArguments& scanned, const char* watchMessage) {
  if (auto rejected = rejectWatchArguments(scanned, watchMessage); !rejected) {
    return rejected.failure();
  }
  if (!looksLikeAppBundlePath(scanned.appPath)) {
    return GlimpseFailure{"permission_setup_bundle_unavailable",
                          "The app path must be an absolute path to an application bundle ending "
                          "in .app; reopen the app from its bundle before granting access."};
  }
  // Handed on as given, without normalising: "/Users/a/../Mirelt.app" keeps its "..".
  return *scanned.appPath;
}

// Works on the text alone, so the directory need not exist and symbolic links are not followed.
// With "/home/user/work" as working directory, "./a/../b/./c" becomes "/home/user/work/b/c".
Result<std::filesystem::path> standardisedDirectory(const std::string& text,
                                                    const ParseEnvironment& environment) {
  std::filesystem::path path(text);
  if (path.is_relative()) {
    // Joining onto an empty path would leave the result relative, against what `WatchMode`
    // promises.
    if (environment.currentDirectory.empty()) {
      return invalidArguments(
          "--output-dir must be an absolute path when the working directory cannot be read.");
    }
    path = environment.currentDirectory / path;
  }
  // Normalising can leave a trailing separator: "/home/user/work/." becomes "/home/user/work/".
  // The step below removes it, but spares "/", which has no relative part and would otherwise have
  // nothing left to name.
  path = path.lexically_normal();
  // "/a/b/" and "/a/b" name the same directory; keep the form without the trailing separator.
  if (!path.has_filename() && path.has_relative_path())
    path = path.parent_path();
  return path;
}

Result<GlimpseMode> watchMode(const ScannedArguments& scanned,
                              const ParseEnvironment& environment) {
  if (scanned.hasPermissionSelector()) {
    return invalidArguments("--watch does not accept permission selectors.");
  }
  // An empty value counts as missing here, although it counts as given when another mode looks for
  // watch arguments.
  if (!scanned.outputDirectory || scanned.outputDirectory->empty()) {
    return invalidArguments("--watch requires --output-dir.");
  }
  if (!scanned.excludedBundleIdentifier || scanned.excludedBundleIdentifier->empty()) {
    return invalidArguments("--watch requires --excluded-bundle-id.");
  }
  auto directory = standardisedDirectory(*scanned.outputDirectory, environment);
  if (!directory)
    return directory.failure();
  return GlimpseMode{WatchMode{.outputDirectory = std::move(*directory),
                               .excludedBundleIdentifier = *scanned.excludedBundleIdentifier,
                               .externalTrigger = scanned.externalTrigger}};
}

Result<GlimpseMode> permissionGuideMode(const ScannedArguments& scanned,
                                        const ParseEnvironment& environment) {
  if (auto rejected =
          rejectWatchArguments(scanned, "The permission guide does not accept watch arguments.");
      !rejected) {
    return rejected.failure();
  }
  // The pane has dashed names, unlike `--permission`: "input-monitoring" is known here and
  // "inputMonitoring" is not.
  const bool paneKnown =
      scanned.pane && (*scanned.pane == "accessibility" || *scanned.pane == "input-monitoring" ||
                       *scanned.pane == "screen-recording");
  const bool appNameValid = scanned.appName && !scanned.appName->empty() &&
                            graphemeClusterCount(*scanned.appName) <= maximumAppNameLength;
  // The file system is asked last, and only when everything else holds.
  if (scanned.hasPermissionSelector() || !paneKnown || !looksLikeAppBundlePath(scanned.appPath) ||
      !appNameValid || !environment.itemExists(*scanned.appPath)) {
    return invalidArguments(
        "The permission guide requires --pane accessibility, input-monitoring, or "
        "screen-recording, the running app bundle, and its name.");
  }
  // The checks above have each required a value, so the three dereferences are valid.
  return GlimpseMode{PermissionGuideMode{
      .pane = *scanned.pane, .appPath = *scanned.appPath, .appName = *scanned.appName}};
}

Result<GlimpseMode> computerFramesMode(const ScannedArguments& scanned) {
  if (auto rejected =
          rejectWatchArguments(scanned, "Computer frames do not accept watch arguments.");
      !rejected) {
    return rejected.failure();
  }
  if (scanned.hasPermissionSelector()) {
    return invalidArguments("--computer-frames does not accept permission selectors.");
  }
  // A missing flag and an unreadable number both end as an empty optional, so one check covers
  // them; zero can be read but is refused too.
  const auto windowID =
      scanned.windowID ? parseDecimalUInt32(*scanned.windowID) : std::optional<std::uint32_t>();
  if (!windowID || *windowID == 0) {
    return invalidArguments("--computer-frames requires --window-id with a window number.");
  }
  // `>=` leaves room for the terminating zero: 103 bytes pass and 104 fail. `size()` counts bytes,
  // so accented letters take more than one.
  if (!scanned.socketPath || !scanned.socketPath->starts_with('/') ||
      scanned.socketPath->size() >= socketPathLimit) {
    return invalidArguments("--computer-frames requires --out with a unix socket path.");
  }
  // Stays empty without `--pid`. A given value must be positive, because 0 and negative numbers do
  // not identify a single process.
  std::optional<std::int32_t> ownerPID;
  if (scanned.pid) {
    ownerPID = parseDecimalInt32(*scanned.pid);
    if (!ownerPID || *ownerPID <= 0) {
      return invalidArguments("--pid requires a process identifier.");
    }
  }
  return GlimpseMode{ComputerFramesMode{
      .windowID = *windowID, .ownerPID = ownerPID, .socketPath = *scanned.socketPath}};
}

Result<GlimpseMode> audioLevelMode(const ScannedArguments& scanned) {
  if (auto rejected =
          rejectWatchArguments(scanned, "The audio level reader does not accept watch arguments.");
      !rejected) {
    return rejected.failure();
  }
  if (scanned.hasPermissionSelector()) {
    return invalidArguments("--audio-level does not accept permission selectors.");
  }
  if (scanned.sources.empty()) {
    return invalidArguments("--audio-level requires at least one --source system or microphone.");
  }
  // `crossCheck` has already tied the input device to the microphone source, so it is passed on
  // without another check.
  return GlimpseMode{
      AudioLevelMode{.sources = scanned.sources, .inputDeviceUID = scanned.inputDevice}};
}

// Step 3: the chosen mode's own checks, then its payload.
Result<GlimpseMode> buildMode(const ScannedArguments& scanned,
                              const ParseEnvironment& environment) {
  // There is no default label, so a compiler that warns about unhandled enumerators points out a
  // kind added without a case.
  switch (*scanned.mode) {
    case ModeKind::checkPermissions: {
      if (auto rejected =
              rejectWatchArguments(scanned, "Permission checks do not accept watch arguments.");
          !rejected) {
        return rejected.failure();
      }
      return GlimpseMode{CheckPermissionsMode{.permissions = permissionsOrDefault(scanned)}};
    }
    case ModeKind::requestPermissions: {
      auto appPath = setupAppPath(scanned, "Permission requests do not accept watch arguments.");
      if (!appPath)
        return appPath.failure();
      return GlimpseMode{RequestPermissionsMode{.permissions = permissionsOrDefault(scanned),
                                                .appPath = std::move(*appPath)}};
    }
    case ModeKind::preparePermissionSetup: {
      auto appPath = setupAppPath(scanned, "Permission setup does not accept watch arguments.");
      if (!appPath)
        return appPath.failure();
      return GlimpseMode{PreparePermissionSetupMode{.permissions = permissionsOrDefault(scanned),
                                                    .appPath = std::move(*appPath)}};
    }
    case ModeKind::permissionGuide:
      return permissionGuideMode(scanned, environment);
    case ModeKind::watch:
      return watchMode(scanned, environment);
    case ModeKind::computerFrames:
      return computerFramesMode(scanned);
    case ModeKind::audioLevel:
      return audioLevelMode(scanned);
    case ModeKind::releaseHeldInput:
      return payloadFreeMode<ReleaseHeldInputMode>(
          scanned, "Held-input release does not accept watch arguments.",
          "--release-held-input does not accept permission selectors.");
    case ModeKind::escapeMonitor:
      return payloadFreeMode<EscapeMonitorMode>(
          scanned, "The Escape monitor does not accept watch arguments.",
          "--escape-monitor does not accept permission selectors.");
    case ModeKind::shield:
      return payloadFreeMode<ShieldMode>(scanned,
                                         "The activation shield does not accept watch arguments.",
                                         "--shield does not accept permission selectors.");
    case ModeKind::listAudioInputs:
      return payloadFreeMode<ListAudioInputsMode>(
          scanned, "The audio input list does not accept watch arguments.",
          "--list-audio-inputs does not accept permission selectors.");
  }
  // Reached only by a value outside the enumerators.
  return invalidArguments("Choose exactly one helper mode.");
}

}  // namespace

// The views refer to string literals and so stay valid for the whole run.
std::string_view rawValue(GlimpsePermission permission) {
  switch (permission) {
    case GlimpsePermission::accessibility:
      return "accessibility";
    case GlimpsePermission::inputMonitoring:
      return "inputMonitoring";
    case GlimpsePermission::screenRecording:
      return "screenRecording";
  }
  return {};
}

// Uses the error-code overloads, so file system errors do not throw: an unreadable working
// directory becomes an empty path, which `standardisedDirectory` tests for, and an item that
// cannot be examined counts as absent.
ParseEnvironment ParseEnvironment::process() {
  std::error_code error;
  std::filesystem::path currentDirectory = std::filesystem::current_path(error);
  if (error)
    currentDirectory.clear();
  return {.currentDirectory = std::move(currentDirectory),
          .itemExists = [](const std::string& path) {
            std::error_code ignored;
            return std::filesystem::exists(path, ignored);
          }};
}

// Each pass relies on the one before it: `crossCheck` needs the full set of flags, and `buildMode`
// dereferences the mode that `crossCheck` has required.
Result<GlimpseOptions> GlimpseOptions::parse(const std::vector<std::string>& arguments,
                                             const ParseEnvironment& environment) {
  auto scanned = scan(arguments);
  if (!scanned)
    return scanned.failure();
  if (auto checked = crossCheck(*scanned); !checked)
    return checked.failure();
  auto mode = buildMode(*scanned, environment);
  if (!mode)
    return mode.failure();
  return GlimpseOptions{std::move(*mode)};
}

}  // namespace glimpse
