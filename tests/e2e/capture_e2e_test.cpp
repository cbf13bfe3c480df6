// Window capture against real X servers (Xvfb, with and without a reparenting window manager)
// and real clients whose pixels are known: the capture core runs in this process on the real
// dispatcher with the X11 platform.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "dispatch/main_loop.h"
#include "harness_pattern.h"
#include "platform/platform.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_windows.h"
#include "snapshot/one_frame_capture.h"
#include "streaming/window_frame_stream.h"

namespace e2e {
namespace {

using glimpse::GlimpseFailure;
using glimpse::Image;
using glimpse::Result;
using glimpse::SharedImage;

// One X server with the capture platform of a process connected to it.
struct Desktop {
  explicit Desktop(bool withWindowManager) : server(withWindowManager) {
    connection = glimpse::X11Connection::open(server.display().c_str());
    if (!connection)
      throw std::runtime_error("cannot connect to " + server.display());
    platform.backend = "x11";
    const auto settings = glimpse::X11Settings::make(connection);
    platform.capture = glimpse::makeX11Capture(connection, settings, dispatcher);
    platform.permissions = glimpse::makeX11Permissions(connection);
    platform.windows = glimpse::makeX11Windows(connection, settings);
  }

  glimpse::WindowFrameStream::Seam seam() const {
    return {.permissions = *platform.permissions,
            .capture = *platform.capture,
            .windows = *platform.windows};
  }

  XServer server;
  glimpse::MainLoop loop;
  glimpse::SystemDispatcher dispatcher{loop};
  std::shared_ptr<glimpse::X11Connection> connection;
  glimpse::Platform platform;
};

// Both desktops and the main loop that their queues report to, started once for all tests.
class Desktops : public ::testing::Environment {
 public:
  void SetUp() override {
    managed = std::make_unique<Desktop>(true);
    bare = std::make_unique<Desktop>(false);
    // The main queue of both desktops runs on its own thread here.
    managedLoop = std::thread([] { managed->loop.run(); });
    bareLoop = std::thread([] { bare->loop.run(); });
  }
  void TearDown() override {
    managed->loop.stop();
    bare->loop.stop();
    managedLoop.join();
    bareLoop.join();
    bare.reset();
    managed.reset();
  }

  static inline std::unique_ptr<Desktop> managed;
  static inline std::unique_ptr<Desktop> bare;
  std::thread managedLoop;
  std::thread bareLoop;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Desktops);

// Collects results that arrive on other threads.
template <typename T>
class Inbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    arrived_.notify_all();
  }
  // Waits until at least `count` values arrived; false on time-out.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return values_.size() >= count; });
  }
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<T> values_;
};

// Pixels of `image` that differ from `expected(x, y)` (0xRRGGBB, opaque), with the first one.
std::string mismatches(const Image& image, const std::function<std::uint32_t(int, int)>& expected) {
  int count = 0;
  std::string first;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 4;
      const std::uint32_t want = expected(x, y);
      const std::uint32_t got = static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
      if (got != want || p[3] != 0xff) {
        if (count++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, " first at (%d, %d): %06x alpha %d, expected %06x", x, y,
                        got, p[3], want);
          first = text;
        }
      }
    }
  }
  return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

// The window as another X tool sees it: xwd dumps it, ImageMagick turns it into raw RGB.
std::vector<std::uint8_t> independentCapture(const Desktop& desktop, std::uint32_t window) {
  TemporaryDirectory directory;
  const std::string path = directory.path() + "/window.rgb";
  runCommand(
      {"sh", "-c",
       "xwd -silent -id " + std::to_string(window) + " | convert xwd:- -depth 8 rgb:" + path},
      desktop.server.environment());
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> rgbOf(const Image& image) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 4;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return rgb;
}

Result<SharedImage> captureOnce(Desktop& desktop, std::uint32_t window,
                                glimpse::CaptureRect bounds) {
  Inbox<Result<SharedImage>> inbox;
  auto capture = glimpse::OneFrameWindowCapture::make(
      desktop.dispatcher,
      {.seam = desktop.seam(),
       .window = {.windowID = window, .bounds = bounds},
       .queue = desktop.dispatcher.makeSerialQueue("capture"),
       .completion = [&inbox](Result<SharedImage> result) { inbox.put(std::move(result)); }});
  capture->start();
  if (!inbox.waitFor(1))
    return GlimpseFailure{"test", "no result"};
  return inbox.values().front();
}

// Keeps the first frame of a stream and counts the others, releasing them at once as a frame
// consumer does (the platform captures no more while the consumer holds its queue depth).
struct StreamProbe {
  Inbox<SharedImage> frames;
  std::atomic<int> frameCount{0};
  Inbox<GlimpseFailure> failures;
  std::shared_ptr<glimpse::WindowFrameStream> stream;

  void start(Desktop& desktop, std::uint32_t window, int maximumDimension, double scale,
             bool monitors) {
    stream = glimpse::WindowFrameStream::make(
        desktop.dispatcher,
        {.seam = desktop.seam(),
         .windowID = window,
         .maximumDimension = maximumDimension,
         .scaleFactor = scale,
         .framesPerSecond = 15,
         .monitorsWindow = monitors,
         .onFrame =
             [this](const SharedImage& frame) {
               if (frameCount++ == 0)
                 frames.put(frame);
             },
         .onFailure = [this](const GlimpseFailure& failure) { failures.put(failure); }});
    stream->start();
  }
  ~StreamProbe() {
    if (!stream)
      return;
    Inbox<bool> stopped;
    stream->stop([&stopped](const Result<void>&) { stopped.put(true); });
    stopped.waitFor(1);
  }
};

class CaptureTest : public ::testing::TestWithParam<bool> {
 protected:
  Desktop& desktop() { return GetParam() ? *Desktops::managed : *Desktops::bare; }
};

INSTANTIATE_TEST_SUITE_P(Desktops, CaptureTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "WithWindowManager" : "WithoutWindowManager";
                         });

TEST_P(CaptureTest, OneShotCaptureHasTheWindowsPixels) {
  const std::uint32_t window = startPatternWindow(desktop().server, "one-shot", 640, 480, 40, 50);
  ASSERT_NE(window, 0u);
  const Result<SharedImage> image = captureOnce(desktop(), window, {40, 50, 640, 480});
  ASSERT_TRUE(image) << image.failure().code << ": " << image.failure().message;
  ASSERT_EQ(image.value()->width, 640);
  ASSERT_EQ(image.value()->height, 480);
  EXPECT_EQ(mismatches(*image.value(), patternPixel), "");
  EXPECT_TRUE(independentCapture(desktop(), window) == rgbOf(*image.value()));
}

TEST_P(CaptureTest, CoveredWindowIsCapturedWhole) {
  const std::uint32_t covered = startPatternWindow(desktop().server, "covered", 500, 400, 100, 100);
  ASSERT_NE(covered, 0u);
  // Mapped later, so stacked above: it hides most of the first window.
  const std::uint32_t cover = startPatternWindow(desktop().server, "cover", 500, 400, 250, 200);
  ASSERT_NE(cover, 0u);
  const Result<SharedImage> image = captureOnce(desktop(), covered, {100, 100, 500, 400});
  ASSERT_TRUE(image) << image.failure().message;
  EXPECT_EQ(mismatches(*image.value(), patternPixel), "");
}

TEST_P(CaptureTest, FirstStreamFrameHasTheWindowsPixels) {
  const std::uint32_t window = startPatternWindow(desktop().server, "stream", 300, 200, 10, 10);
  ASSERT_NE(window, 0u);
  StreamProbe probe;
  probe.start(desktop(), window, 8192, 1.0, false);
  ASSERT_TRUE(probe.frames.waitFor(1));
  const SharedImage frame = probe.frames.values().front();
  ASSERT_EQ(frame->width, 300);
  ASSERT_EQ(frame->height, 200);
  EXPECT_EQ(mismatches(*frame, patternPixel), "");
  EXPECT_TRUE(independentCapture(desktop(), window) == rgbOf(*frame));
}

TEST_P(CaptureTest, ScaledFramesAverageTheWindowsPixels) {
  // In full view the window is read from the screen; partly covered, from its own pixmap, which
  // under a window manager holds the frame's decorations around it.
  for (const bool covered : {false, true}) {
    SCOPED_TRACE(covered ? "covered" : "in full view");
    const std::uint32_t window = startPatternWindow(
        desktop().server, covered ? "scaled-covered" : "scaled", 1280, 720, 0, 0);
    ASSERT_NE(window, 0u);
    if (covered) {
      ASSERT_NE(0u, startPatternWindow(desktop().server, "scaled-cover", 500, 400, 300, 200));
    }
    StreamProbe probe;
    probe.start(desktop(), window, 640, 2.0, true);
    ASSERT_TRUE(probe.frames.waitFor(1));
    const SharedImage frame = probe.frames.values().front();
    ASSERT_EQ(frame->width, 640);
    ASSERT_EQ(frame->height, 360);
    // Each frame pixel is the mean of a 2 × 2 block, which never spans one of the pattern's
    // wrap-arounds: red and green rise by one per pixel inside it, so the mean is within rounding
    // of the block's top-left corner.
    int far = 0;
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        const std::uint8_t* p = frame->row(y) + static_cast<std::size_t>(x) * 4;
        const std::uint32_t corner = patternPixel(2 * x, 2 * y);
        const int red = static_cast<int>(corner >> 16 & 0xff);
        const int green = static_cast<int>(corner >> 8 & 0xff);
        const int blue = static_cast<int>(corner & 0xff);
        if (std::abs(p[2] - red) > 1 || std::abs(p[1] - green) > 1 || std::abs(p[0] - blue) > 1 ||
            p[3] != 255) {
          ++far;
        }
      }
    }
    EXPECT_EQ(far, 0);
  }
}

TEST_P(CaptureTest, UnchangedWindowGivesNoNewFramesAndAChangingOneKeepsThemComing) {
  const std::uint32_t still = startPatternWindow(desktop().server, "still", 200, 150, 0, 0);
  const std::uint32_t moving =
      startPatternWindow(desktop().server, "moving", 200, 150, 300, 0, {"--animate", "20"});
  ASSERT_NE(still, 0u);
  ASSERT_NE(moving, 0u);
  StreamProbe stillProbe;
  StreamProbe movingProbe;
  stillProbe.start(desktop(), still, 960, 2.0, true);
  movingProbe.start(desktop(), moving, 960, 2.0, true);
  ASSERT_TRUE(stillProbe.frames.waitFor(1));
  ASSERT_TRUE(movingProbe.frames.waitFor(1));
  // Let the repaints that the redirection asked for settle.
  std::this_thread::sleep_for(300ms);
  const int stillFrames = stillProbe.frameCount;
  const int movingFrames = movingProbe.frameCount;
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(stillProbe.frameCount, stillFrames);
  // 50 changes a second, paced at 15 frames a second.
  EXPECT_GE(movingProbe.frameCount - movingFrames, 10);
  EXPECT_LE(movingProbe.frameCount - movingFrames, 17);
  EXPECT_EQ(stillProbe.failures.size() + movingProbe.failures.size(), 0u);
}

TEST_P(CaptureTest, ClosingTheWindowEndsTheStreamWithOneFailure) {
  ChildProcess& client = desktop().server.startClient(
      {patternWindowPath(), "--title", "closing", "--size", "200x100", "--animate", "30"});
  const std::optional<std::string> line = client.readLine(10s);
  ASSERT_TRUE(line);
  const auto window = static_cast<std::uint32_t>(std::stoul(*line, nullptr, 16));
  StreamProbe probe;
  probe.start(desktop(), window, 960, 2.0, true);
  ASSERT_TRUE(probe.frames.waitFor(1));
  client.signal(SIGKILL);
  ASSERT_TRUE(probe.failures.waitFor(1, 5s));
  const int framesAtFailure = probe.frameCount;
  std::this_thread::sleep_for(1200ms);
  const std::vector<GlimpseFailure> closed{
      {"target_unavailable", "The selected window was closed. Waiting for the next target."}};
  EXPECT_EQ(probe.failures.values(), closed);
  EXPECT_EQ(probe.frameCount, framesAtFailure);
}

TEST_P(CaptureTest, VanishedWindowFailsTheOneShotCleanly) {
  ChildProcess& client =
      desktop().server.startClient({patternWindowPath(), "--title", "vanishing"});
  const std::optional<std::string> line = client.readLine(10s);
  ASSERT_TRUE(line);
  const auto window = static_cast<std::uint32_t>(std::stoul(*line, nullptr, 16));
  client.signal(SIGKILL);
  client.waitForExit();
  // The server forgets the window when its client's connection closes.
  for (int i = 0; i < 100 && desktop().connection->alive(); ++i) {
    const Result<SharedImage> image = captureOnce(desktop(), window, {0, 0, 400, 300});
    if (!image && image.failure().code == "target_unavailable") {
      EXPECT_EQ(image.failure().message, "The selected window is no longer available.");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << "the closed window stayed capturable";
}

}  // namespace
}  // namespace e2e
