// Watch mode's snapshot path on a private Xvfb: from `capture-window` for a 1920 × 1080 window to
// the PNG file in place (window selection, capture, PNG encoding under the size limit, the private
// atomic write), through the real coordinator and X11 platform. The 0.2 s flash that follows the
// write is by design and not counted.

#include <benchmark/benchmark.h>
#include <cairo-xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/emitter.h"
#include "dispatch/main_loop.h"
#include "harness.h"
#include "platform/platform.h"
#include "platform/x11/x11_connection.h"
#include "snapshot/capture_coordinator.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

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

  // Asks for a snapshot and returns the time until its file exists.
  std::chrono::duration<double> snapshot(int attempt) {
    const std::string id = "bench" + std::to_string(attempt);
    const auto start = std::chrono::steady_clock::now();
    coordinator_->handleCaptureWindow(window_, id);
    const std::string name = "glimpse-" + id + ".png";
    char buffer[4096];
    for (bool written = false; !written;) {
      pollfd descriptor{inotify_, POLLIN, 0};
      if (::poll(&descriptor, 1, 10000) <= 0)
        break;
      ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && name == event->name)
          written = true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return std::chrono::steady_clock::now() - start;
  }

  ~WatchDesktop() { std::filesystem::remove_all(output_); }

 private:
  WatchDesktop() : output_(std::filesystem::temp_directory_path() / "glimpse-watch-bench") {
    try {
      server_ = std::make_unique<e2e::XServer>(false, "2048x1200x24");
    } catch (const std::exception&) {
      return;
    }
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    connection_ = X11Connection::open();
    if (!connection_)
      return;
    paintWindow();
    std::filesystem::remove_all(output_);
    std::filesystem::create_directories(output_);
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(inotify_, output_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    dispatcher_ = std::make_unique<SystemDispatcher>(loop_);
    platform_ = makeLinuxPlatform(*dispatcher_);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    emitter_ = std::make_unique<NDJSONEmitter>(devNull, devNull);
    coordinator_ = GlimpseCaptureCoordinator::make(*emitter_, *dispatcher_,
                                                   {.seam = {.permissions = *platform_.permissions,
                                                             .capture = *platform_.capture,
                                                             .windows = *platform_.windows,
                                                             .workspace = *platform_.workspace,
                                                             .panels = *platform_.panels},
                                                    .outputDirectory = output_,
                                                    .excludedBundleIdentifier = "app.mirelt.host"});
    loopThread_ = std::thread([this] { loop_.run(); });
    loopThread_.detach();
  }

  // Lines of small text on a light background with a few coloured bars: like a document window.
  void paintWindow() {
    xcb_connection_t* c = connection_->get();
    xcb_screen_t* screen = connection_->screen();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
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
  std::unique_ptr<e2e::XServer> server_;
  std::shared_ptr<X11Connection> connection_;
  xcb_window_t window_ = XCB_NONE;
  int inotify_ = -1;
  MainLoop loop_;
  std::unique_ptr<SystemDispatcher> dispatcher_;
  Platform platform_;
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
  for (auto _ : state) {
    state.SetIterationTime(desktop.snapshot(attempt++).count());
    // The flash and the `captured` event follow; the next request waits for them.
    std::this_thread::sleep_for(300ms);
  }
}
BENCHMARK(BM_CaptureWindowToFileWritten)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
