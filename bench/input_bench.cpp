// The Escape monitor's cost per physical pointer event on a private Xvfb with 30 windows on
// screen: the armed monitor's handling of one click (the window list read from the X
// server, the top-most layer-0 window under the pointer, the event written), with the pointer in
// the bottom-most window so that the whole list is searched. Also the one pointer query that the
// X11 adapter makes when a click arrives. Reported as median and 99th percentile in µs; the
// target for the handling is a median of at most 200 µs. The first click after a window changed
// reads the window list from the server again, and is measured on its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.h"
#include "core/emitter.h"
#include "input/escape_kill_switch_monitor.h"
#include "platform/events.h"
#include "platform/platform.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

constexpr int kWindowCount = 30;

// Xvfb with 30 overlapping windows, the helper's platform on it and an armed monitor.
class InputDesktop {
 public:
  static InputDesktop& shared() {
    static InputDesktop desktop;
    return desktop;
  }
  bool ready() const { return monitor_ != nullptr; }
  EscapeKillSwitchMonitor& monitor() { return *monitor_; }
  EventsPlatform& events() { return *platform_->areas.events; }
  // A physical click inside the first window made, where none of the 29 others reaches.
  InputEvent bottomWindowClick() const {
    return {.type = event_type::leftMouseDown, .location = {20, 100}};
  }
  // Changes the title of the front window.
  void retitleTopWindow() {
    const std::string title = "glimpse-input-bench-front-" + std::to_string(++retitles_);
    xcb_connection_t* c = desktop_->connection()->get();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, windows_.back(), XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
    xcb_flush(c);
  }

 private:
  InputDesktop() {
    desktop_ = bench::PrivateDesktop::start(false, "1600x1000x24");
    if (!desktop_)
      return;
    makeWindows();
    platform_ = std::make_unique<bench::HelperPlatform>();
    const Platform& areas = platform_->areas;
    const int discarded = bench::discardedOutput();
    emitter_ = std::make_unique<NDJSONEmitter>(discarded, discarded);
    monitor_ =
        EscapeKillSwitchMonitor::make(*emitter_, {.seam = {.permissions = *areas.permissions,
                                                           .events = *areas.events,
                                                           .windows = *areas.windows,
                                                           .workspace = *areas.workspace},
                                                  .mainQueue = platform_->dispatcher.mainQueue(),
                                                  .onEscape = [] {}});
    monitor_->setArmed(true);
    if (!monitor_->hasEventTap())
      monitor_.reset();
  }

  // Windows stacked in creation order, each one 40 points further right and down.
  void makeWindows() {
    xcb_connection_t* c = desktop_->connection()->get();
    for (int i = 0; i < kWindowCount; ++i) {
      const xcb_window_t window = desktop_->createWindow(
          40 * i, 30 * i, 400, 300, desktop_->connection()->screen()->white_pixel);
      const std::string title = "glimpse-input-bench-" + std::to_string(i);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      xcb_map_window(c, window);
      windows_.push_back(window);
    }
    xcb_flush(c);
    desktop_->waitForWindow("glimpse-input-bench-" + std::to_string(kWindowCount - 1));
  }

  std::unique_ptr<bench::PrivateDesktop> desktop_;
  std::vector<xcb_window_t> windows_;
  int retitles_ = 0;
  std::unique_ptr<bench::HelperPlatform> platform_;
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::shared_ptr<EscapeKillSwitchMonitor> monitor_;
};

// Runs `step` once per iteration, after the untimed `prepare`, and reports its median and 99th
// percentile in µs.
template <typename Step, typename Prepare>
void measure(benchmark::State& state, Step step, Prepare prepare) {
  std::vector<double> micros;
  for (auto _ : state) {
    prepare();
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

template <typename Step>
void measure(benchmark::State& state, Step step) {
  measure(state, step, [] {});
}

// The shared desktop, or null (and the benchmark skipped) when it could not be set up.
InputDesktop* desktopFor(benchmark::State& state) {
  InputDesktop& desktop = InputDesktop::shared();
  if (desktop.ready())
    return &desktop;
  state.SkipWithError("Xvfb or the helper's platform is unavailable");
  return nullptr;
}

void BM_PhysicalClickWithThirtyWindows(benchmark::State& state) {
  if (InputDesktop* desktop = desktopFor(state)) {
    measure(state, [&] { desktop->monitor().handleEvent(desktop->bottomWindowClick()); });
  }
}
BENCHMARK(BM_PhysicalClickWithThirtyWindows)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The first click after a window changed: the window list is read from the server again.
void BM_PhysicalClickAfterAWindowChanged(benchmark::State& state) {
  if (InputDesktop* desktop = desktopFor(state)) {
    measure(
        state, [&] { desktop->monitor().handleEvent(desktop->bottomWindowClick()); },
        [&] {
          desktop->retitleTopWindow();
          // Time for the server's report of the change to reach the helper.
          std::this_thread::sleep_for(5ms);
        });
  }
}
BENCHMARK(BM_PhysicalClickAfterAWindowChanged)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_PointerLocationOfAClick(benchmark::State& state) {
  if (InputDesktop* desktop = desktopFor(state)) {
    measure(state, [&] { benchmark::DoNotOptimize(desktop->events().pointerLocation()); });
  }
}
BENCHMARK(BM_PointerLocationOfAClick)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
