/*
 * Checks command-line parsing through its public interface, mainly with a fake environment that
 * fixes the working directory and the one app bundle that exists. Refusals are kept in tables:
 * each row gives the arguments with the exact message and code, grouped by the step that should
 * refuse them, and some rows hold two errors to pin which one is reported. Accepted command lines
 * go through `parseMode`, which unwraps the expected mode and records a test failure if it is not
 * there. A final test uses the real process environment.
 */
#include "core/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace glimpse {
namespace {

using Arguments = std::vector<std::string>;

constexpr const char* existingApp = "/Applications/Mirelt.app";

// `existenceChecks`, if given, counts how often parsing asks the file system. The lambda keeps the
// raw pointer, so the counter must outlive the returned environment.
ParseEnvironment testEnvironment(int* existenceChecks = nullptr) {
  return {.currentDirectory = "/home/user/work",
          .itemExists = [existenceChecks](const std::string& path) {
            if (existenceChecks)
              ++*existenceChecks;
            return path == existingApp;
          }};
}

// Uses the fake environment, so relative directories resolve under "/home/user/work" on every
// machine and the result does not depend on the disk.
Result<GlimpseOptions> parse(const Arguments& arguments) {
  return GlimpseOptions::parse(arguments, testEnvironment());
}

// Returns the payload of a command line that should be accepted. The fatal ASSERT macros do not
// work in a function that returns a value, so a refusal or another mode is recorded with
// ADD_FAILURE and the test goes on with a default payload.
template <typename Mode>
Mode parseMode(const Arguments& arguments) {
  const auto options = parse(arguments);
  if (!options) {
    ADD_FAILURE() << "unexpected failure: " << options.failure().message;
    return {};
  }
  const Mode* mode = std::get_if<Mode>(&options->mode);
  if (!mode) {
    ADD_FAILURE() << "another mode was chosen";
    return {};
  }
  return *mode;
}

// Appends whole pieces, so multi-byte text is not cut: 257 times `decomposedE` is 771 bytes but
// 257 characters.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index)
    text += piece;
  return text;
}

// "e" with a combining acute accent: one character, three bytes.
const std::string decomposedE = "e\xCC\x81";

// One refused command line. Rows are initialised by position, so changing the order of the members
// changes the meaning of each row. `name` becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its group.
struct FailureCase {
  const char* name;
  Arguments arguments;
  std::string message;
  // Rows leave this out unless they expect the code for an unusable app path.
  std::string code = "invalid_arguments";
};

// GoogleTest prints parameters with this operator when a case fails; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& stream, const FailureCase& failureCase) {
  return stream << failureCase.name;
}

// Shared by the four groups below; each INSTANTIATE call runs the same test body on its own rows,
// under its own prefix.
class ParseFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailureTest, FailsWithTheExpectedMessage) {
  const FailureCase& expected = GetParam();
  const auto options = parse(expected.arguments);
  // Stops at an accepted command line, because the lines below read a failure that would not
  // exist.
  ASSERT_FALSE(options.ok());
  // The whole text is compared, so a change of wording in the parser has to be repeated in these
  // tables.
  EXPECT_EQ(options.failure().message, expected.message);
  EXPECT_EQ(options.failure().code, expected.code);
}

// Names each mode flag, so adding a mode changes this text as well as the parser's.
const std::string noMode =
    "Expected --check-permissions, --request-permissions, --prepare-permission-setup, "
    "--release-held-input, --watch, --permission-guide, --computer-frames, --escape-monitor, "
    "--shield, --audio-level, or --list-audio-inputs.";
const std::string guideMetadata = "Guide metadata is only used by the permission guide.";
const std::string frameArguments = "Frame arguments are only used by the computer frames mode.";
const std::string sourceOutsideAudio = "--source is only used by the audio level mode.";
// Expected in another mode, without a mode, and in the audio mode when the microphone is not among
// the sources.
const std::string inputDeviceMisplaced =
    "--input-device is only used with --audio-level --source microphone.";
// One message stands for several requirements of the guide, so a row that expects it shows that
// the command line is refused but not which condition refused it.
const std::string guideRequirements =
    "The permission guide requires --pane accessibility, input-monitoring, or screen-recording, "
    "the running app bundle, and its name.";
// Expected for an absent window number as well as for zero, negative, non-decimal and overflowing
// ones.
const std::string windowNumber = "--computer-frames requires --window-id with a window number.";
const std::string socketPath = "--computer-frames requires --out with a unix socket path.";
// The parser gives this same text when nothing follows `--pid` and when the value is not a
// positive number, so the text alone does not show which step refused.
const std::string processIdentifier = "--pid requires a process identifier.";
// Comes with a code of its own, which each row expecting this text must state as its fourth
// member.
const std::string bundleUnavailable =
    "The app path must be an absolute path to an application bundle ending in .app; reopen the app "
    "from its bundle before granting access.";

// Scanning: failures in argument order, before any cross-check.
INSTANTIATE_TEST_SUITE_P(
    Scan, ParseFailureTest,
    testing::Values(
        FailureCase{"DuplicateMode", {"--watch", "--watch"}, "Choose exactly one helper mode."},
        FailureCase{
            "TwoModes", {"--shield", "--escape-monitor"}, "Choose exactly one helper mode."},
        FailureCase{
            "UnknownBetweenModes", {"--watch", "--bogus", "--watch"}, "Unknown argument: --bogus"},
        FailureCase{"DuplicateBeforeUnknown",
                    {"--watch", "--watch", "--bogus"},
                    "Choose exactly one helper mode."},
        FailureCase{"ModeFlagsAreCaseSensitive", {"--Shield"}, "Unknown argument: --Shield"},
        FailureCase{"EmptyArgument", {"--shield", ""}, "Unknown argument: "},
        FailureCase{"FlagWithInlineValue", {"--pid=3"}, "Unknown argument: --pid=3"},
        FailureCase{"PermissionCase",
                    {"--check-permissions", "--permission", "Accessibility"},
                    "--permission requires accessibility, inputMonitoring, or screenRecording."},
        FailureCase{"PermissionDashed",
                    {"--check-permissions", "--permission", "input-monitoring"},
                    "--permission requires accessibility, inputMonitoring, or screenRecording."},
        FailureCase{"SourceUnknown",
                    {"--audio-level", "--source", "System"},
                    "--source requires system or microphone."},
        FailureCase{"InputDeviceEmpty",
                    {"--audio-level", "--input-device", ""},
                    "--input-device requires a device UID."},
        FailureCase{"InputDeviceTooLong",
                    {"--audio-level", "--input-device", repeated("a", 513)},
                    "--input-device requires a device UID."},
        FailureCase{"ScanFailureBeforeCrossCheck",
                    {"--shield", "--window-id", "1", "--permission", "bogus"},
                    "--permission requires accessibility, inputMonitoring, or screenRecording."},
        FailureCase{"MissingValueBeforeCrossCheck",
                    {"--check-permissions", "--pane", "x", "--output-dir"},
                    "--output-dir requires a path."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each value flag as the last argument: its own readValue message.
INSTANTIATE_TEST_SUITE_P(
    MissingValue, ParseFailureTest,
    testing::Values(
        FailureCase{"OutputDir", {"--watch", "--output-dir"}, "--output-dir requires a path."},
        FailureCase{"ExcludedBundleId",
                    {"--watch", "--excluded-bundle-id"},
                    "--excluded-bundle-id requires a bundle identifier."},
        FailureCase{"Permission", {"--permission"}, "--permission requires a value."},
        FailureCase{"Pane", {"--pane"}, "--pane requires a value."},
        FailureCase{"AppPath", {"--app-path"}, "--app-path requires a path."},
        FailureCase{"AppName", {"--app-name"}, "--app-name requires a value."},
        FailureCase{"WindowId", {"--window-id"}, "--window-id requires a window number."},
        FailureCase{"Out", {"--out"}, "--out requires a socket path."},
        FailureCase{"Source", {"--source"}, "--source requires a value."},
        FailureCase{"InputDevice", {"--input-device"}, "--input-device requires a device UID."},
        FailureCase{"Pid", {"--pid"}, "--pid requires a process identifier."}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows with several faults pin the order of the checks: guide metadata, frame arguments, sources,
// input device, and the missing mode last. `GuideMetadataBeforeFrames` gives `--window-id` first
// and still expects the guide message, so the order of the arguments no longer counts at this
// step. In `ValueThatLooksLikeAFlag`, `--pane` takes "--watch" as its value; no mode is chosen,
// but the stray pane is reported before that. Permission selectors and watch arguments are not
// judged here, so on their own they lead to the missing-mode message.
INSTANTIATE_TEST_SUITE_P(
    CrossCheck, ParseFailureTest,
    testing::Values(
        FailureCase{
            "PaneOutsideGuide", {"--check-permissions", "--pane", "accessibility"}, guideMetadata},
        FailureCase{"AppNameOutsideGuide", {"--shield", "--app-name", "Mirelt"}, guideMetadata},
        FailureCase{
            "AppPathWithCheck", {"--check-permissions", "--app-path", existingApp}, guideMetadata},
        FailureCase{"AppPathWithWatch", {"--watch", "--app-path", existingApp}, guideMetadata},
        FailureCase{"ValueThatLooksLikeAFlag", {"--pane", "--watch"}, guideMetadata},
        FailureCase{"GuideMetadataBeforeFrames",
                    {"--shield", "--window-id", "4", "--pane", "accessibility"},
                    guideMetadata},
        FailureCase{"FramesBeforeSources",
                    {"--shield", "--window-id", "5", "--source", "system"},
                    frameArguments},
        FailureCase{"PidOutsideFrames", {"--escape-monitor", "--pid", "3"}, frameArguments},
        FailureCase{"OutOutsideFrames", {"--out", "/tmp/s"}, frameArguments},
        FailureCase{"SourceOutsideAudio", {"--shield", "--source", "system"}, sourceOutsideAudio},
        FailureCase{"InputDeviceWithoutMicrophone",
                    {"--audio-level", "--source", "system", "--input-device", "uid"},
                    inputDeviceMisplaced},
        FailureCase{
            "InputDeviceOutsideAudio", {"--shield", "--input-device", "uid"}, inputDeviceMisplaced},
        FailureCase{
            "InputDeviceBeforeMissingMode", {"--input-device", "uid"}, inputDeviceMisplaced},
        FailureCase{"NoArguments", {}, noMode},
        FailureCase{"OnlyAPermission", {"--permission", "accessibility"}, noMode},
        FailureCase{"OnlyWatchArguments", {"--output-dir", "/tmp", "--external-trigger"}, noMode}),
    [](const auto& info) { return std::string(info.param.name); });

// These rows pass the scan and the cross-check and are refused by the chosen mode. A flag counts
// as present even with an empty value, as in `CheckWithEmptyOutputDir`. `FramesWindowBeforeSocket`
// also lacks a socket and `FramesSocketBeforePid` also has a bad `--pid`, yet the earlier check is
// the one reported. Limits are passed by one: 4294967296 is just beyond 32 unsigned bits,
// 2147483648 just beyond the signed range, "/" with 103 more bytes makes 104, and 257 characters
// exceed the 256 allowed for an app name.
INSTANTIATE_TEST_SUITE_P(
    ModeChecks, ParseFailureTest,
    testing::Values(
        FailureCase{"CheckWithWatchFlag",
                    {"--check-permissions", "--external-trigger"},
                    "Permission checks do not accept watch arguments."},
        FailureCase{"CheckWithEmptyOutputDir",
                    {"--check-permissions", "--output-dir", ""},
                    "Permission checks do not accept watch arguments."},
        FailureCase{"RequestWatchBeforeAppPath",
                    {"--request-permissions", "--external-trigger"},
                    "Permission requests do not accept watch arguments."},
        FailureCase{"RequestWithoutAppPath",
                    {"--request-permissions"},
                    bundleUnavailable,
                    "permission_setup_bundle_unavailable"},
        FailureCase{"RequestRelativeAppPath",
                    {"--request-permissions", "--app-path", "Mirelt.app"},
                    bundleUnavailable,
                    "permission_setup_bundle_unavailable"},
        FailureCase{"RequestNotABundle",
                    {"--request-permissions", "--app-path", "/Applications/Mirelt"},
                    bundleUnavailable,
                    "permission_setup_bundle_unavailable"},
        FailureCase{"PrepareWithWatchArgument",
                    {"--prepare-permission-setup", "--excluded-bundle-id", "x"},
                    "Permission setup does not accept watch arguments."},
        FailureCase{"PrepareWithoutAppPath",
                    {"--prepare-permission-setup"},
                    bundleUnavailable,
                    "permission_setup_bundle_unavailable"},
        FailureCase{"GuideWithWatchArgument",
                    {"--permission-guide", "--pane", "accessibility", "--app-path", existingApp,
                     "--app-name", "Mirelt", "--external-trigger"},
                    "The permission guide does not accept watch arguments."},
        FailureCase{"GuideWithPermission",
                    {"--permission-guide", "--pane", "accessibility", "--app-path", existingApp,
                     "--app-name", "Mirelt", "--permission", "accessibility"},
                    guideRequirements},
        FailureCase{"GuideCamelCasePane",
                    {"--permission-guide", "--pane", "inputMonitoring", "--app-path", existingApp,
                     "--app-name", "Mirelt"},
                    guideRequirements},
        FailureCase{"GuideWithoutPane",
                    {"--permission-guide", "--app-path", existingApp, "--app-name", "Mirelt"},
                    guideRequirements},
        FailureCase{"GuideWithoutAppPath",
                    {"--permission-guide", "--pane", "accessibility", "--app-name", "Mirelt"},
                    guideRequirements},
        FailureCase{"GuideMissingBundle",
                    {"--permission-guide", "--pane", "accessibility", "--app-path",
                     "/Applications/Gone.app", "--app-name", "Mirelt"},
                    guideRequirements},
        FailureCase{"GuideRelativeAppPath",
                    {"--permission-guide", "--pane", "accessibility", "--app-path",
                     "Applications/Mirelt.app", "--app-name", "Mirelt"},
                    guideRequirements},
        FailureCase{"GuideEmptyAppName",
                    {"--permission-guide", "--pane", "screen-recording", "--app-path", existingApp,
                     "--app-name", ""},
                    guideRequirements},
        FailureCase{"GuideAppNameTooLong",
                    {"--permission-guide", "--pane", "screen-recording", "--app-path", existingApp,
                     "--app-name", repeated(decomposedE, 257)},
                    guideRequirements},
        FailureCase{"WatchPermissionFirst",
                    {"--watch", "--permission", "accessibility", "--excluded-bundle-id", "x"},
                    "--watch does not accept permission selectors."},
        FailureCase{"WatchWithoutOutputDir",
                    {"--watch", "--excluded-bundle-id", "x"},
                    "--watch requires --output-dir."},
        FailureCase{"WatchEmptyOutputDir",
                    {"--watch", "--output-dir", "", "--excluded-bundle-id", "x"},
                    "--watch requires --output-dir."},
        FailureCase{"WatchWithoutExcludedBundle",
                    {"--watch", "--output-dir", "/tmp"},
                    "--watch requires --excluded-bundle-id."},
        FailureCase{"WatchEmptyExcludedBundle",
                    {"--watch", "--output-dir", "/tmp", "--excluded-bundle-id", ""},
                    "--watch requires --excluded-bundle-id."},
        FailureCase{
            "FramesWithWatchArgument",
            {"--computer-frames", "--window-id", "1", "--out", "/tmp/s", "--output-dir", "/tmp"},
            "Computer frames do not accept watch arguments."},
        FailureCase{"FramesWithPermission",
                    {"--computer-frames", "--permission", "screenRecording"},
                    "--computer-frames does not accept permission selectors."},
        FailureCase{"FramesWithoutWindow", {"--computer-frames", "--out", "/tmp/s"}, windowNumber},
        FailureCase{"FramesWindowZero",
                    {"--computer-frames", "--window-id", "0", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowMinusZero",
                    {"--computer-frames", "--window-id", "-0", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowNegative",
                    {"--computer-frames", "--window-id", "-3", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowOverflow",
                    {"--computer-frames", "--window-id", "4294967296", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowSpace",
                    {"--computer-frames", "--window-id", " 5", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowHex",
                    {"--computer-frames", "--window-id", "0x10", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{"FramesWindowSignOnly",
                    {"--computer-frames", "--window-id", "+", "--out", "/tmp/s"},
                    windowNumber},
        FailureCase{
            "FramesWindowBeforeSocket", {"--computer-frames", "--window-id", "x"}, windowNumber},
        FailureCase{"FramesWithoutSocket", {"--computer-frames", "--window-id", "7"}, socketPath},
        FailureCase{"FramesRelativeSocket",
                    {"--computer-frames", "--window-id", "7", "--out", "tmp/s"},
                    socketPath},
        FailureCase{"FramesSocket104Bytes",
                    {"--computer-frames", "--window-id", "7", "--out", "/" + repeated("s", 103)},
                    socketPath},
        FailureCase{"FramesSocketBeforePid",
                    {"--computer-frames", "--window-id", "7", "--out", "", "--pid", "x"},
                    socketPath},
        FailureCase{"FramesPidZero",
                    {"--computer-frames", "--window-id", "7", "--out", "/tmp/s", "--pid", "0"},
                    processIdentifier},
        FailureCase{"FramesPidNegative",
                    {"--computer-frames", "--window-id", "7", "--out", "/tmp/s", "--pid", "-4"},
                    processIdentifier},
        FailureCase{
            "FramesPidOverflow",
            {"--computer-frames", "--window-id", "7", "--out", "/tmp/s", "--pid", "2147483648"},
            processIdentifier},
        FailureCase{"FramesPidEmpty",
                    {"--computer-frames", "--window-id", "7", "--out", "/tmp/s", "--pid", ""},
                    processIdentifier},
        FailureCase{"AudioWithWatchArgument",
                    {"--audio-level", "--source", "system", "--external-trigger"},
                    "The audio level reader does not accept watch arguments."},
        FailureCase{"AudioWithPermission",
                    {"--audio-level", "--source", "system", "--permission", "accessibility"},
                    "--audio-level does not accept permission selectors."},
        FailureCase{"AudioWithoutSource",
                    {"--audio-level"},
                    "--audio-level requires at least one --source system or microphone."},
        FailureCase{"ReleaseWithWatchArgument",
                    {"--release-held-input", "--external-trigger"},
                    "Held-input release does not accept watch arguments."},
        FailureCase{"ReleaseWithPermission",
                    {"--release-held-input", "--permission", "accessibility"},
                    "--release-held-input does not accept permission selectors."},
        FailureCase{"EscapeWithWatchArgument",
                    {"--escape-monitor", "--output-dir", "/tmp"},
                    "The Escape monitor does not accept watch arguments."},
        FailureCase{"EscapeWithPermission",
                    {"--escape-monitor", "--permission", "accessibility"},
                    "--escape-monitor does not accept permission selectors."},
        FailureCase{"ShieldWithWatchArgument",
                    {"--shield", "--excluded-bundle-id", ""},
                    "The activation shield does not accept watch arguments."},
        FailureCase{"ShieldWithPermission",
                    {"--shield", "--permission", "screenRecording"},
                    "--shield does not accept permission selectors."},
        FailureCase{"ListInputsWithWatchArgument",
                    {"--list-audio-inputs", "--external-trigger"},
                    "The audio input list does not accept watch arguments."},
        FailureCase{"ListInputsWithPermission",
                    {"--list-audio-inputs", "--permission", "inputMonitoring"},
                    "--list-audio-inputs does not accept permission selectors."}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty selection means the default pair and not an empty set; accessibility has to be asked
// for by name.
TEST(ParseTest, PermissionChecksDefaultToInputMonitoringAndScreenRecording) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(
      parseMode<CheckPermissionsMode>({"--check-permissions"}).permissions,
      (PermissionSet{GlimpsePermission::inputMonitoring, GlimpsePermission::screenRecording}));
  EXPECT_EQ(
      parseMode<CheckPermissionsMode>({"--check-permissions", "--permission", "accessibility"})
          .permissions,
      PermissionSet{GlimpsePermission::accessibility});
  // Selectors count both before and after the mode flag, and the repeated screenRecording
  // collapses in the set, which leaves two members.
  EXPECT_EQ(parseMode<CheckPermissionsMode>({"--permission", "screenRecording", "--permission",
                                             "accessibility", "--check-permissions", "--permission",
                                             "screenRecording"})
                .permissions,
            (PermissionSet{GlimpsePermission::accessibility, GlimpsePermission::screenRecording}));
}

// Unlike the watch directory, an app path is handed on exactly as given, so the ".." in it stays.
TEST(ParseTest, PermissionSetupModesKeepTheAppPathUnchanged) {
  const auto request = parseMode<RequestPermissionsMode>({"--request-permissions", "--app-path",
                                                          "/Users/a/../Mirelt.app", "--permission",
                                                          "inputMonitoring"});
  EXPECT_EQ(request.appPath, "/Users/a/../Mirelt.app");
  EXPECT_EQ(request.permissions, PermissionSet{GlimpsePermission::inputMonitoring});

  // The fake file system does not know "/x.app", so its acceptance shows that this mode checks the
  // form of the path and not its existence.
  const auto prepare =
      parseMode<PreparePermissionSetupMode>({"--prepare-permission-setup", "--app-path", "/x.app"});
  EXPECT_EQ(prepare.appPath, "/x.app");
  EXPECT_EQ(prepare.permissions, (PermissionSet{GlimpsePermission::inputMonitoring,
                                                GlimpsePermission::screenRecording}));
}

TEST(ParseTest, PermissionGuideTakesItsMetadata) {
  // 256 characters of three bytes each are 768 bytes. The limit counts characters, and a limit in
  // bytes would refuse this name.
  const std::string longestName = repeated(decomposedE, 256);
  const auto guide =
      parseMode<PermissionGuideMode>({"--app-name", longestName, "--pane", "input-monitoring",
                                      "--permission-guide", "--app-path", existingApp});
  EXPECT_EQ(guide.pane, "input-monitoring");
  EXPECT_EQ(guide.appPath, existingApp);
  EXPECT_EQ(guide.appName, longestName);
}

// The existence check has to come last, so that a command line that is wrong anyway does not reach
// the disk.
TEST(ParseTest, PermissionGuideAsksTheFileSystemOnlyWhenEverythingElseHolds) {
  int existenceChecks = 0;
  const auto environment = testEnvironment(&existenceChecks);
  // Only the pane is wrong here, so a count above zero would mean that the file system was asked
  // too early.
  EXPECT_FALSE(GlimpseOptions::parse({"--permission-guide", "--pane", "bogus", "--app-path",
                                      existingApp, "--app-name", "Mirelt"},
                                     environment)
                   .ok());
  EXPECT_EQ(existenceChecks, 0);
  // The counter is not reset, so a total of 1 means that the accepted command line asked exactly
  // once.
  EXPECT_TRUE(GlimpseOptions::parse({"--permission-guide", "--pane", "accessibility", "--app-path",
                                     existingApp, "--app-name", "Mirelt"},
                                    environment)
                  .ok());
  EXPECT_EQ(existenceChecks, 1);
}

TEST(ParseTest, WatchOutputDirectoryIsStandardisedAndAbsolute) {
  struct Case {
    std::string given;
    std::filesystem::path expected;
  };
  // "/home/user/work" is three levels deep, so the fourth ".." of "../../../../up" would climb
  // past the root and is dropped. "." first becomes "/home/user/work/" and then loses its trailing
  // separator, while "/" has to keep its own.
  for (const Case& testCase : std::vector<Case>{
           {"snapshots", "/home/user/work/snapshots"},
           {"./a/../b/./c", "/home/user/work/b/c"},
           {"../../../../up", "/up"},
           {"/tmp//glimpse/./x/../y/", "/tmp/glimpse/y"},
           {".", "/home/user/work"},
           {"/", "/"},
       }) {
    const auto watch = parseMode<WatchMode>(
        {"--watch", "--output-dir", testCase.given, "--excluded-bundle-id", "app.mirelt"});
    // Paths are compared element by element, and a trailing separator counts as an extra empty
    // element, so a result that still had one would fail. The streamed text names the failing
    // case.
    EXPECT_EQ(watch.outputDirectory, testCase.expected) << testCase.given;
  }
}

TEST(ParseTest, WatchTakesTheLastValueAndFlagLikeValues) {
  // The second `--output-dir` takes "--excluded-bundle-id" as its value and so replaces "first";
  // the next `--excluded-bundle-id` is then read as a flag, with "app.mirelt" as its value.
  const auto watch = parseMode<WatchMode>({"--output-dir", "first", "--watch", "--output-dir",
                                           "--excluded-bundle-id", "--excluded-bundle-id",
                                           "app.mirelt", "--external-trigger"});
  // A value that looks like a flag is treated as a relative path like any other and placed under
  // the working directory.
  EXPECT_EQ(watch.outputDirectory, "/home/user/work/--excluded-bundle-id");
  EXPECT_EQ(watch.excludedBundleIdentifier, "app.mirelt");
  EXPECT_TRUE(watch.externalTrigger);
  EXPECT_FALSE(parseMode<WatchMode>({"--watch", "--output-dir", "/o", "--excluded-bundle-id", "b"})
                   .externalTrigger);
}

TEST(ParseTest, WatchFailsClearlyWithoutAWorkingDirectory) {
  ParseEnvironment environment = testEnvironment();
  // An empty path is how `ParseEnvironment::process` reports a working directory that could not be
  // read.
  environment.currentDirectory.clear();
  // Without a base "out" cannot become absolute, so parsing has to refuse it instead of passing on
  // a relative path.
  const auto relative = GlimpseOptions::parse(
      {"--watch", "--output-dir", "out", "--excluded-bundle-id", "b"}, environment);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.failure().code, "invalid_arguments");
  // An absolute directory needs no base, so the same environment accepts it.
  EXPECT_TRUE(GlimpseOptions::parse(
                  {"--watch", "--output-dir", "/out", "--excluded-bundle-id", "b"}, environment)
                  .ok());
}

TEST(ParseTest, ComputerFramesReadsDecimalNumbers) {
  // `pid` is optional so that a row can leave the flag out, which is accepted, whereas an empty
  // value is one of the refused cases.
  struct Case {
    std::string windowID;
    std::optional<std::string> pid;
    std::uint32_t expectedWindow;
    std::optional<std::int32_t> expectedPid;
  };
  // A leading plus and leading zeros are accepted, and "0012" is 12, where an octal reading would
  // give 10. The last row holds the largest unsigned and signed 32-bit values; one more in either
  // is refused in the table above.
  for (const Case& testCase : std::vector<Case>{
           {"42", std::nullopt, 42, std::nullopt},
           {"+42", "+7", 42, 7},
           {"007", "0012", 7, 12},
           {"4294967295", "2147483647", 4294967295u, 2147483647},
       }) {
    Arguments arguments{"--computer-frames", "--window-id", testCase.windowID, "--out", "/tmp/s"};
    if (testCase.pid)
      arguments.insert(arguments.end(), {"--pid", *testCase.pid});
    const auto frames = parseMode<ComputerFramesMode>(arguments);
    EXPECT_EQ(frames.windowID, testCase.expectedWindow);
    // Two empty optionals compare equal, so the first row also shows that no owner is filled in
    // when `--pid` is absent.
    EXPECT_EQ(frames.ownerPID, testCase.expectedPid);
    EXPECT_EQ(frames.socketPath, "/tmp/s");
  }
}

TEST(ParseTest, SocketPathIsMeasuredInBytes) {
  // 1 + 51 * 2 bytes = 103 bytes, but only 52 characters.
  const std::string longest = "/" + repeated("\xC3\xA9", 51);
  // Guards the test's own arithmetic: the path must have exactly the longest accepted length for
  // the next two checks to mean anything.
  ASSERT_EQ(longest.size(), 103u);
  EXPECT_EQ(
      parseMode<ComputerFramesMode>({"--computer-frames", "--window-id", "9", "--out", longest})
          .socketPath,
      longest);
  // One more byte makes 104, which leaves no room for the terminating zero.
  EXPECT_FALSE(parse({"--computer-frames", "--window-id", "9", "--out", longest + "s"}).ok());
}

TEST(ParseTest, AudioLevelTakesSourcesAndTheInputDevice) {
  // The device identifier has 512 characters in 1536 bytes, exactly the limit, and the second
  // `system` changes nothing.
  const auto both = parseMode<AudioLevelMode>({"--audio-level", "--source", "microphone",
                                               "--source", "system", "--source", "system",
                                               "--input-device", repeated(decomposedE, 512)});
  EXPECT_EQ(both.sources, (std::set{AudioLevelSource::system, AudioLevelSource::microphone}));
  EXPECT_EQ(both.inputDeviceUID, repeated(decomposedE, 512));

  const auto system = parseMode<AudioLevelMode>({"--audio-level", "--source", "system"});
  EXPECT_EQ(system.sources, std::set{AudioLevelSource::system});
  // Without the flag the device stays an empty optional, so the absence can be told from a value.
  EXPECT_EQ(system.inputDeviceUID, std::nullopt);
}

// These modes carry no data, so holding the right alternative is all there is to check.
TEST(ParseTest, ModesWithoutPayload) {
  EXPECT_TRUE(std::holds_alternative<ReleaseHeldInputMode>(parse({"--release-held-input"})->mode));
  EXPECT_TRUE(std::holds_alternative<EscapeMonitorMode>(parse({"--escape-monitor"})->mode));
  EXPECT_TRUE(std::holds_alternative<ShieldMode>(parse({"--shield"})->mode));
  EXPECT_TRUE(std::holds_alternative<ListAudioInputsMode>(parse({"--list-audio-inputs"})->mode));
}

// These spellings are also what `--permission` accepts, because the parser compares its value with
// `rawValue`; changing one changes the command line.
TEST(ParseTest, PermissionRawValues) {
  EXPECT_EQ(rawValue(GlimpsePermission::accessibility), "accessibility");
  EXPECT_EQ(rawValue(GlimpsePermission::inputMonitoring), "inputMonitoring");
  EXPECT_EQ(rawValue(GlimpsePermission::screenRecording), "screenRecording");
}

// Runs against the real system, so it relies only on paths whose presence or absence can be
// expected on any Unix machine.
TEST(ParseEnvironmentTest, ProcessEnvironmentSeesTheWorkingDirectoryAndFiles) {
  const ParseEnvironment environment = ParseEnvironment::process();
  EXPECT_EQ(environment.currentDirectory, std::filesystem::current_path());
  EXPECT_TRUE(environment.itemExists("/"));
  // An absent path must come back as false and not as an exception, since the guide's check treats
  // the answer as a plain condition.
  EXPECT_FALSE(environment.itemExists("/nonexistent/glimpse/Mirelt.app"));
}

}  // namespace
}  // namespace glimpse
