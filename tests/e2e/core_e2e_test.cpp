// The helper's start-up and lifetime as the host sees it: the real binary, started with arguments
// it refuses, writes exactly one `error` line and ends with status 64; a running helper ends with
// status 0 soon after its host is killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

// One refused command line with the code and message its error line must carry. The name becomes
// the last part of the gtest test name, so it has to be unique and made of letters, digits or
// underscores only.
struct StartupCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string code;
  std::string message;
};

// gtest finds this operator by argument-dependent lookup when it prints a parameter, so it has to
// stay in the namespace of StartupCase. Failure output then shows the case name instead of the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& stream, const StartupCase& startup) {
  return stream << startup.name;
}

// Runs the helper to its end; returns its only event (the test fails on anything else).
Json runToSingleEvent(const std::vector<std::string>& arguments, ExitStatus& status) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess helper(argv);
  const auto event = helper.readEvent();
  // The helper's output is read before its exit is awaited. A helper that writes one line and then
  // keeps running quietly can pass this check, but it is caught by the wait for its exit below.
  const auto after = helper.readLine(2s);
  EXPECT_FALSE(after.has_value()) << "a second line: " << after.value_or("");
  const auto exit = helper.waitForExit();
  EXPECT_TRUE(exit.has_value()) << "the helper did not end";
  // Without an exit the caller's status stays as it was, so the caller's own checks on it then say
  // nothing about the helper.
  if (exit)
    status = *exit;
  EXPECT_EQ(helper.stderrText(), "");
  EXPECT_TRUE(event.has_value()) << "no event";
  return event.value_or(Json());
}

class StartupFailureTest : public testing::TestWithParam<StartupCase> {};

// The two status checks belong together: the exit code tells something only for a process that
// ended by itself, so a death by signal is reported with the signal's number.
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

// Messages are compared whole, so a changed wording in the helper needs the same change here. In
// the invalid UTF-8 case the single byte FF must come back as the three bytes EF BF BD, which
// encode U+FFFD. A C++ hex escape runs on as long as hex digits follow; here it ends at the "m",
// and a name starting with a letter from a to f would be swallowed by it.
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
                    "The app path must be an absolute path to an application bundle ending in "
                    ".app; reopen the app from its bundle before granting access."},
        // Arguments are bytes on Linux: invalid UTF-8 is replaced, and the line stays valid JSON.
        StartupCase{"InvalidUTF8Argument",
                    {"--shield", "--na\xFFme"},
                    "invalid_arguments",
                    "Unknown argument: --na\xEF\xBF\xBDme"},
        StartupCase{"GuideWithoutItsApplication",
                    {"--permission-guide", "--pane", "accessibility"},
                    "invalid_arguments",
                    "The permission guide requires --pane accessibility, input-monitoring, or "
                    "screen-recording, the running app bundle, and its name."}),
    [](const auto& info) { return std::string(info.param.name); });

// The output path lies in a new temporary directory and is not created by the test, so if it
// exists afterwards, the helper made it before it had checked all its arguments.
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

TEST(StartupTest, ALinkedOrSharedOutputFolderIsRefusedAndLeftAsItWas) {
  TemporaryDirectory directory;
  const std::string shared = directory.path() + "/shared", link = directory.path() + "/link";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // The umask can clear bits from the mode given to mkdir, so chmod sets the exact value: write
  // access for everyone plus the sticky bit, the mode usual for /tmp.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(symlink(shared.c_str(), link.c_str()), 0);
  // The link points to the shared folder, so both refusals would fit it. Its expected message
  // shows that the link itself is what gets reported, not the mode of the folder behind it.
  for (const auto& [output, why] :
       {std::pair{link, " is a symbolic link, not a folder of its own."},
        std::pair{shared, " is a folder shared with other users."}}) {
    ExitStatus status;
    const Json event = runToSingleEvent(
        {"--watch", "--output-dir", output, "--excluded-bundle-id", "app.mirelt.host"}, status);
    EXPECT_EQ(event.value("code", ""), "output_directory_unavailable");
    EXPECT_EQ(event.value("message", ""),
              "Could not prepare the private capture directory: " + output + why);
    EXPECT_EQ(status.code, 64);
    struct stat info {};
    // This looks at the shared folder in both rounds, so a helper that followed the link and
    // tightened the mode of its target would be noticed as well.
    ASSERT_EQ(stat(shared.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, sticky and set-id bits. A folder
    // changed to 0700 would give 0700 here instead of 01777.
    EXPECT_EQ(info.st_mode & 07777, 01777u) << output;
  }
}

// A frame host that listens but never accepts: connecting succeeds, and the helper runs.
class SilentFrameHost {
 public:
  // The copy includes the terminating zero, so the path has to be shorter than sun_path, which
  // holds 108 bytes on Linux. Keep socket paths short.
  explicit SilentFrameHost(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes a connection to a listening Unix socket as long as its queue has room,
    // without any accept. One helper connects, so a backlog of 1 is enough.
    EXPECT_EQ(listen(fd_, 1), 0);
  }
  ~SilentFrameHost() { close(fd_); }

 private:
  int fd_;
};

TEST(ParentProcessTest, AHelperEndsWithStatus0SoonAfterItsHostIsKilled) {
  // Orphans are re-parented to this test process, so it can collect the helper's exit status.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  XServer server(false);
  server.startClient({"xlogo"});
  const std::uint32_t window = server.waitForWindow("xlogo");
  ASSERT_NE(window, 0u);
  TemporaryDirectory directory;
  const std::string socketPath = directory.path() + "/frames.sock";
  // The socket has to be listening before the host starts the helper, which is given this path to
  // connect to.
  SilentFrameHost frameHost(socketPath);

  // The host: a shell that starts the helper, says its pid and waits.
  ChildProcess host(
      {"/bin/sh", "-c", "\"$0\" \"$@\" & echo \"$!\"; wait", helperPath(), "--computer-frames",
       "--window-id", std::to_string(window), "--out", socketPath},
      ChildProcess::Options{.environment = server.environment()});
  // The shell and the helper write to the same pipe at the same time, so the pid and the ready
  // event can come in either order. A line of digits only is taken as the pid, anything else as a
  // JSON event, and the loop goes on until both have been seen.
  pid_t helper = -1;
  bool ready = false;
  while (!(helper > 0 && ready)) {
    const auto line = host.readLine();
    ASSERT_TRUE(line.has_value()) << "the helper did not start: " << host.stderrText();
    if (line->find_first_not_of("0123456789") == std::string::npos) {
      helper = std::stoi(*line);
    } else {
      ready = Json::parse(*line).value("type", "") == "ready";
    }
  }

  const auto killed = std::chrono::steady_clock::now();
  // SIGKILL cannot be caught, so the shell gets no chance to tell the helper anything: the helper
  // must notice the loss by itself.
  host.signal(SIGKILL);
  // Waiting for the host first matters. Once it has ended, the helper has been handed to this
  // process; before that, waitpid would fail because the helper is not yet its child.
  ASSERT_TRUE(host.waitForExit().has_value());
  int status = 0;
  pid_t reaped = 0;
  // With WNOHANG, waitpid gives 0 while the helper still runs, its pid once it has ended and -1 on
  // an error. The loop therefore stops on an end, on an error or after 10 seconds, and the check
  // below accepts only the pid.
  while ((reaped = waitpid(helper, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - killed < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto took = std::chrono::steady_clock::now() - killed;
  ASSERT_EQ(reaped, helper) << "the helper outlived its host";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // At one check every 500 ms, the limit leaves room for three periods. The measured time starts
  // before the kill and includes up to about 10 ms from the sleep in the loop.
  EXPECT_LT(took, 1500ms) << "the parent check polls every half second";
}

}  // namespace
}  // namespace e2e
