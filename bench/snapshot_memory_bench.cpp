// The helper's memory over a run of snapshots: the real helper binary in watch mode on a private
// Xvfb takes 100 snapshots of a 1920 × 1080 window, one after the other; reported are its peak
// resident memory (VmHWM) over the run and what it keeps afterwards (VmRSS). Target: a peak of at
// most 30 MB. A second case takes 5 snapshots of a 16384 × 1024 window, whose output is capped
// at 8192 × 512: its peak follows the output, not the window.

#include <benchmark/benchmark.h>

#include <string>

#include "harness.h"
#include "harness_pattern.h"

namespace {

void snapshotMemory(benchmark::State& state, int width, int height, int snapshots) {
  setenv("GLIMPSE_HELPER", GLIMPSE_HELPER_BINARY, 1);
  e2e::XServer server(false, "2000x1200x24");
  const std::uint32_t window = e2e::startPatternWindow(server, "Snapshot", width, height);
  e2e::TemporaryDirectory output;
  for (auto _ : state) {
    e2e::ChildProcess helper({GLIMPSE_HELPER_BINARY, "--watch", "--output-dir", output.path(),
                              "--external-trigger", "--excluded-bundle-id", "app.mirelt.host"},
                             e2e::ChildProcess::Options{.environment = server.environment()});
    if (!helper.readEvent()) {
      state.SkipWithError("the helper did not start");
      return;
    }
    for (int index = 0; index < snapshots; ++index) {
      helper.write("capture-window s" + std::to_string(index) + " " + std::to_string(window) +
                   "\n");
      if (!helper.readEventOfType("captured", std::chrono::seconds(30))) {
        state.SkipWithError("a snapshot failed");
        return;
      }
    }
    state.counters["peak_rss_MB"] = e2e::processMemoryKiB(helper.pid(), "VmHWM") / 1024.0;
    state.counters["rss_after_MB"] = e2e::processMemoryKiB(helper.pid(), "VmRSS") / 1024.0;
  }
}

void BM_HundredFullHDSnapshots(benchmark::State& state) {
  snapshotMemory(state, 1920, 1080, 100);
}
void BM_HugeWindowSnapshots(benchmark::State& state) {
  snapshotMemory(state, 16384, 1024, 5);
}

BENCHMARK(BM_HundredFullHDSnapshots)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HugeWindowSnapshots)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
