// The helper under faults and a hostile host, on the real servers: a frame host that stops
// reading, a host that exits under a subreaper, closed and non-blocking standard streams, an
// endless command line, a stopped X server.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "harness.h"
#include "harness_pattern.h"
#include "harness_pulse.h"

namespace e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One X server with a window manager and an animated pattern window for the whole binary.
XServer* server = nullptr;
std::uint32_t animatedWindow = 0;

class ReliabilityEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    server = new XServer(true);
    animatedWindow = startPatternWindow(*server, "Animated", 640, 400, 0, 0, {"--animate", "30"});
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ReliabilityEnvironment);

std::vector<std::string> launched(const std::vector<std::string>& launcherOptions,
                                  const std::vector<std::string>& helperArguments) {
  std::vector<std::string> argv{GLIMPSE_FAULT_LAUNCHER};
  argv.insert(argv.end(), launcherOptions.begin(), launcherOptions.end());
  argv.push_back("--");
  argv.push_back(helperPath());
  argv.insert(argv.end(), helperArguments.begin(), helperArguments.end());
  return argv;
}

std::vector<std::string> watchArguments(const TemporaryDirectory& output) {
  return {"--watch",
          "--output-dir",
          output.path() + "/shots",
          "--external-trigger",
          "--excluded-bundle-id",
          "app.mirelt.host"};
}

std::string readLink(const std::string& path) {
  char target[256] = {};
  return ::readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

long residentKiB(pid_t pid) {
  return processMemoryKiB(pid, "VmRSS");
}

void expectEndsWithStatus0(ChildProcess& process, std::chrono::milliseconds timeout,
                           const std::string& otherwise) {
  const auto status = process.waitForExit(timeout);
  ASSERT_TRUE(status.has_value()) << otherwise;
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

std::vector<std::string> helperArgv(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// The host's end of the frame socket: accepts one connection; reads only when told to.
class StallingFrameHost {
 public:
  explicit StallingFrameHost(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listener_, 1));
  }
  ~StallingFrameHost() {
    if (connection_ >= 0)
      ::close(connection_);
    ::close(listener_);
    ::unlink(path_.c_str());
  }

  bool accept(std::chrono::milliseconds timeout) {
    pollfd descriptor{listener_, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
      return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }

  // Reads whatever is waiting now (nothing new can arrive while this runs: the reads do not
  // wait) and returns the number of complete records in it, keeping a torn tail for later.
  std::size_t drainWaitingRecords() {
    char chunk[65536];
    for (ssize_t count; (count = ::recv(connection_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      pending_.append(chunk, static_cast<std::size_t>(count));
    std::size_t records = 0;
    while (pending_.size() >= 4) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
      const std::size_t length =
          bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::size_t>(bytes[3]) << 24;
      if (pending_.size() < 4 + length)
        break;
      pending_.erase(0, 4 + length);
      ++records;
    }
    return records;
  }

  // Reads for `duration` as a host that keeps up.
  void keepUpFor(std::chrono::milliseconds duration) {
    const auto end = SteadyClock::now() + duration;
    while (SteadyClock::now() < end) {
      drainWaitingRecords();
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::string path_;
  int listener_ = -1;
  int connection_ = -1;
  std::string pending_;
};

std::unique_ptr<ChildProcess> startFrames(const std::string& socketPath,
                                          const std::map<std::string, std::string>& environment) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{helperPath(), "--computer-frames", "--window-id",
                               std::to_string(animatedWindow), "--out", socketPath},
      ChildProcess::Options{.environment = environment});
}

// SIGTERM ends the helper with status 0 at once (the promise is 100 ms; the test allows for a
// loaded machine).
void expectSIGTERMEndsWithStatus0AtOnce(ChildProcess& helper) {
  const auto signalled = SteadyClock::now();
  helper.signal(SIGTERM);
  const auto exit = helper.waitForExit(3s);
  ASSERT_TRUE(exit.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(exit->exited && exit->code == 0) << exit->code << " " << exit->signal;
  EXPECT_LT(SteadyClock::now() - signalled, 500ms);
}

// Computer frames of the animated window to a host that reads only when told to.
class FramesUnderAStalledHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(animatedWindow, 0u);
    helper = startFrames(socketPath, server->environment());
    ASSERT_TRUE(host.accept(10s));
    ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  }

  TemporaryDirectory directory;
  const std::string socketPath = directory.path() + "/frames.sock";
  StallingFrameHost host{socketPath};
  std::unique_ptr<ChildProcess> helper;
};

TEST_F(FramesUnderAStalledHost, SIGTERMEndsTheModeAtOnce) {
  // The host reads nothing: the socket fills and the tap's write blocks.
  std::this_thread::sleep_for(3s);
  expectSIGTERMEndsWithStatus0AtOnce(*helper);
}

// After a stall the host finds at most about one stale record, not a second and a half of them.
TEST_F(FramesUnderAStalledHost, AtMostAboutOneRecordWaitsAfterAStall) {
  host.keepUpFor(1s);
  std::this_thread::sleep_for(3s);
  EXPECT_LE(host.drainWaitingRecords(), 3u);
}

// A host that exits right after starting the helper, under a subreaper: the helper sees that its
// parent changed and ends. The X server is stopped while the helper connects, so the host is
// sure to be gone before the helper's start-up finishes.
TEST(HostGone, AnOrphanUnderASubreaperEnds) {
  TemporaryDirectory output;
  XServer stoppable(false);
  ::kill(stoppable.serverProcessId(), SIGSTOP);
  ChildProcess launcher(launched({"--orphan-under-subreaper"}, watchArguments(output)),
                        ChildProcess::Options{.environment = stoppable.environment()});
  std::this_thread::sleep_for(500ms);
  ::kill(stoppable.serverProcessId(), SIGCONT);
  expectEndsWithStatus0(launcher, 15s, "the orphaned helper kept running");
}

// With standard input and output closed by the host, the X connection must not take their
// numbers: they stay on /dev/null.
TEST(StandardStreams, ClosedDescriptorsAreNotReusedForTheXConnection) {
  TemporaryDirectory output;
  ChildProcess helper(
      launched({"--close", "0", "--close", "1"}, watchArguments(output)),
      ChildProcess::Options{
          .environment = server->environment(), .pipeStdin = false, .captureStdout = false});
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(helper.waitForExit(0ms).has_value());
  const std::string fds = "/proc/" + std::to_string(helper.pid()) + "/fd/";
  EXPECT_EQ(readLink(fds + "0"), "/dev/null");
  EXPECT_EQ(readLink(fds + "1"), "/dev/null");
}

// A non-blocking standard output and a slow host: every reply arrives, whole and in order.
TEST(StandardStreams, ANonBlockingOutputLosesNoEvent) {
  TemporaryDirectory output;
  ChildProcess helper(launched({"--nonblocking-stdout"}, watchArguments(output)),
                      ChildProcess::Options{.environment = server->environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  constexpr int requests = 3000;
  std::string commands;
  for (int index = 0; index < requests; ++index)
    commands += "list-windows r" + std::to_string(index) + "\n";
  helper.write(commands);
  std::this_thread::sleep_for(2s);  // the host is busy: the pipe fills
  for (int index = 0; index < requests; ++index) {
    const auto line = helper.readLine(10s);
    ASSERT_TRUE(line.has_value()) << "reply " << index << " is missing";
    const Json reply = Json::parse(*line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << "cut line: " << line->substr(0, 200);
    ASSERT_EQ(reply.value("requestId", ""), "r" + std::to_string(index));
  }
}

// With SIGPIPE ignored, a host that closes its end of standard output is gone: the helper ends
// with status 0 at its next event instead of running on and dropping everything.
TEST(StandardStreams, AClosedOutputWithSIGPIPEIgnoredEndsTheHelper) {
  TemporaryDirectory output;
  ChildProcess helper(launched({"--ignore-sigpipe"}, watchArguments(output)),
                      ChildProcess::Options{.environment = server->environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper.closeStdout();
  helper.write("list-windows r1\n");
  expectEndsWithStatus0(helper, 5s, "the helper kept running");
}

// A 100 MiB line without a line feed is dropped whole and answered once, in its place; the
// commands after it are answered, and the memory it took is given back.
TEST(CommandChannel, AHundredMebibyteLineIsDroppedAndItsMemoryReturned) {
  TemporaryDirectory output;
  ChildProcess helper(helperArgv(watchArguments(output)),
                      ChildProcess::Options{.environment = server->environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const std::string chunk(1 << 20, 'x');
  const auto started = SteadyClock::now();
  for (int index = 0; index < 100; ++index)
    helper.write(chunk);
  helper.write("\nlist-windows after\n");
  const auto answer = helper.readEvent(60s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value("type", ""), "error");
  EXPECT_EQ(answer->value("code", ""), "invalid_request");
  const auto windows = helper.readEvent(10s);
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->value("requestId", ""), "after");
  EXPECT_LT(SteadyClock::now() - started, 30s);
  EXPECT_LT(residentKiB(helper.pid()), 64 * 1024);
}

// An X server that stops answering (SIGSTOP), stopped for as long as the object lives.
class StoppedXServer {
 public:
  explicit StoppedXServer(XServer& server) : server_(server) {
    ::kill(server_.serverProcessId(), SIGSTOP);
  }
  ~StoppedXServer() { ::kill(server_.serverProcessId(), SIGCONT); }

 private:
  XServer& server_;
};

// Modes that do not use the X server never connect to it.
TEST(UnresponsiveXServer, AudioModesDoNotWaitForIt) {
  XServer stoppable(false);
  StoppedXServer stopped(stoppable);
  auto environment = stoppable.environment();
  environment["PULSE_SERVER"] = "unix:/nonexistent/pulse";
  ChildProcess helper({helperPath(), "--list-audio-inputs"},
                      ChildProcess::Options{.environment = environment});
  const auto event = helper.readEvent(2s);
  ASSERT_TRUE(event.has_value()) << "the helper waited for the X server";
  EXPECT_EQ(event->value("type", ""), "audio-inputs");
  const auto status = helper.waitForExit(2s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// A request that waits for a silent X server is answered once the round-trip deadline passes.
// A server that answers is never cut off by the watchdog, however long the helper runs.
TEST(UnresponsiveXServer, WatchAnswersWithinTheDeadline) {
  XServer stoppable(false);
  ASSERT_NE(startPatternWindow(stoppable, "Listed", 200, 100), 0u);
  TemporaryDirectory output;
  ChildProcess helper(helperArgv(watchArguments(output)),
                      ChildProcess::Options{.environment = stoppable.environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  std::this_thread::sleep_for(5s);  // longer than a round trip's deadline
  helper.write("list-windows r0\n");
  const auto listed = helper.readEvent(5s);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->value("windows", Json::array()).size(), 1u) << listed->dump();
  StoppedXServer stopped(stoppable);
  helper.write("list-windows r1\n");
  const auto answer = helper.readEvent(10s);
  ASSERT_TRUE(answer.has_value()) << "no answer while the X server is stopped";
  EXPECT_EQ(answer->value("requestId", ""), "r1");
  helper.write("list-windows r2\n");
  const auto next = helper.readEvent(5s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->value("requestId", ""), "r2");
}

// A helper started while the X server is silent gives up on it after the connect deadline.
TEST(UnresponsiveXServer, StartUpGivesUpOnASilentServer) {
  XServer stoppable(false);
  StoppedXServer stopped(stoppable);
  TemporaryDirectory output;
  ChildProcess helper(helperArgv(watchArguments(output)),
                      ChildProcess::Options{.environment = stoppable.environment()});
  const auto ready = helper.readEvent(10s);
  ASSERT_TRUE(ready.has_value()) << "start-up waited for the X server";
  EXPECT_EQ(*ready, (Json{{"type", "ready"}}));
}

// The Escape monitor waits for the desktop: an X server that was silent at start-up is looked for
// again, and the listener comes up once it answers.
TEST(UnresponsiveXServer, TheEscapeMonitorListensOnceTheServerAnswers) {
  XServer stoppable(false);
  std::optional<StoppedXServer> stopped(std::in_place, stoppable);
  ChildProcess helper({helperPath(), "--escape-monitor"},
                      ChildProcess::Options{.environment = stoppable.environment()});
  helper.write("arm\n");
  const auto refused = helper.readEvent(10s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->value("code", ""), "input-monitoring-required");
  const auto armed = helper.readEvent(2s);
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ(armed->value("type", ""), "escape-monitor-state");
  stopped.reset();
  const auto ready = helper.readEvent(15s);
  ASSERT_TRUE(ready.has_value()) << "the listener never came up";
  EXPECT_EQ(*ready, (Json{{"type", "ready"}}));
}

TEST(UnresponsiveXServer, SIGTERMEndsFramesModeAtOnce) {
  XServer stoppable(true);
  const std::uint32_t window =
      startPatternWindow(stoppable, "Frozen", 320, 200, 0, 0, {"--animate", "30"});
  ASSERT_NE(window, 0u);
  TemporaryDirectory directory;
  StallingFrameHost host(directory.path() + "/frames.sock");
  ChildProcess helper({helperPath(), "--computer-frames", "--window-id", std::to_string(window),
                       "--out", directory.path() + "/frames.sock"},
                      ChildProcess::Options{.environment = stoppable.environment()});
  ASSERT_TRUE(host.accept(10s));
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  host.keepUpFor(500ms);
  StoppedXServer stopped(stoppable);
  std::this_thread::sleep_for(500ms);
  expectSIGTERMEndsWithStatus0AtOnce(helper);
}

// Whether a level above silence arrives within `timeout`.
bool hearsSound(ChildProcess& helper, std::chrono::milliseconds timeout) {
  for (const auto end = SteadyClock::now() + timeout; SteadyClock::now() < end;) {
    const auto level = helper.readEventOfType("audio-level", 1s);
    if (level && level->value("level", 0.0) > 0)
      return true;
  }
  return false;
}

// Within 3 s the meter falls silent (silence is written once, then nothing) and stays silent.
void expectSilenceFromNowOn(ChildProcess& helper) {
  bool silent = false;
  for (const auto end = SteadyClock::now() + 3s; SteadyClock::now() < end;) {
    const auto level = helper.readEventOfType("audio-level", 500ms);
    if (!level)
      continue;
    const double value = level->value("level", -1.0);
    if (silent) {
      EXPECT_EQ(value, 0) << "a level after the device went";
    }
    silent = silent || value == 0;
  }
  EXPECT_TRUE(silent);
}

// The module number that `pactl load-module` printed.
std::string moduleNumber(const std::string& loaded) {
  return loaded.substr(0, loaded.find_last_not_of("\n") + 1);
}

// The chosen microphone is unloaded while the default source plays a tone: the reader falls
// silent and never reports the other source's level.
TEST(GoneDevice, AnUnloadedMicrophoneFallsSilentAndIsNotReplaced) {
  PulseServer pulse;
  const std::string tone =
      pulse.pactl({"load-module", "module-sine-source", "source_name=Tone", "frequency=440"});
  pulse.pactl({"load-module", "module-sine", "sink=MicrophoneFeed", "frequency=330"});
  ChildProcess helper(
      {helperPath(), "--audio-level", "--source", "microphone", "--input-device", "Tone"},
      ChildProcess::Options{.environment = pulse.environment()});
  ASSERT_TRUE(hearsSound(helper, 5s));
  pulse.pactl({"unload-module", moduleNumber(tone)});
  expectSilenceFromNowOn(helper);
}

// System audio is what the default output plays: it follows a change of the default sink, and
// when that sink goes it falls back with the default, never to a microphone.
TEST(GoneDevice, SystemAudioFollowsTheDefaultOutputAndNeverAMicrophone) {
  PulseServer pulse;
  const std::string other = pulse.pactl({"load-module", "module-null-sink", "sink_name=Other"});
  const std::string playing =
      pulse.pactl({"load-module", "module-sine", "sink=Other", "frequency=440"});
  // The default input is a microphone with a tone: a stream moved to it would meter it.
  pulse.pactl({"load-module", "module-sine-source", "source_name=Tone", "frequency=330"});
  pulse.pactl({"set-default-source", "Tone"});
  ChildProcess helper({helperPath(), "--audio-level", "--source", "system"},
                      ChildProcess::Options{.environment = pulse.environment()});
  // What the default output (the silent "Speakers") plays: silence, written once.
  const auto first = helper.readEventOfType("audio-level", 5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value("level", -1.0), 0);
  pulse.pactl({"set-default-sink", "Other"});
  ASSERT_TRUE(hearsSound(helper, 5s)) << "system audio did not follow the new default output";
  // The output goes, after what it played (which the server would otherwise move to the next
  // output): nothing plays any more, while the default input still has its tone.
  pulse.pactl({"unload-module", moduleNumber(playing)});
  pulse.pactl({"unload-module", moduleNumber(other)});
  expectSilenceFromNowOn(helper);
}

// A window much larger than the output cap: the snapshot's peak memory follows the output (plus
// a band), not the window, and the memory is given back afterwards.
TEST(Snapshots, AHugeWindowCostsItsOutputNotItsSize) {
  XServer bare(false);
  const std::uint32_t window = startPatternWindow(bare, "Huge", 16384, 1024);
  ASSERT_NE(window, 0u);
  TemporaryDirectory output;
  ChildProcess helper(helperArgv(watchArguments(output)),
                      ChildProcess::Options{.environment = bare.environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const long before = processMemoryKiB(helper.pid(), "VmHWM");
  helper.write("capture-window big " + std::to_string(window) + "\n");
  const auto captured = helper.readEventOfType("captured", 30s);
  ASSERT_TRUE(captured.has_value());
  // The source is 64 MiB; the 8192 × 512 output is 16 MiB.
  EXPECT_LT(processMemoryKiB(helper.pid(), "VmHWM") - before, 48 * 1024);
  EXPECT_LT(residentKiB(helper.pid()) - before, 16 * 1024);
}

// Under a memory limit, a snapshot that cannot get its memory is one error with its id, and the
// helper goes on serving.
TEST(Snapshots, AnAllocationFailureIsOneErrorAndTheHelperServesOn) {
  XServer bare(false);
  const std::uint32_t window = startPatternWindow(bare, "Large", 8192, 4096);
  ASSERT_NE(window, 0u);
  TemporaryDirectory output;
  // One malloc arena: a thread's first allocation then does not reserve 64 MiB of address space,
  // so that only the large allocations of the snapshot meet the limit.
  auto environment = bare.environment();
  environment["MALLOC_ARENA_MAX"] = "1";
  long addressSpaceKiB = 0;
  {
    ChildProcess probe(helperArgv(watchArguments(output)),
                       ChildProcess::Options{.environment = environment});
    ASSERT_TRUE(probe.readEvent().has_value());
    addressSpaceKiB = processMemoryKiB(probe.pid(), "VmSize");
  }
  // Room for the helper as it starts and for a band, not for the 128 MiB image.
  const std::string limit = std::to_string((addressSpaceKiB + 96 * 1024) * 1024);
  std::vector<std::string> argv{"prlimit", "--as=" + limit, "--"};
  for (const std::string& argument : helperArgv(watchArguments(output)))
    argv.push_back(argument);
  ChildProcess helper(argv, ChildProcess::Options{.environment = environment});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper.write("capture-window large " + std::to_string(window) + "\n");
  std::vector<Json> skipped;
  const auto failed = helper.readEventOfType("error", 30s, &skipped);
  if (!failed) {
    const auto exit = helper.waitForExit(1s);
    FAIL() << "no error; exit " << (exit ? exit->code : -1) << "/" << (exit ? exit->signal : -1)
           << " " << helper.stderrText() << Json(skipped).dump();
  }
  EXPECT_EQ(failed->value("id", ""), "large");
  helper.write("list-windows after\n");
  const auto windows = helper.readEventOfType("windows", 10s);
  ASSERT_TRUE(windows.has_value()) << "the helper stopped serving";
  EXPECT_EQ(windows->value("requestId", ""), "after");
}

// A window whose _NET_WM_PID names no running process (a stale claim) is owned by the client
// that the server names for it: listed with that client's application and captured by number.
TEST(StaleOwner, AWindowThatNamesAnEndedProcessBelongsToItsClient) {
  XServer bare(false);
  const std::uint32_t window = startPatternWindow(bare, "Stale", 200, 100);
  ASSERT_NE(window, 0u);
  // Far above any process number this machine hands out (pid_max is at most 2^22).
  runCommand({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_PID", "32c", "-set",
              "_NET_WM_PID", "999999999"},
             bare.environment());
  TemporaryDirectory output;
  ChildProcess helper(helperArgv(watchArguments(output)),
                      ChildProcess::Options{.environment = bare.environment()});
  ASSERT_EQ(helper.readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper.write("list-windows r1\ncapture-window c1 " + std::to_string(window) + "\n");
  const auto listed = helper.readEventOfType("windows", 10s);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->at("windows").size(), 1u) << listed->dump();
  const Json& entry = listed->at("windows")[0];
  EXPECT_EQ(entry.value("windowId", 0u), window);
  EXPECT_TRUE(entry.contains("appName") && entry.at("appName").is_string()) << entry.dump();
  const auto captured = helper.readEventOfType("captured", 10s);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->value("id", ""), "c1");
}

}  // namespace
}  // namespace e2e
