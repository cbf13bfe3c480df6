// The computer-frames mode against a real X server: a test host listens on a Unix socket, the
// helper streams a real window to it, and every record is checked with an independent JPEG
// decoder (djpeg from libjpeg-turbo-progs).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct FrameRecord {
  SteadyClock::time_point arrival;
  std::string jpeg;
};

// The host's side of the frame socket: listens at `path`, accepts one connection and reads
// length-prefixed records until the helper closes it (or the test closes it first).
class FrameHost {
 public:
  explicit FrameHost(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
      ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
      return;
    }
    reader_ = std::thread([this] { serve(); });
  }

  ~FrameHost() {
    closeConnection();
    if (reader_.joinable())
      reader_.join();
    if (listener_ >= 0)
      ::close(listener_);
    ::unlink(path_.c_str());
  }

  // Waits until `count` records have arrived, or the connection ended, or `timeout` passed.
  std::vector<FrameRecord> waitForRecords(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return records_.size() >= count || ended_; });
    return records_;
  }

  std::vector<FrameRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The host goes away: its end of the connection is closed.
  void closeConnection() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (connection_ >= 0)
      ::shutdown(connection_, SHUT_RDWR);
  }

  bool sawMalformedRecord() {
    std::lock_guard lock(mutex_);
    return malformed_;
  }

 private:
  // Reads exactly `size` bytes; false at end of stream.
  bool readExactly(int fd, char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t count = ::read(fd, bytes + done, size - done);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        return false;
      done += static_cast<std::size_t>(count);
    }
    return true;
  }

  void serve() {
    pollfd descriptor{listener_, POLLIN, 0};
    int connection = -1;
    while (connection < 0) {
      {
        std::lock_guard lock(mutex_);
        if (closing_)
          break;
      }
      if (::poll(&descriptor, 1, 50) > 0)
        connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    {
      std::lock_guard lock(mutex_);
      connection_ = connection;
      if (closing_ && connection >= 0)
        ::shutdown(connection, SHUT_RDWR);
    }
    while (connection >= 0) {
      unsigned char prefix[4];
      if (!readExactly(connection, reinterpret_cast<char*>(prefix), 4))
        break;
      const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                   static_cast<std::uint32_t>(prefix[3]) << 24;
      std::string jpeg(length, '\0');
      const bool complete = readExactly(connection, jpeg.data(), length);
      std::lock_guard lock(mutex_);
      if (!complete) {
        malformed_ = !closing_;
        break;
      }
      records_.push_back({SteadyClock::now(), std::move(jpeg)});
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (connection >= 0)
      ::close(connection);
    connection_ = -1;
    changed_.notify_all();
  }

  std::string path_;
  int listener_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameRecord> records_;
  int connection_ = -1;
  bool closing_ = false;
  bool ended_ = false;
  bool malformed_ = false;
};

struct DecodedSize {
  int width = 0;
  int height = 0;
  double meanLevel = 0;  // average sample value, 0...255
};

// Decodes `jpeg` with djpeg into a binary PPM and reads its header and pixels.
std::optional<DecodedSize> decodeIndependently(const std::string& jpeg,
                                               const std::string& directory, int index) {
  const std::string input = directory + "/frame-" + std::to_string(index) + ".jpg";
  const std::string output = directory + "/frame-" + std::to_string(index) + ".ppm";
  std::ofstream(input, std::ios::binary) << jpeg;
  runCommand({"djpeg", "-pnm", "-outfile", output, input});
  std::ifstream ppm(output, std::ios::binary);
  std::string magic;
  int maximum = 0;
  DecodedSize size;
  ppm >> magic >> size.width >> size.height >> maximum;
  ppm.get();
  if (magic != "P6" || maximum != 255 || size.width <= 0 || size.height <= 0)
    return std::nullopt;
  const std::size_t sampleCount = static_cast<std::size_t>(size.width) * size.height * 3;
  std::string samples(sampleCount, '\0');
  if (!ppm.read(samples.data(), static_cast<std::streamsize>(sampleCount)))
    return std::nullopt;
  double sum = 0;
  for (unsigned char sample : samples)
    sum += sample;
  size.meanLevel = sum / static_cast<double>(sampleCount);
  return size;
}

// One X server with a window manager for the whole binary, as on a desktop.
class FramesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server = std::make_unique<XServer>(true); }
  void TearDown() override { server.reset(); }
  static inline std::unique_ptr<XServer> server;
};

const auto* const framesEnvironment = ::testing::AddGlobalTestEnvironment(new FramesEnvironment);

class FramesTest : public ::testing::Test {
 protected:
  XServer& server() { return *FramesEnvironment::server; }
  std::string socketPath() const { return directory_.path() + "/frames.sock"; }

  // An xterm that redraws itself continuously, so that every capture tick has a new frame.
  std::pair<std::uint32_t, pid_t> startAnimatedWindow(const std::string& title,
                                                      const std::string& geometry) {
    ChildProcess& client =
        server().startClient({"xterm", "-T", title, "-geometry", geometry, "-e", "sh", "-c",
                              "while :; do date +%T.%N; sleep 0.01; done"});
    const std::uint32_t window = server().waitForWindow(title);
    EXPECT_NE(0u, window) << "the window " << title << " did not appear";
    return {window, client.pid()};
  }

  std::unique_ptr<ChildProcess> startHelper(std::uint32_t window, std::optional<pid_t> owner,
                                            const std::string& path) {
    std::vector<std::string> argv = {
        helperPath(), "--computer-frames", "--window-id", std::to_string(window), "--out", path};
    if (owner) {
      argv.push_back("--pid");
      argv.push_back(std::to_string(*owner));
    }
    return std::make_unique<ChildProcess>(
        argv, ChildProcess::Options{.environment = server().environment()});
  }

  // Reads events until the helper exits; returns its errors.
  static std::vector<Json> errorsUntilExit(ChildProcess& helper) {
    std::vector<Json> errors;
    while (auto event = helper.readEvent(10s)) {
      if ((*event)["type"] == "error")
        errors.push_back(*event);
    }
    return errors;
  }

  TemporaryDirectory directory_;
};

TEST_F(FramesTest, StreamsDecodableBoundedFramesUntilTerminated) {
  // 1400 × 700 points or so: wider than 960 pixels, so the frames must be scaled down.
  const auto [window, owner] = startAnimatedWindow("frames-live", "180x45+0+0");
  FrameHost host(socketPath());
  auto helper = startHelper(window, owner, socketPath());

  const auto ready = helper->readEvent(10s);
  ASSERT_TRUE(ready);
  EXPECT_EQ((Json{{"type", "ready"}}), *ready);

  ASSERT_FALSE(host.waitForRecords(1, 10s).empty()) << helper->stderrText();
  // Measure the rate over three seconds after the first record.
  std::this_thread::sleep_for(3s);
  const std::vector<FrameRecord> records = host.records();
  const SteadyClock::time_point first = records.front().arrival;
  const auto inWindow = std::count_if(records.begin(), records.end(),
                                      [&](const FrameRecord& r) { return r.arrival - first < 3s; });
  EXPECT_GE(inWindow, 10) << "the animated window should stream steadily";
  EXPECT_LE(inWindow, 15 * 3 + 3) << "more than about 15 frames per second";

  int index = 0;
  for (const FrameRecord& record : records) {
    SCOPED_TRACE(index);
    const auto decoded = decodeIndependently(record.jpeg, directory_.path(), index++);
    ASSERT_TRUE(decoded) << "record " << index << " is not a decodable JPEG";
    EXPECT_LE(std::max(decoded->width, decoded->height), 960);
    EXPECT_EQ(960, std::max(decoded->width, decoded->height)) << "a wide window fills 960 pixels";
    // xterm draws dark text on a white background: the frames show that content.
    EXPECT_GT(decoded->meanLevel, 128.0);
  }
  EXPECT_FALSE(host.sawMalformedRecord());

  helper->signal(SIGTERM);
  EXPECT_TRUE(errorsUntilExit(*helper).empty());
  const auto status = helper->waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(0, status->code);
}

TEST_F(FramesTest, HostClosingTheSocketEndsWithAWriteFailure) {
  const auto [window, owner] = startAnimatedWindow("frames-host-gone", "80x24+0+0");
  FrameHost host(socketPath());
  auto helper = startHelper(window, owner, socketPath());
  ASSERT_TRUE(helper->readEventOfType("ready", 10s));
  ASSERT_FALSE(host.waitForRecords(1, 10s).empty());

  host.closeConnection();
  const std::vector<Json> errors = errorsUntilExit(*helper);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("socket_write_failed", errors[0]["code"]);
  EXPECT_EQ("The host frame socket stopped accepting frames.", errors[0]["message"]);
  const auto status = helper->waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(1, status->code);
}

TEST_F(FramesTest, ClosingTheWindowEndsWithTargetUnavailable) {
  ChildProcess& client = server().startClient({"xlogo", "-geometry", "300x200+50+50"});
  const std::uint32_t window = server().waitForWindow("xlogo");
  ASSERT_NE(0u, window);
  FrameHost host(socketPath());
  // xlogo does not name its process on the window, so no owner is required.
  auto helper = startHelper(window, std::nullopt, socketPath());
  ASSERT_TRUE(helper->readEventOfType("ready", 10s));
  ASSERT_FALSE(host.waitForRecords(1, 10s).empty());
  const auto decoded = decodeIndependently(host.records().front().jpeg, directory_.path(), 0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(600, std::max(decoded->width, decoded->height)) << "2 pixels per point at most";

  client.signal(SIGTERM);
  const std::vector<Json> errors = errorsUntilExit(*helper);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("target_unavailable", errors[0]["code"]);
  EXPECT_EQ("The selected window was closed. Waiting for the next target.", errors[0]["message"]);
  const auto status = helper->waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(1, status->code);
}

TEST_F(FramesTest, UnreachableSocketEndsBeforeReady) {
  // A path with nothing at it, and a socket file whose listener has gone.
  const std::string stale = directory_.path() + "/stale.sock";
  const int stray = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
  ASSERT_EQ(0, ::bind(stray, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::close(stray);  // bound, never listened on, closed: connecting is refused

  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{directory_.path() + "/nobody.sock", std::strerror(ENOENT)},
               {stale, std::strerror(ECONNREFUSED)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto helper = startHelper(1234, std::nullopt, c.path);
    std::vector<Json> events;
    while (auto event = helper->readEvent(10s))
      events.push_back(*event);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("error", events[0]["type"]);
    EXPECT_EQ("socket_connect_failed", events[0]["code"]);
    EXPECT_EQ("Could not reach the host frame socket: " + c.reason, events[0]["message"]);
    const auto status = helper->waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(1, status->code);
  }
}

}  // namespace
}  // namespace e2e
