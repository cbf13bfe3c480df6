// Shield panels on a private Xvfb through the real controller and X11 panels: from `engage` on
// the main queue until the X server has mapped and drawn the panel (a round trip on the helper's
// own connection after the engage, since the server handles one client's requests in order),
// for one 1920 × 1080 shield and for 8 at once; and the helper's resident memory over 1,000
// engage/release cycles.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench_desktop.h"
#include "core/emitter.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_panels.h"
#include "platform/x11/x11_workspace.h"
#include "shield/activation_shield_controller.h"

namespace glimpse {
namespace {

using Seconds = std::chrono::duration<double>;

// Xvfb, the helper's X11 areas on it, and a started shield controller on a running main loop.
class ShieldDesktop {
 public:
  static ShieldDesktop& shared() {
    static ShieldDesktop desktop;
    return desktop;
  }
  bool ready() const { return controller_ != nullptr; }

  // Engages `count` shields over `frame`, waits until the server has drawn them and returns the
  // time that took.
  Seconds engage(int count, const CaptureRect& frame) {
    const auto start = std::chrono::steady_clock::now();
    loop_.queue()->sync([&] {
      for (int i = 0; i < count; ++i)
        controller_->engage("s" + std::to_string(i), frame, std::nullopt);
    });
    desktop_->roundTrip();
    return std::chrono::steady_clock::now() - start;
  }

  void releaseAll() {
    loop_.queue()->sync([&] { controller_->releaseAll(ShieldReason::explicitRelease); });
    desktop_->roundTrip();
  }

 private:
  ShieldDesktop() {
    desktop_ = bench::PrivateDesktop::start(false, "1920x1080x24");
    if (!desktop_)
      return;
    const std::shared_ptr<X11Connection>& connection = desktop_->connection();
    const std::shared_ptr<X11Settings> settings = X11Settings::make(connection);
    panels_ = std::make_shared<X11Panels>(connection, settings);
    workspace_ = makeX11Workspace(connection, settings);
    events_ = std::make_shared<X11Events>(connection, settings);
    const int discarded = bench::discardedOutput();
    emitter_ = std::make_unique<NDJSONEmitter>(discarded, discarded);
    controller_ = std::make_shared<ActivationShieldController>(
        *emitter_, ActivationShieldController::Options{
                       .seam = {.panels = *panels_, .workspace = *workspace_, .events = *events_},
                       .mainQueue = loop_.queue()});
    loopThread_ = std::thread([this] { loop_.run(); });
    loopThread_.detach();
    loop_.queue()->sync([this] { controller_->start(); });
  }

  std::unique_ptr<bench::PrivateDesktop> desktop_;
  std::shared_ptr<X11Panels> panels_;
  std::shared_ptr<WorkspacePlatform> workspace_;
  std::shared_ptr<X11Events> events_;
  std::unique_ptr<NDJSONEmitter> emitter_;
  MainLoop loop_;
  std::shared_ptr<ActivationShieldController> controller_;
  std::thread loopThread_;
};

void engageBenchmark(benchmark::State& state, int count) {
  ShieldDesktop& desktop = ShieldDesktop::shared();
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or the helper's platform is unavailable");
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(desktop.engage(count, {0, 0, 1920, 1080}).count());
    desktop.releaseAll();
  }
}

void BM_EngageOneFullScreenShield(benchmark::State& state) {
  engageBenchmark(state, 1);
}
void BM_EngageEightFullScreenShields(benchmark::State& state) {
  engageBenchmark(state, 8);
}
BENCHMARK(BM_EngageOneFullScreenShield)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(21)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EngageEightFullScreenShields)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

// Resident set size of this process, in KiB.
double residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Memory over 1,000 engage/release cycles after 1,000 warm-up ones. A released shield's expiry
// timer stays queued, cancelled, until its 30 seconds are over, so each count is taken once those
// have run out: the growth should stay near zero.
void BM_EngageReleaseCyclesMemory(benchmark::State& state) {
  ShieldDesktop& desktop = ShieldDesktop::shared();
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or the helper's platform is unavailable");
    return;
  }
  for (auto _ : state) {
    auto cycles = [&] {
      for (int i = 0; i < 1000; ++i) {
        desktop.engage(1, {100, 100, 800, 600});
        desktop.releaseAll();
      }
      std::this_thread::sleep_for(ActivationShieldController::kShieldLifetime +
                                  std::chrono::seconds(1));
    };
    cycles();
    const double before = residentKiB();
    cycles();
    const double after = residentKiB();
    state.counters["rss_after_warmup_KiB"] = before;
    state.counters["rss_growth_over_1000_cycles_KiB"] = after - before;
  }
}
BENCHMARK(BM_EngageReleaseCyclesMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
