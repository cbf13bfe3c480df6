// Window capture on a private Xvfb: a 1920 × 1080 window read and scaled to the frame tap's
// 960 × 540, a full-size one-shot capture, and the CPU that a 15-frames-a-second stream of a
// changing window costs the process.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/main_loop.h"
#include "harness.h"
#include "image/scale.h"
#include "platform/platform.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_capture_reader.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_windows.h"
#include "streaming/window_frame_stream.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A private Xvfb and one 1920 × 1080 window painted with a gradient, made once.
class Desktop {
 public:
  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  bool ready() const { return connection_ != nullptr; }
  const std::shared_ptr<X11Connection>& connection() const { return connection_; }
  xcb_window_t window() const { return window_; }

  // Draws a small square somewhere new, so that the window has changed.
  void change() {
    xcb_connection_t* c = connection_->get();
    const std::uint32_t colour[] = {static_cast<std::uint32_t>(0x10101 * (frame_ % 255))};
    xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, colour);
    const xcb_rectangle_t square{static_cast<std::int16_t>((frame_ * 16) % (kWidth - 64)),
                                 static_cast<std::int16_t>((frame_ * 9) % (kHeight - 64)), 64, 64};
    xcb_poly_fill_rectangle(c, window_, gc_, 1, &square);
    xcb_flush(c);
    ++frame_;
  }

  ~Desktop() { connection_.reset(); }

 private:
  Desktop() {
    try {
      server_ = std::make_unique<e2e::XServer>(false, "2560x1440x24");
    } catch (const std::exception&) {
      return;
    }
    connection_ = X11Connection::open(server_->display().c_str());
    if (connection_)
      paintWindow();
  }

  void paintWindow() {
    xcb_connection_t* c = connection_->get();
    xcb_screen_t* screen = connection_->screen();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    // The window monitor wants to know the window's owner.
    const auto pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, window_);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);
    // A gradient, a few rows per request.
    constexpr int kRows = 64;
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(kWidth) * kRows);
    for (int top = 0; top < kHeight; top += kRows) {
      for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          rows[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint32_t>(
              (x * 255 / kWidth) << 16 | ((top + y) * 255 / kHeight) << 8 | ((x + top + y) & 0xff));
        }
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, kWidth, kRows, 0,
                    static_cast<std::int16_t>(top), 0, screen->root_depth,
                    static_cast<std::uint32_t>(rows.size() * 4),
                    reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  std::unique_ptr<e2e::XServer> server_;
  std::shared_ptr<X11Connection> connection_;
  xcb_window_t window_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
  int frame_ = 0;
};

void reportMedian(benchmark::State& state, std::vector<double>& milliseconds) {
  if (milliseconds.empty())
    return;
  std::nth_element(milliseconds.begin(), milliseconds.begin() + milliseconds.size() / 2,
                   milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
}

// One frame of the frame tap's stream: read the changed window, scale it to 960 × 540.
void BM_CaptureAndScaleToFrameTapSize(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  if (!desktop.ready())
    return state.SkipWithError("Xvfb could not be started");
  X11WindowReader reader(std::make_shared<X11CaptureServer>(desktop.connection()),
                         desktop.window());
  Image source;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    desktop.change();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (reader.read(source) != X11WindowReader::Outcome::image) {
      return state.SkipWithError("the window could not be read");
    }
    Image frame = fitImage(source, 960, 540);
    benchmark::DoNotOptimize(frame.pixels.data());
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  reportMedian(state, milliseconds);
}
BENCHMARK(BM_CaptureAndScaleToFrameTapSize)->Unit(benchmark::kMillisecond);

// A one-shot screenshot at full size through the capture platform: worker queue, redirection,
// read and release included.
void BM_FullSizeOneShotCapture(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  if (!desktop.ready())
    return state.SkipWithError("Xvfb could not be started");
  MainLoop loop;
  SystemDispatcher dispatcher(loop);
  auto capture = makeX11Capture(desktop.connection(), dispatcher);
  auto replies = SerialQueue::make("capture-bench");
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::promise<Result<SharedImage>> done;
    capture->captureScreenshot({desktop.window(), {0, 0, kWidth, kHeight}}, kWidth, kHeight,
                               replies,
                               [&done](Result<SharedImage> image) { done.set_value(image); });
    const Result<SharedImage> image = done.get_future().get();
    if (!image || !image.value())
      return state.SkipWithError("no screenshot");
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  reportMedian(state, milliseconds);
}
BENCHMARK(BM_FullSizeOneShotCapture)->Unit(benchmark::kMillisecond);

double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The frame tap's stream (960 pixels, 2 per point, 15 fps, monitored) of a window that changes
// 30 times a second, for two seconds: the CPU share of the whole process and the frames made.
void BM_StreamCPUAt15FramesPerSecond(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  if (!desktop.ready())
    return state.SkipWithError("Xvfb could not be started");
  MainLoop loop;
  SystemDispatcher dispatcher(loop);
  std::thread mainThread([&loop] { loop.run(); });
  Platform platform;
  platform.capture = makeX11Capture(desktop.connection(), dispatcher);
  platform.permissions = makeX11Permissions(desktop.connection());
  platform.windows = makeX11Windows(desktop.connection());
  for (auto _ : state) {
    std::atomic<int> frames{0};
    std::atomic<bool> failed{false};
    auto stream = WindowFrameStream::make(
        dispatcher, {.seam = {.permissions = *platform.permissions,
                              .capture = *platform.capture,
                              .windows = *platform.windows},
                     .windowID = desktop.window(),
                     .maximumDimension = 960,
                     .scaleFactor = 2.0,
                     .framesPerSecond = 15,
                     .monitorsWindow = true,
                     .onFrame = [&frames](const SharedImage&) { ++frames; },
                     .onFailure = [&failed](const GlimpseFailure&) { failed = true; }});
    stream->start();
    const double cpuBefore = processCPUSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      desktop.change();
      std::this_thread::sleep_for(33ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_percent"] = 100 * (processCPUSeconds() - cpuBefore) / seconds;
    state.counters["frames_per_second"] = frames / seconds;
    if (failed)
      state.SkipWithError("the stream failed");
    std::promise<void> stopped;
    stream->stop([&stopped](const Result<void>&) { stopped.set_value(); });
    stopped.get_future().wait();
  }
  loop.stop();
  mainThread.join();
}
BENCHMARK(BM_StreamCPUAt15FramesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
