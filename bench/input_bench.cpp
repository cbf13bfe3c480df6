// The Escape monitor's cost per physical pointer event on a private Xvfb with openbox and 30
// windows on screen: the armed monitor's handling of one click (the window list read from the X
// server, the top-most layer-0 window under the pointer, the event written), with the pointer in
// the bottom-most window so that the whole list is searched. Also the one pointer query that the
// X11 adapter makes when a click arrives. Reported as median and 99th percentile in µs; the
// target for the handling is a median of at most 200 µs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/emitter.h"
#include "dispatch/main_loop.h"
#include "harness.h"
#include "input/escape_kill_switch_monitor.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

constexpr int kWindowCount = 30;

// Xvfb with openbox and 30 overlapping windows, the helper's platform on it and an armed monitor.
class InputDesktop {
 public:
  static InputDesktop& shared() {
    static InputDesktop desktop;
    return desktop;
  }
  bool ready() const { return monitor_ != nullptr; }
  EscapeKillSwitchMonitor& monitor() { return *monitor_; }
  EventsPlatform& events() { return *platform_.events; }
  // A point inside the first window made, where none of the 29 others reaches.
  EventLocation bottomWindowPoint() const { return {20, 100}; }

 private:
  InputDesktop() {
    try {
      server_ = std::make_unique<e2e::XServer>(true);
    } catch (const std::exception&) {
      return;
    }
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    connection_ = X11Connection::open();
    if (!connection_)
      return;
    makeWindows();
    dispatcher_ = std::make_unique<SystemDispatcher>(loop_);
    platform_ = makeLinuxPlatform(*dispatcher_);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    emitter_ = std::make_unique<NDJSONEmitter>(devNull, devNull);
    monitor_ =
        EscapeKillSwitchMonitor::make(*emitter_, {.seam = {.permissions = *platform_.permissions,
                                                           .events = *platform_.events,
                                                           .windows = *platform_.windows,
                                                           .workspace = *platform_.workspace},
                                                  .mainQueue = dispatcher_->mainQueue(),
                                                  .onEscape = [] {}});
    monitor_->setArmed(true);
    if (!monitor_->hasEventTap())
      monitor_.reset();
  }

  // Windows stacked in creation order, each one 40 points further right and down.
  void makeWindows() {
    xcb_connection_t* c = connection_->get();
    xcb_screen_t* screen = connection_->screen();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int i = 0; i < kWindowCount; ++i) {
      const xcb_window_t window = xcb_generate_id(c);
      const std::uint32_t values[] = {screen->white_pixel};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                        static_cast<std::int16_t>(40 * i), static_cast<std::int16_t>(30 * i), 400,
                        300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                        XCB_CW_BACK_PIXEL, values);
      // WM_NORMAL_HINTS with a position and size the user chose, so that openbox keeps them.
      std::uint32_t hints[18] = {1 | 2, 0, 0, 400, 300};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                          XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection_->atom("_NET_WM_PID"),
                          XCB_ATOM_CARDINAL, 32, 1, &pid);
      const std::string title = "glimpse-input-bench-" + std::to_string(i);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      xcb_map_window(c, window);
    }
    xcb_flush(c);
    server_->waitForWindow("glimpse-input-bench-" + std::to_string(kWindowCount - 1));
    // Let openbox place and stack them all.
    std::this_thread::sleep_for(500ms);
  }

  std::unique_ptr<e2e::XServer> server_;
  std::shared_ptr<X11Connection> connection_;
  MainLoop loop_;
  std::unique_ptr<SystemDispatcher> dispatcher_;
  Platform platform_;
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::shared_ptr<EscapeKillSwitchMonitor> monitor_;
};

// Runs `step` once per iteration and reports its median and 99th percentile in µs.
template <typename Step>
void measure(benchmark::State& state, Step step) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    step();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_PhysicalClickWithThirtyWindows(benchmark::State& state) {
  InputDesktop& desktop = InputDesktop::shared();
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or the helper's platform is unavailable");
    return;
  }
  const InputEvent click{.type = event_type::leftMouseDown,
                         .location = desktop.bottomWindowPoint()};
  measure(state, [&] { desktop.monitor().handleEvent(click); });
}
BENCHMARK(BM_PhysicalClickWithThirtyWindows)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_PointerLocationOfAClick(benchmark::State& state) {
  InputDesktop& desktop = InputDesktop::shared();
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or the helper's platform is unavailable");
    return;
  }
  measure(state, [&] { benchmark::DoNotOptimize(desktop.events().pointerLocation()); });
}
BENCHMARK(BM_PointerLocationOfAClick)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
