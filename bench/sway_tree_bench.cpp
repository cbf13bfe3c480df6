// Reading sway's `get_tree` reply: one workspace of 1,000 to 100,000 views whose focus list names
// them in the reverse of the tree's order (the worst case for ranking children by focus), and the
// deepest tree a reply of the longest length read holds. Counters: per_view (seconds), depth.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/wayland/sway_ipc.h"

namespace glimpse {
namespace {

std::string wideTree(int views) {
  nlohmann::json nodes = nlohmann::json::array(), focus = nlohmann::json::array();
  for (int id = 1; id <= views; ++id) {
    nodes.push_back({{"id", id},
                     {"pid", 1000 + id % 50},
                     {"name", "Document " + std::to_string(id)},
                     {"app_id", "editor"},
                     {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                     {"window_rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}});
    focus.insert(focus.begin(), id);
  }
  return nlohmann::json{{"id", 0}, {"type", "workspace"}, {"focus", focus}, {"nodes", nodes}}
      .dump();
}

void BM_ViewsOfAWideTreeWithReversedFocus(benchmark::State& state) {
  const std::string tree = wideTree(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(swayViewsFromTree(tree));
  state.counters["per_view"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewsOfAWideTreeWithReversedFocus)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// Containers nested as deep as a reply of sway's maximum size holds, one view at the bottom.
void BM_ViewsOfTheDeepestTree(benchmark::State& state) {
  const std::string level = R"({"id": 12345, "nodes": [)";
  const std::string view = R"({"id": 7, "pid": 70})";
  const std::size_t depth = (SwayIPC::kMaximumReplyBytes - view.size()) / (level.size() + 2);
  std::string tree;
  tree.reserve(SwayIPC::kMaximumReplyBytes);
  for (std::size_t i = 0; i < depth; ++i)
    tree += level;
  tree += view;
  for (std::size_t i = 0; i < depth; ++i)
    tree += "]}";
  for (auto _ : state)
    benchmark::DoNotOptimize(swayViewsFromTree(tree));
  state.counters["depth"] = static_cast<double>(depth);
}
BENCHMARK(BM_ViewsOfTheDeepestTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
