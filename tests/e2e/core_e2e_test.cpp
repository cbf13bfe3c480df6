// The helper's start-up as the host sees it: the real binary, started with arguments it refuses,
// writes exactly one `error` line and ends with status 64.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "harness.h"

namespace e2e {
namespace {

struct StartupCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string code;
  std::string message;
};

std::ostream& operator<<(std::ostream& stream, const StartupCase& startup) {
  return stream << startup.name;
}

// Runs the helper to its end; returns its only event (the test fails on anything else).
Json runToSingleEvent(const std::vector<std::string>& arguments, ExitStatus& status) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess helper(argv);
  const auto event = helper.readEvent();
  const auto after = helper.readLine(2s);
  EXPECT_FALSE(after.has_value()) << "a second line: " << after.value_or("");
  const auto exit = helper.waitForExit();
  EXPECT_TRUE(exit.has_value()) << "the helper did not end";
  if (exit)
    status = *exit;
  EXPECT_EQ(helper.stderrText(), "");
  EXPECT_TRUE(event.has_value()) << "no event";
  return event.value_or(Json());
}

class StartupFailureTest : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailureTest, WritesOneErrorEventAndExits64) {
  const StartupCase& startup = GetParam();
  ExitStatus status;
  const Json event = runToSingleEvent(startup.arguments, status);
  EXPECT_EQ(event.value("type", ""), "error");
  EXPECT_EQ(event.value("code", ""), startup.code);
  EXPECT_EQ(event.value("message", ""), startup.message);
  EXPECT_TRUE(event.contains("capturedAt"));
  EXPECT_FALSE(event.contains("id"));
  EXPECT_TRUE(status.exited) << "killed by signal " << status.signal;
  EXPECT_EQ(status.code, 64);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartupFailureTest,
    testing::Values(
        StartupCase{"NoArguments",
                    {},
                    "invalid_arguments",
                    "Expected --check-permissions, --request-permissions, "
                    "--prepare-permission-setup, --release-held-input, --watch, "
                    "--permission-guide, --computer-frames, --escape-monitor, --shield, "
                    "--audio-level, or --list-audio-inputs."},
        StartupCase{"TwoModes",
                    {"--watch", "--shield"},
                    "invalid_arguments",
                    "Choose exactly one helper mode."},
        StartupCase{"UnknownArgument",
                    {"--shield", "--verbose"},
                    "invalid_arguments",
                    "Unknown argument: --verbose"},
        StartupCase{"MissingValue",
                    {"--watch", "--output-dir"},
                    "invalid_arguments",
                    "--output-dir requires a path."},
        StartupCase{"CrossCheck",
                    {"--shield", "--window-id", "5", "--source", "system"},
                    "invalid_arguments",
                    "Frame arguments are only used by the computer frames mode."},
        StartupCase{"ModeCheck",
                    {"--computer-frames", "--window-id", "0", "--out", "/tmp/s"},
                    "invalid_arguments",
                    "--computer-frames requires --window-id with a window number."},
        StartupCase{"BundleForm",
                    {"--request-permissions", "--app-path", "relative.app"},
                    "permission_setup_bundle_unavailable",
                    "Move this app to Applications and reopen it before granting access."},
        // Arguments are bytes on Linux: invalid UTF-8 is replaced, and the line stays valid JSON.
        StartupCase{"InvalidUTF8Argument",
                    {"--shield", "--na\xFFme"},
                    "invalid_arguments",
                    "Unknown argument: --na\xEF\xBF\xBDme"},
        // A mode whose start-up has not been built yet.
        StartupCase{"ModeUnavailable",
                    {"--shield"},
                    "mode_unavailable",
                    "This helper mode is not available yet."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, RefusedWatchArgumentsCreateNothing) {
  TemporaryDirectory directory;
  const std::string output = directory.path() + "/snapshots";
  ExitStatus status;
  const Json event = runToSingleEvent({"--watch", "--output-dir", output}, status);
  EXPECT_EQ(event.value("message", ""), "--watch requires --excluded-bundle-id.");
  EXPECT_EQ(status.code, 64);
  struct stat info {};
  EXPECT_NE(stat(output.c_str(), &info), 0) << "the output directory was created";
}

}  // namespace
}  // namespace e2e
