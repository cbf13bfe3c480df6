#include "modes/computer_frames_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"

namespace glimpse {
namespace {

using ::testing::ElementsAre;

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

}  // namespace
}  // namespace glimpse
