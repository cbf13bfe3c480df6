// The helper spine's hot paths: one physical-input event serialised and written (the Escape
// monitor emits one per human input), and reading a command line (process arguments, and a
// host command framed from standard input and cut into words).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/command_channel.h"
#include "core/emitter.h"
#include "core/options.h"
#include "core/text.h"
#include "core/timestamp.h"

namespace glimpse {
namespace {

void BM_EmitPhysicalInputToDevNull(benchmark::State& state) {
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  NDJSONEmitter emitter(devNull, devNull);
  const std::string capturedAt = timestampNow();
  for (auto _ : state) {
    emitter.emitPhysicalInput("keyboard", 4123, 88001234u, 10, 4123, 1, false, std::nullopt,
                              capturedAt);
  }
  close(devNull);
}
BENCHMARK(BM_EmitPhysicalInputToDevNull)->Repetitions(9)->ReportAggregatesOnly(true);

// The same with the timestamp taken per event, as the producers do.
void BM_EmitPhysicalInputWithTimestamp(benchmark::State& state) {
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  NDJSONEmitter emitter(devNull, devNull);
  for (auto _ : state) {
    emitter.emitPhysicalInput("keyboard", 4123, 88001234u, 10, 4123, 1, false, std::nullopt,
                              timestampNow());
  }
  close(devNull);
}
BENCHMARK(BM_EmitPhysicalInputWithTimestamp)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ParseWatchArguments(benchmark::State& state) {
  const std::vector<std::string> arguments{"--watch",
                                           "--output-dir",
                                           "/home/user/.cache/mirelt/glimpse",
                                           "--excluded-bundle-id",
                                           "app.mirelt.desktop",
                                           "--external-trigger"};
  const ParseEnvironment environment = ParseEnvironment::process();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlimpseOptions::parse(arguments, environment));
  }
}
BENCHMARK(BM_ParseWatchArguments)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FrameAndSplitHostCommand(benchmark::State& state) {
  std::size_t words = 0;
  LineFramer framer([&](const std::string& line) { words += splitWords(line, 6).size(); });
  for (auto _ : state)
    framer.consume("engage a1 10 20 300 200 Activating Editor\r\n");
  benchmark::DoNotOptimize(words);
}
BENCHMARK(BM_FrameAndSplitHostCommand)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
