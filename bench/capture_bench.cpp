// Window capture on a private Xvfb: a 1920 × 1080 window read and scaled to the frame tap's
// 960 × 540, a full-size one-shot capture, and the CPU that a 15-frames-a-second stream of a
// changing window costs the process.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.h"
#include "image/scale.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_capture_reader.h"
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
  // Built on the first call and then shared by the benchmarks, so the server starts and the
  // gradient is painted once. A failed start is kept too, and later callers see ready() false.
  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  // Must be checked before the other methods are used, since connection() dereferences desktop_.
  bool ready() const { return desktop_ != nullptr; }
  const std::shared_ptr<X11Connection>& connection() const { return desktop_->connection(); }
  xcb_window_t window() const { return window_; }

  // Draws a small square somewhere new, so that the window has changed.
  void change() {
    xcb_connection_t* c = connection()->get();
    // Multiplying by 0x10101 copies one value into all three colour bytes, giving a grey that
    // steps from 0 to 254 and then starts again.
    const std::uint32_t colour[] = {static_cast<std::uint32_t>(0x10101 * (frame_ % 255))};
    xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, colour);
    // The remainders keep the whole square inside the window: x stays below 1856 and y below 1016.
    // Frame 100 draws at x = 1600, y = 900; frame 116 is back at x = 0, but at y = 28.
    const xcb_rectangle_t square{static_cast<std::int16_t>((frame_ * 16) % (kWidth - 64)),
                                 static_cast<std::int16_t>((frame_ * 9) % (kHeight - 64)), 64, 64};
    xcb_poly_fill_rectangle(c, window_, gc_, 1, &square);
    // Without the flush the drawing could sit in xcb's buffer and the window would not change yet.
    // This does not wait for the server to draw.
    xcb_flush(c);
    ++frame_;
  }

 private:
  Desktop() {
    // The screen is larger than the window, so the window fits on it entirely. With no window
    // manager, nothing moves or frames it.
    desktop_ = bench::PrivateDesktop::start(false, "2560x1440x24");
    if (desktop_)
      paintWindow();
  }

  void paintWindow() {
    xcb_connection_t* c = connection()->get();
    xcb_screen_t* screen = connection()->screen();
    window_ = desktop_->createWindow(0, 0, kWidth, kHeight, screen->black_pixel);
    // Mapped before painting, because X normally discards what is drawn into an unmapped window.
    xcb_map_window(c, window_);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);
    // A gradient, a few rows per request.
    constexpr int kRows = 64;
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(kWidth) * kRows);
    // Seventeen strips: the last starts at row 1024 and reaches past the window's bottom edge,
    // where the server clips it. The buffer can be refilled for each strip because xcb is finished
    // with the data when the call returns.
    for (int top = 0; top < kHeight; top += kRows) {
      for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // Bits 16 to 23 grow with the column, bits 8 to 15 with the row, and the low byte
          // follows the diagonal. At x = 960 in row 540 this gives 127, 127 and 1500 & 0xff = 220.
          rows[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint32_t>(
              (x * 255 / kWidth) << 16 | ((top + y) * 255 / kHeight) << 8 | ((x + top + y) & 0xff));
        }
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, kWidth, kRows, 0,
                    static_cast<std::int16_t>(top), 0, screen->root_depth,
                    static_cast<std::uint32_t>(rows.size() * 4),
                    reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
    // Waits for the painting to finish, so that its cost does not fall into the first measurement.
    desktop_->roundTrip();
  }

  std::unique_ptr<bench::PrivateDesktop> desktop_;
  xcb_window_t window_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
  int frame_ = 0;
};

void reportMedian(benchmark::State& state, const std::vector<double>& milliseconds) {
  // median() reads an element even from an empty vector, so a run without samples must not reach
  // it.
  if (!milliseconds.empty())
    state.counters["median_ms"] = bench::median(milliseconds);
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
    // A clock of its own, started after the change and after timing resumes, gives one sample per
    // frame for the median; the library itself reports a mean.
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
  auto capture =
      makeX11Capture(desktop.connection(), X11Settings::make(desktop.connection()), dispatcher);
  // Replies arrive on this queue. The main loop is never run in this benchmark, so a reply that
  // depended on it would leave the wait below blocked.
  auto replies = SerialQueue::make("capture-bench");
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::promise<Result<SharedImage>> done;
    capture->captureScreenshot({desktop.window(), {0, 0, kWidth, kHeight}}, kWidth, kHeight,
                               replies,
                               [&done](Result<SharedImage> image) { done.set_value(image); });
    // Blocks until the callback has run, so captures never overlap and each sample covers the full
    // path from request to reply.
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

// The frame tap's stream (960 pixels, 2 per point, 15 fps, monitored) of a window that changes
// 30 times a second, for two seconds: the CPU share of the whole process and the frames made.
void BM_StreamCPUAt15FramesPerSecond(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  if (!desktop.ready())
    return state.SkipWithError("Xvfb could not be started");
  MainLoop loop;
  SystemDispatcher dispatcher(loop);
  // The loop needs a thread of its own, because this one sleeps between changes and later blocks
  // until the stream has stopped.
  std::thread mainThread([&loop] { loop.run(); });
  Platform platform;
  const std::shared_ptr<X11Settings> settings = X11Settings::make(desktop.connection());
  platform.capture = makeX11Capture(desktop.connection(), settings, dispatcher);
  platform.permissions = makeX11Permissions(desktop.connection());
  platform.windows = makeX11Windows(desktop.connection(), settings);
  for (auto _ : state) {
    // Atomic because the callbacks may run on another thread while this one reads the values.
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
    const double cpuBefore = bench::processCPUSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    // Sixty steps of at least 33 ms make about two seconds, with roughly two changes for each
    // frame the stream is asked for.
    for (int i = 0; i < 60; ++i) {
      desktop.change();
      std::this_thread::sleep_for(33ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // CPU time of all threads over wall time, so 0.1 CPU seconds in 2 s gives 5, and several busy
    // threads could exceed 100. The drawing done by change() is included.
    state.counters["cpu_percent"] = 100 * (bench::processCPUSeconds() - cpuBefore) / seconds;
    state.counters["frames_per_second"] = frames / seconds;
    // Marks the run as failed but does not return, so the stream is still stopped and the thread
    // joined.
    if (failed)
      state.SkipWithError("the stream failed");
    std::promise<void> stopped;
    stream->stop([&stopped](const Result<void>&) { stopped.set_value(); });
    // The stream's callbacks refer to frames and failed, which go out of scope after this line, so
    // the stop has to be complete first.
    stopped.get_future().wait();
  }
  // run() has to end before join() can return, and destroying a thread that was not joined would
  // terminate the process.
  loop.stop();
  mainThread.join();
}
// One iteration already lasts two seconds by design, so the counters carry the result, not the
// reported time.
BENCHMARK(BM_StreamCPUAt15FramesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
