// Watch mode's snapshot path on a private Xvfb, through the real coordinator and X11 platform:
// `capture-window` for a 1920 × 1080 window, the PNG file in place (window selection, capture,
// PNG encoding under the size limit, the private atomic write), then the flash and the
// `captured` event. Each snapshot waits for its `captured` event before the next is asked for,
// and is paired with the peer `import -window` writing a PNG of the same window.
// Counters: captured_after_file_ms (from the file in place to the `captured` line, median),
// flash_cpu_ms (the helper's CPU time in that interval, median), snapshot_cpu_ms (from the
// request to the file, median) and helper/import (the ratio of the pairs' medians, request to
// `captured` against the peer's whole run).

#include <benchmark/benchmark.h>
#include <cairo-xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.h"
#include "core/emitter.h"
#include "snapshot/capture_coordinator.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Xvfb with one window of text-like content, the helper's platform on it and a coordinator.
class WatchDesktop {
 public:
  static WatchDesktop& shared() {
    static WatchDesktop desktop;
    return desktop;
  }
  bool ready() const { return coordinator_ != nullptr; }

  struct Timing {
    double toFile = 0;      // request to file in place, seconds
    double toCaptured = 0;  // request to the `captured` line
    double fileCPU = 0;     // helper CPU seconds up to the file
    double flashCPU = 0;    // helper CPU seconds from the file to `captured`
  };

  // Asks for a snapshot and waits for its file, then for its `captured` event; nothing when
  // either does not come within ten seconds.
  std::optional<Timing> snapshot(int attempt) {
    const std::string id = "bench" + std::to_string(attempt);
    const auto start = Clock::now();
    const double cpuStart = bench::processCPUSeconds();
    coordinator_->handleCaptureWindow(window_, id);
    if (!waitForFile("glimpse-" + id + ".png"))
      return std::nullopt;
    const auto fileTime = Clock::now();
    const double cpuFile = bench::processCPUSeconds();
    if (!waitForLine("\"captured\"", id))
      return std::nullopt;
    return Timing{std::chrono::duration<double>(fileTime - start).count(),
                  std::chrono::duration<double>(Clock::now() - start).count(), cpuFile - cpuStart,
                  bench::processCPUSeconds() - cpuFile};
  }

  // The peer's whole run: `import -window` writing a PNG of the same window.
  double snapshotWithImport(int attempt) {
    const std::string path = (output_ / ("import" + std::to_string(attempt) + ".png")).string();
    const auto start = Clock::now();
    const pid_t pid = bench::spawn({"import", "-window", std::to_string(window_), path}, false);
    if (pid > 0)
      ::waitpid(pid, nullptr, 0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(path);
    return elapsed;
  }

  ~WatchDesktop() { std::filesystem::remove_all(output_); }

 private:
  WatchDesktop() : output_(std::filesystem::temp_directory_path() / "glimpse-watch-bench") {
    desktop_ = bench::PrivateDesktop::start(false, "2048x1200x24");
    if (!desktop_)
      return;
    paintWindow();
    std::filesystem::remove_all(output_);
    std::filesystem::create_directories(output_);
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(inotify_, output_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    platform_ = std::make_unique<bench::HelperPlatform>();
    int events[2];
    if (::pipe2(events, O_CLOEXEC) != 0)
      return;
    events_ = events[0];
    emitter_ = std::make_unique<NDJSONEmitter>(events[1], bench::discardedOutput());
    const Platform& areas = platform_->areas;
    coordinator_ = GlimpseCaptureCoordinator::make(*emitter_, platform_->dispatcher,
                                                   {.seam = {.permissions = *areas.permissions,
                                                             .capture = *areas.capture,
                                                             .windows = *areas.windows,
                                                             .workspace = *areas.workspace,
                                                             .panels = *areas.panels},
                                                    .outputDirectory = output_,
                                                    .excludedBundleIdentifier = "app.mirelt.host"});
    loopThread_ = std::thread([this] { platform_->loop.run(); });
    loopThread_.detach();
  }

  bool waitForFile(const std::string& name) {
    char buffer[4096];
    for (;;) {
      pollfd descriptor{inotify_, POLLIN, 0};
      if (::poll(&descriptor, 1, 10000) <= 0)
        return false;
      const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && name == event->name)
          return true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Reads event lines until one holds both `type` and `id`.
  bool waitForLine(const std::string& type, const std::string& id) {
    for (;;) {
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.find(type) != std::string::npos && line.find('"' + id + '"') != std::string::npos)
          return true;
      }
      pollfd descriptor{events_, POLLIN, 0};
      if (::poll(&descriptor, 1, 10000) <= 0)
        return false;
      char buffer[4096];
      const ssize_t length = ::read(events_, buffer, sizeof buffer);
      if (length <= 0)
        return false;
      pending_.append(buffer, static_cast<std::size_t>(length));
    }
  }

  // Lines of small text on a light background with a few coloured bars: like a document window.
  void paintWindow() {
    xcb_connection_t* c = desktop_->connection()->get();
    xcb_screen_t* screen = desktop_->connection()->screen();
    window_ = desktop_->createWindow(0, 0, kWidth, kHeight, screen->white_pixel);
    xcb_map_window(c, window_);
    xcb_flush(c);
    std::this_thread::sleep_for(200ms);
    xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual;
         xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen->root_visual)
          visual = v.data;
      }
    }
    cairo_surface_t* surface = cairo_xcb_surface_create(c, window_, visual, kWidth, kHeight);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0.97, 0.97, 0.95);
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, 0.2, 0.4, 0.7);
    cairo_rectangle(cairo, 0, 0, kWidth, 48);
    cairo_fill(cairo);
    cairo_select_font_face(cairo, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, 13);
    for (int line = 0; line < 60; ++line) {
      cairo_set_source_rgb(cairo, 0.1 * (line % 3), 0.1, 0.15);
      cairo_move_to(cairo, 24, 80 + line * 16.5);
      const std::string text = std::to_string(line) +
                               "  const auto snapshot = coordinator->handleCaptureWindow(window, "
                               "requestId); // line of an editor, number " +
                               std::to_string(line * 7919 % 1000);
      cairo_show_text(cairo, text.c_str());
    }
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    xcb_flush(c);
  }

  std::filesystem::path output_;
  std::unique_ptr<bench::PrivateDesktop> desktop_;
  xcb_window_t window_ = XCB_NONE;
  int inotify_ = -1;
  int events_ = -1;
  std::string pending_;
  std::unique_ptr<bench::HelperPlatform> platform_;
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::shared_ptr<GlimpseCaptureCoordinator> coordinator_;
  std::thread loopThread_;
};

void BM_CaptureWindowToFileWritten(benchmark::State& state) {
  WatchDesktop& desktop = WatchDesktop::shared();
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or the helper's platform is unavailable");
    return;
  }
  static int attempt = 0;
  std::vector<double> afterFile, flashCPU, fileCPU, helper, peer;
  for (auto _ : state) {
    const std::optional<WatchDesktop::Timing> timing = desktop.snapshot(attempt);
    if (!timing) {
      state.SkipWithError("no file or no `captured` event within 10 s");
      return;
    }
    state.SetIterationTime(timing->toFile);
    afterFile.push_back(timing->toCaptured - timing->toFile);
    flashCPU.push_back(timing->flashCPU);
    fileCPU.push_back(timing->fileCPU);
    helper.push_back(timing->toCaptured);
    peer.push_back(desktop.snapshotWithImport(attempt++));
  }
  state.counters["captured_after_file_ms"] = bench::median(afterFile) * 1e3;
  state.counters["flash_cpu_ms"] = bench::median(flashCPU) * 1e3;
  state.counters["snapshot_cpu_ms"] = bench::median(fileCPU) * 1e3;
  state.counters["helper/import"] = bench::median(helper) / bench::median(peer);
}
BENCHMARK(BM_CaptureWindowToFileWritten)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
