#pragma once

// The private desktop that the X11 benchmarks run on, and the figures they report.

#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/main_loop.h"
#include "harness.h"
#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace glimpse::bench {

// A private Xvfb (with openbox when asked), named in DISPLAY so that the helper's platform finds
// it, and an X11 connection to it.
class PrivateDesktop {
 public:
  // Null when the server could not be started or reached.
  static std::unique_ptr<PrivateDesktop> start(bool withWindowManager, const std::string& geometry);

  const std::shared_ptr<X11Connection>& connection() const { return connection_; }
  // An unmapped window at (`x`, `y`) filled with `background`, whose _NET_WM_PID names `owner`;
  // the caller sets its other properties and maps it.
  xcb_window_t createWindow(int x, int y, int width, int height, std::uint32_t background,
                            pid_t owner = ::getpid());
  // Waits until the server has handled every request sent so far.
  void roundTrip();
  // Waits until a window titled `title` is mapped.
  void waitForWindow(const std::string& title) { server_->waitForWindow(title); }

 private:
  PrivateDesktop(std::unique_ptr<e2e::XServer> server, std::shared_ptr<X11Connection> connection)
      : server_(std::move(server)), connection_(std::move(connection)) {}

  std::unique_ptr<e2e::XServer> server_;
  std::shared_ptr<X11Connection> connection_;
};

// The helper's Linux platform, every area as the helper makes it, on its own main loop; made
// once the desktop is up.
struct HelperPlatform {
  MainLoop loop;
  SystemDispatcher dispatcher{loop};
  Platform areas = makeLinuxPlatform(dispatcher).value();
};

// Starts `argv` (found in PATH) with this environment, its standard output thrown away when
// `quiet`; -1 when it cannot be started.
pid_t spawn(std::vector<std::string> argv, bool quiet);

// /dev/null opened for writing: where the event lines that no benchmark reads go.
int discardedOutput();

// The median of `values` (not empty).
double median(std::vector<double> values);

// CPU seconds that this process has used so far, all threads together.
double processCPUSeconds();

}  // namespace glimpse::bench
