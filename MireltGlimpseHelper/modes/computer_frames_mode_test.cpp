#include "modes/computer_frames_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "core/testing/case_names.h"
#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"

namespace glimpse {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A host listening on a Unix socket in a private directory.
class ListeningHost {
 public:
  ListeningHost() {
    char pattern[] = "/tmp/glimpse-frames-mode-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    path = directory_ + "/frames.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listener_, 1));
  }
  ~ListeningHost() {
    ::close(listener_);
    ::unlink(path.c_str());
    ::rmdir(directory_.c_str());
  }
  // Whether the helper has connected (its connection is waiting to be accepted).
  bool hasPendingConnection() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
    if (connection < 0)
      return false;
    ::close(connection);
    return true;
  }

  std::string path;

 private:
  std::string directory_;
  int listener_ = -1;
};

TEST(ComputerFramesModeTest, StreamsUntilSIGTERMThenExitsCleanly) {
  VirtualScheduler scheduler;
  EmittedEvents events;
  auto application = std::make_shared<SimApplication>();
  auto capture = std::make_shared<SimCapture>();
  capture->addWindow({7, {0, 0, 400, 300}, 55});
  auto permissions = std::make_shared<SimPermissions>();
  permissions->granted.insert(GlimpsePermission::screenRecording);
  auto windows = std::make_shared<SimWindows>();
  Platform platform{.backend = "sim",
                    .application = application,
                    .permissions = permissions,
                    .windows = windows,
                    .capture = capture};
  Task terminationAction;
  bool waited = false;
  ModeContext context{
      .emitter = events.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [&](Task action) { terminationAction = std::move(action); },
      .waitInMainLoop = [&] { waited = true; },
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }},
  };
  std::vector<int> exits;
  ScopedExitInterceptor interceptor([&](int status) { exits.push_back(status); });
  ListeningHost host;

  const Result<void> result = runComputerFramesMode({7, 55, host.path}, context);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(1, application->accessoryPolicyCalls);
  EXPECT_TRUE(waited);
  ASSERT_TRUE(terminationAction) << "the SIGTERM source is installed";
  EXPECT_FALSE(context.objects.empty()) << "the tap is kept for the life of the process";

  scheduler.runUntilIdle();
  EXPECT_TRUE(host.hasPendingConnection());
  const std::string output = events.takeText();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ("{\"type\":\"ready\"}\n", output);
  ASSERT_NE(nullptr, capture->lastStream());
  // 400 × 300 points at 2 pixels per point.
  EXPECT_EQ(800, capture->lastStream()->initialConfiguration.width);

  scheduler.mainQueue()->async(terminationAction);
  scheduler.runUntilIdle();
  EXPECT_EQ(1, capture->lastStream()->stopCount);
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_EQ("", events.takeText()) << "a clean finish writes nothing";
}

// The computer frames mode on the simulated platform and a host socket: each failure of the
// permissions, capture and windows areas and of the frame socket, injected once, gives one `error`
// with its code and message (no id: the mode streams one window) and ends the mode with status 1.
// The socket's own failures (no socket, short and refused writes, a real host that closes) are
// pinned by ComputerFrameTapTest; this table shows each area's outcome through the mode.
class ComputerFramesModeFaultTest;

struct FrameFaultCase {
  const char* name;
  // Before the mode starts.
  std::function<void(ComputerFramesModeFaultTest&)> arrange;
  // Once the mode has started and settled.
  std::function<void(ComputerFramesModeFaultTest&)> act;
  bool ready;  // whether `ready` comes before the error
  GlimpseFailure failure;
};

class ComputerFramesModeFaultTest : public ::testing::TestWithParam<FrameFaultCase> {
 public:
  ComputerFramesModeFaultTest() {
    capture->addWindow({kWindow, {0, 0, 400, 300}, kOwner});
    windows->setOnScreenWindows(
        std::vector<WindowDescription>{simWindow(kWindow, kOwner, {0, 0, 400, 300})});
    permissions->granted.insert(GlimpsePermission::screenRecording);
    socketPath = host.path;
  }

  // Replaces the window's description with `description`.
  void describeWindowAs(WindowDescription description) {
    windows->setOnScreenWindows(std::vector<WindowDescription>{std::move(description)});
  }

  static constexpr std::uint32_t kWindow = 7;
  static constexpr std::int32_t kOwner = 55;
  VirtualScheduler scheduler;
  EmittedEvents events;
  std::shared_ptr<SimCapture> capture = std::make_shared<SimCapture>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  Platform platform{.backend = "sim",
                    .application = std::make_shared<SimApplication>(),
                    .permissions = permissions,
                    .windows = windows,
                    .capture = capture};
  Task terminate;
  ModeContext context{
      .emitter = events.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [this](Task action) { terminate = std::move(action); },
      .waitInMainLoop = [] {},
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }},
  };
  std::vector<int> exits;
  std::vector<TimePoint> exitTimes;
  ScopedExitInterceptor interceptor{[this](int status) {
    exits.push_back(status);
    exitTimes.push_back(scheduler.now());
  }};
  ListeningHost host;
  std::string socketPath;
};

const FrameFaultCase kFrameFaults[] = {
    {"screen recording not granted",
     [](auto& t) { t.permissions->granted.clear(); },
     nullptr,
     true,
     {"screen_recording_required",
      "Screen Recording is required for the preview, and this desktop does not grant it now."}},
    {"content lookup fails",
     [](auto& t) {
       t.capture->contentReply = GlimpseFailure{"x", "The lookup failed."};
     },
     nullptr,
     true,
     {"target_unavailable", "The lookup failed."}},
    {"content lookup fails without a message",
     [](auto& t) {
       t.capture->contentReply = GlimpseFailure{"x", ""};
     },
     nullptr,
     true,
     {"target_unavailable", "The selected window is no longer available."}},
    {"window not in the content",
     [](auto& t) { t.capture->contentReply = ShareableContent{}; },
     nullptr,
     true,
     {"target_unavailable", "The selected window is no longer available."}},
    {"stream cannot be made",
     [](auto& t) {
       t.capture->streamSetupFailure = GlimpseFailure{"x", "No stream."};
     },
     nullptr,
     true,
     {"capture_setup_failed", "No stream."}},
    {"stream will not start",
     [](auto& t) {
       t.capture->streamBehaviour.startResult = GlimpseFailure{"x", "Busy."};
     },
     nullptr,
     true,
     {"capture_start_failed", "Busy."}},
    {"stream refuses the new size",
     [](auto& t) {
       t.capture->streamBehaviour.updateResult = GlimpseFailure{"x", "Too big."};
     },
     [](auto& t) {
       t.describeWindowAs(simWindow(t.kWindow, t.kOwner, {0, 0, 800, 600}));
     },
     true,
     {"capture_configuration_failed", "Too big."}},
    {"platform stops the stream",
     nullptr,
     [](auto& t) {
       t.capture->lastStream()->raiseStopNotice({"x", "The display slept."});
     },
     true,
     {"capture_stopped", "The display slept."}},
    {"stream refuses to stop on SIGTERM",
     [](auto& t) {
       t.capture->streamBehaviour.stopResult = GlimpseFailure{"x", "The server refused."};
     },
     [](auto& t) { t.terminate(); },
     true,
     {"capture_stop_failed", "The server refused."}},
    {"window list no longer has the window",
     nullptr,
     [](auto& t) { t.windows->setOnScreenWindows(std::vector<WindowDescription>{}); },
     true,
     {"target_unavailable", "The selected window was closed. Waiting for the next target."}},
    {"window description has an owner of the wrong type",
     nullptr,
     [](auto& t) {
       WindowDescription description = simWindow(t.kWindow, t.kOwner, {0, 0, 400, 300});
       description[window_key::ownerPID] = std::string("55");
       t.describeWindowAs(description);
     },
     true,
     {"target_unavailable", "The selected window was closed. Waiting for the next target."}},
    {"window description has bounds of the wrong type",
     nullptr,
     [](auto& t) {
       WindowDescription description = simWindow(t.kWindow, t.kOwner, {0, 0, 400, 300});
       description[window_key::bounds] = 400.0;
       t.describeWindowAs(description);
     },
     true,
     {"target_unavailable", "The selected window was closed. Waiting for the next target."}},
    {"window now belongs to another process",
     nullptr,
     [](auto& t) {
       t.describeWindowAs(simWindow(t.kWindow, t.kOwner + 1, {0, 0, 400, 300}));
     },
     true,
     {"target_unavailable", "The selected window was closed. Waiting for the next target."}},
    {"nobody listens on the frame socket",
     [](auto& t) { t.socketPath = t.host.path + ".absent"; },
     nullptr,
     false,
     {"socket_connect_failed",
      std::string("Could not reach the host frame socket: ") + std::strerror(ENOENT)}},
    {"frame socket path too long",
     [](auto& t) { t.socketPath = "/tmp/" + std::string(200, 'p'); },
     nullptr,
     false,
     {"socket_path_too_long", "The frame socket path is too long."}},
};

TEST_P(ComputerFramesModeFaultTest, IsOneErrorAndStatus1) {
  const FrameFaultCase& c = GetParam();
  if (c.arrange)
    c.arrange(*this);
  ASSERT_TRUE(runComputerFramesMode({kWindow, kOwner, socketPath}, context).ok());
  scheduler.runUntilIdle();
  if (c.act) {
    ASSERT_NE(capture->lastStream(), nullptr);
    c.act(*this);
  }
  // The window monitor's next look, well before the first frame's time-out.
  scheduler.advanceBy(1s);
  std::vector<nlohmann::json> written = events.take();
  if (c.ready) {
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), (nlohmann::json{{"type", "ready"}}));
    written.erase(written.begin());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["type"], "error");
  EXPECT_EQ(written[0]["code"], c.failure.code);
  EXPECT_EQ(written[0]["message"], c.failure.message);
  EXPECT_TRUE(written[0].contains("capturedAt"));
  EXPECT_FALSE(written[0].contains("id") || written[0].contains("requestId"));
  EXPECT_THAT(exits, ElementsAre(1));
}

// A capture adapter's waits hold only its own worker: SIGTERM during a lookup that blocks for ten
// seconds ends the mode cleanly at once.
TEST_F(ComputerFramesModeFaultTest, SIGTERMEndsTheModeAtOnceWhileTheCaptureBlocksForTenSeconds) {
  capture->blockWorker(scheduler, 10s);
  ASSERT_TRUE(runComputerFramesMode({kWindow, kOwner, socketPath}, context).ok());
  const TimePoint start = scheduler.now();
  scheduler.mainQueue()->after(1s, [this] { terminate(); });
  scheduler.advanceBy(20s);
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_THAT(exitTimes, ElementsAre(start + 1s)) << "no finish deadline was needed";
  EXPECT_EQ(events.takeText(), "{\"type\":\"ready\"}\n");
  EXPECT_EQ(capture->contentLookups, 1);
  EXPECT_EQ(capture->lastStream(), nullptr) << "the late lookup starts nothing";
}

INSTANTIATE_TEST_SUITE_P(EachFrameFault, ComputerFramesModeFaultTest,
                         ::testing::ValuesIn(kFrameFaults), CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
