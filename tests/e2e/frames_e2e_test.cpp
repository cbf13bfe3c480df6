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
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/file_io.h"
#include "harness.h"
#include "harness_pattern.h"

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
      if (!glimpse::readExactly(connection, {reinterpret_cast<char*>(prefix), sizeof prefix}))
        break;
      const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                   static_cast<std::uint32_t>(prefix[3]) << 24;
      std::string jpeg(length, '\0');
      const bool complete = glimpse::readExactly(connection, jpeg);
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

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::string rgb;  // width × height × 3 samples

  std::uint32_t pixel(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return static_cast<std::uint8_t>(rgb[at]) << 16 | static_cast<std::uint8_t>(rgb[at + 1]) << 8 |
           static_cast<std::uint8_t>(rgb[at + 2]);
  }
};

// Decodes `jpeg` with djpeg into a binary PPM and reads it back.
std::optional<DecodedImage> decodeIndependently(const std::string& jpeg,
                                                const std::string& directory, int index) {
  const std::string input = directory + "/frame-" + std::to_string(index) + ".jpg";
  const std::string output = directory + "/frame-" + std::to_string(index) + ".ppm";
  std::ofstream(input, std::ios::binary) << jpeg;
  runCommand({"djpeg", "-pnm", "-outfile", output, input});
  std::ifstream ppm(output, std::ios::binary);
  std::string magic;
  int maximum = 0;
  DecodedImage image;
  ppm >> magic >> image.width >> image.height >> maximum;
  ppm.get();
  if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0)
    return std::nullopt;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  if (!ppm.read(image.rgb.data(), static_cast<std::streamsize>(image.rgb.size()))) {
    return std::nullopt;
  }
  return image;
}

bool closeTo(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

// The share of sample points of a frame of a `windowWidth` × `windowHeight`-point pattern window
// that show the pattern. Points keep 40 points away from the jumps at the edges of the pattern's
// 256-point tiles, which scaling and JPEG blur; the moving square covers a few of them.
double patternMatch(const DecodedImage& frame, int windowWidth, int windowHeight) {
  const double scale = static_cast<double>(frame.width) / windowWidth;
  const auto insideTile = [](int at) { return at % 256 >= 40 && at % 256 <= 216; };
  int points = 0;
  int matching = 0;
  for (int y = 0; y < windowHeight; y += 24) {
    for (int x = 0; x < windowWidth; x += 24) {
      if (!insideTile(x) || !insideTile(y))
        continue;
      const int u = std::min(frame.width - 1, static_cast<int>(std::lround(x * scale)));
      const int v = std::min(frame.height - 1, static_cast<int>(std::lround(y * scale)));
      ++points;
      if (closeTo(frame.pixel(u, v), patternPixel(x, y), 24))
        ++matching;
    }
  }
  return points == 0 ? 0.0 : static_cast<double>(matching) / points;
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

  // A pattern window whose square moves every 20 ms, so that every capture tick has a new frame.
  std::uint32_t startAnimatedWindow(const std::string& title, int width, int height) {
    const std::uint32_t window =
        startPatternWindow(server(), title, width, height, 0, 0, {"--animate", "20"});
    EXPECT_NE(0u, window) << "the window " << title << " did not appear";
    return window;
  }

  // The process that owns `window`, as the window names it.
  pid_t ownerOf(std::uint32_t window) {
    const std::string text =
        runCommand({"xprop", "-id", std::to_string(window), "_NET_WM_PID"}, server().environment());
    const auto equals = text.find(" = ");
    EXPECT_NE(std::string::npos, equals) << text;
    return equals == std::string::npos ? 0 : std::stoi(text.substr(equals + 3));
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
  // Wider than 960 pixels, so the frames are scaled down to 960 × 480.
  const std::uint32_t window = startAnimatedWindow("frames-live", 1400, 700);
  FrameHost host(socketPath());
  auto helper = startHelper(window, ownerOf(window), socketPath());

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
    EXPECT_EQ(960, decoded->width);
    EXPECT_EQ(480, decoded->height);
    EXPECT_GT(patternMatch(*decoded, 1400, 700), 0.9) << "the frame shows the window's pattern";
  }
  EXPECT_FALSE(host.sawMalformedRecord());

  helper->signal(SIGTERM);
  EXPECT_TRUE(errorsUntilExit(*helper).empty());
  const auto status = helper->waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(0, status->code);
  EXPECT_EQ("", helper->stderrText())
      << "nothing on standard error (sanitizer builds report there)";
}

TEST_F(FramesTest, HostClosingTheSocketEndsWithAWriteFailure) {
  const std::uint32_t window = startAnimatedWindow("frames-host-gone", 320, 200);
  FrameHost host(socketPath());
  auto helper = startHelper(window, ownerOf(window), socketPath());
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
  EXPECT_EQ("", helper->stderrText());
}

TEST_F(FramesTest, ClosingTheWindowEndsWithTargetUnavailable) {
  // A still window: its first frame arrives all the same.
  const std::uint32_t window = startPatternWindow(server(), "frames-closing", 300, 200, 50, 50);
  ASSERT_NE(0u, window);
  const pid_t owner = ownerOf(window);
  FrameHost host(socketPath());
  auto helper = startHelper(window, std::nullopt, socketPath());
  ASSERT_TRUE(helper->readEventOfType("ready", 10s));
  ASSERT_FALSE(host.waitForRecords(1, 10s).empty());
  const auto decoded = decodeIndependently(host.records().front().jpeg, directory_.path(), 0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(600, decoded->width) << "2 pixels per point at most";
  EXPECT_EQ(400, decoded->height);

  ::kill(owner, SIGTERM);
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
