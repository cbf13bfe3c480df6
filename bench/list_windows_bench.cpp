// `list-windows` on a private Xvfb with openbox: the helper's window discovery (the window list,
// eligibility, owners, applications and icon data URLs, as the coordinator runs it) over 10, 50
// and 250 managed windows of ten applications, each pass paired with the peer
// `xdotool search --onlyvisible --name .` over the same windows. Counters: ms/window (the
// helper's median time per window) and helper/xdotool (the ratio of the pairs' median times).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.h"
#include "snapshot/window_discovery.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kApplications = 10;
constexpr int kIconSide = 64;

// Xvfb and openbox, and windows that stand for ten applications: each application is a
// process (a sleeping child) that the windows name in _NET_WM_PID, with its own WM_CLASS and a
// 64 × 64 and a 32 × 32 icon.
class ListDesktop {
 public:
  static ListDesktop& shared() {
    static ListDesktop desktop;
    return desktop;
  }
  bool ready() const { return discovery_ != nullptr; }

  // Adds managed windows until there are `count`; false when the manager does not list them.
  bool ensureWindows(int count) {
    const std::shared_ptr<X11Connection>& connection = desktop_->connection();
    xcb_connection_t* c = connection->get();
    for (int i = static_cast<int>(windows_.size()); i < count; ++i) {
      const int app = i % kApplications;
      const xcb_window_t window =
          desktop_->createWindow((i * 7) % 1200, (i * 5) % 700, 300, 200,
                                 connection->screen()->white_pixel, applications_[app]);
      const std::string wmClass =
          "bench" + std::to_string(app) + '\0' + "Bench" + std::to_string(app) + '\0';
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
      const std::string title =
          "Document " + std::to_string(i) + " — application " + std::to_string(app);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection->atom("_NET_WM_NAME"),
                          connection->atom("UTF8_STRING"), 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      const std::vector<std::uint32_t> icon = iconProperty(app);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection->atom("_NET_WM_ICON"),
                          XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(icon.size()),
                          icon.data());
      xcb_map_window(c, window);
      windows_.push_back(window);
    }
    xcb_flush(c);
    const auto deadline = Clock::now() + 30s;
    while (managedCount() < count) {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::chrono::duration<double> listWithHelper() {
    const auto start = Clock::now();
    const auto listing = discovery_->listVisibleWindows("app.mirelt.host");
    benchmark::DoNotOptimize(listing.ok());
    return Clock::now() - start;
  }

  static std::chrono::duration<double> listWithPeer() {
    const auto start = Clock::now();
    const pid_t pid = bench::spawn({"xdotool", "search", "--onlyvisible", "--name", "."}, true);
    int status = 0;
    if (pid > 0)
      ::waitpid(pid, &status, 0);
    return Clock::now() - start;
  }

  ~ListDesktop() {
    for (const pid_t pid : applications_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  ListDesktop() {
    desktop_ = bench::PrivateDesktop::start(true, "1600x1000x24");
    if (!desktop_)
      return;
    for (int app = 0; app < kApplications; ++app)
      applications_.push_back(bench::spawn({"sleep", "3600"}, false));
    platform_ = std::make_unique<bench::HelperPlatform>();
    discovery_ =
        std::make_unique<WindowDiscovery>(*platform_->areas.windows, *platform_->areas.workspace);
  }

  // Two icon sizes, as applications set them; a colour of its own for each application.
  static std::vector<std::uint32_t> iconProperty(int app) {
    std::vector<std::uint32_t> property;
    for (const int side : {kIconSide, kIconSide / 2}) {
      property.push_back(static_cast<std::uint32_t>(side));
      property.push_back(static_cast<std::uint32_t>(side));
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          property.push_back(0xFF000000u | static_cast<std::uint32_t>(app * 25) << 16 |
                             static_cast<std::uint32_t>(x * 4) << 8 |
                             static_cast<std::uint32_t>(y * 4));
    }
    return property;
  }

  int managedCount() {
    const std::shared_ptr<X11Connection>& connection = desktop_->connection();
    xcb_connection_t* c = connection->get();
    const auto list = takeReply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, connection->root(), connection->atom("_NET_CLIENT_LIST_STACKING"),
                         XCB_ATOM_WINDOW, 0, 1 << 16),
        nullptr));
    return list ? xcb_get_property_value_length(list.get()) / 4 : 0;
  }

  std::unique_ptr<bench::PrivateDesktop> desktop_;
  std::vector<pid_t> applications_;
  std::vector<xcb_window_t> windows_;
  std::unique_ptr<bench::HelperPlatform> platform_;
  std::unique_ptr<WindowDiscovery> discovery_;
};

void BM_ListWindows(benchmark::State& state) {
  ListDesktop& desktop = ListDesktop::shared();
  const int count = static_cast<int>(state.range(0));
  if (!desktop.ready() || !desktop.ensureWindows(count)) {
    state.SkipWithError("Xvfb, openbox or the helper's platform is unavailable");
    return;
  }
  std::vector<double> helper;
  std::vector<double> peer;
  for (auto _ : state) {
    const double helperTime = desktop.listWithHelper().count();
    peer.push_back(ListDesktop::listWithPeer().count());
    helper.push_back(helperTime);
    state.SetIterationTime(helperTime);
  }
  state.counters["ms/window"] = bench::median(helper) * 1e3 / count;
  state.counters["helper/xdotool"] = bench::median(helper) / bench::median(peer);
}
BENCHMARK(BM_ListWindows)
    ->ArgName("windows")
    ->Arg(10)
    ->Arg(50)
    ->Arg(250)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
}  // namespace glimpse

BENCHMARK_MAIN();
