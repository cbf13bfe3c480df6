/*
 * Brings up a private X server with a connection to it, creates windows there, and supplies the
 * process launching, median and CPU time that the benchmarks need. start() comes first, because it
 * puts the server's name in DISPLAY, which children of spawn() then inherit. Window requests are
 * only queued on the connection until something flushes them; roundTrip() flushes and also waits.
 */
#include "bench_desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>

extern char** environ;

namespace glimpse::bench {

std::unique_ptr<PrivateDesktop> PrivateDesktop::start(bool withWindowManager,
                                                      const std::string& geometry) {
  std::unique_ptr<e2e::XServer> server;
  try {
    server = std::make_unique<e2e::XServer>(withWindowManager, geometry);
  } catch (const std::exception&) {
    return nullptr;
  }
  ::setenv("DISPLAY", server->display().c_str(), 1);
  // open() is given no display name, so DISPLAY must already be set here.
  std::shared_ptr<X11Connection> connection = X11Connection::open();
  if (!connection)
    return nullptr;
  return std::unique_ptr<PrivateDesktop>(
      new PrivateDesktop(std::move(server), std::move(connection)));
}

xcb_window_t PrivateDesktop::createWindow(int x, int y, int width, int height,
                                          std::uint32_t background, pid_t owner) {
  xcb_connection_t* c = connection_->get();
  xcb_screen_t* screen = connection_->screen();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {background};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  const auto pid = static_cast<std::uint32_t>(owner);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection_->atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  return window;
}

void PrivateDesktop::roundTrip() {
  xcb_connection_t* c = connection_->get();
  // The server handles one connection's requests in order, so this reply means the earlier ones
  // are done. Its content is unused, but xcb replies are the caller's to free.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

pid_t spawn(std::vector<std::string> argv, bool quiet) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Errors come back as the return value and leave pid unspecified, hence the reset. A child that
  // did start is the caller's to reap.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int discardedOutput() {
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

double median(std::vector<double> values) {
  // An even count gives the upper middle value, not a mean: {4, 1, 3, 2} gives index 2, which is
  // 3.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double processCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace glimpse::bench
