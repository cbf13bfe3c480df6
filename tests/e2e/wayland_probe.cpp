// Helps wayland_e2e_test act on the compositor as a user and as the helper's panels would:
//   wayland_probe panel X Y W H   shows a click-through panel of the Wayland panels area at
//                                 (X, Y, W, H) in layout coordinates, filled with opaque red;
//                                 prints "shown" and keeps it until standard input closes
//   wayland_probe mouse X Y W H   the same panel taking the mouse: prints "down X Y" and
//                                 "up X Y" (points in the panel) and, after each release, the
//                                 panel's place as "at X Y" in layout coordinates; a press in
//                                 its lower half moves it, and its right half has a tool tip
//   wayland_probe click X Y       clicks the left button at (X, Y) with a virtual pointer
//   wayland_probe point X Y       moves a virtual pointer to (X, Y), prints "pointed", moves it
//                                 to each "X Y" line of standard input and prints "pointed"
//                                 again; keeps the pointer until standard input closes
//   wayland_probe drag X Y TX TY  presses the left button at (X, Y), moves to (TX, TY), lets go
//   wayland_probe fade MS         shows a panel, fades it in over MS milliseconds and prints how
//                                 many times it was painted during the fade
//   wayland_probe sink TITLE      shows a window titled TITLE and prints the input it receives:
//                                 "key CODE 1|0", "modifiers DEPRESSED", "button CODE 1|0",
//                                 "keyboard-enter CODES..."; ends when standard input closes
//   wayland_probe hold X Y        moves a virtual pointer to (X, Y) and holds its left button,
//                                 and holds left Shift and A on a virtual keyboard; prints
//                                 "held" and keeps them until standard input closes
//   wayland_probe toplevels       prints the compositor's toplevels, "APP_ID activated|- TITLE"
//                                 a line; status 1 when it offers no toplevel list

#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dispatch/main_loop.h"
#include "platform/wayland/shm_buffer.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_input.h"
#include "platform/wayland/wayland_panels.h"
#include "platform/wayland/wayland_windows.h"
#include "xdg-shell-client.h"

namespace {

using namespace glimpse;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A red panel at (x, y, width, height) in layout coordinates until standard input closes; one
// that takes the mouse reports its presses and releases.
int showPanel(double x, double y, double width, double height, bool takesMouse) {
  MainLoop loop;
  std::shared_ptr<PanelsPlatform> panels = makeLayerShellPanels();
  const std::vector<PanelScreen> screens = panels->screens();
  if (screens.empty())
    return 1;
  // Panels take bottom-left-origin coordinates of the primary screen.
  const double primaryHeight = screens.front().frame.height;
  std::shared_ptr<Panel> panel;
  std::shared_ptr<void> input;
  const auto point = [](PanelPoint p) {
    return std::to_string(std::lround(p.x)) + " " + std::to_string(std::lround(p.y));
  };
  loop.queue()->async([&] {
    PanelConfiguration configuration{.frame = {x, primaryHeight - y - height, width, height},
                                     .ignoresMouseEvents = !takesMouse,
                                     .content = [](PanelCanvas& canvas, double w, double h) {
                                       canvas.fillRoundedRect({0, 0, w, h}, 0, {1, 0, 0, 1});
                                     }};
    if (takesMouse) {
      configuration.onMouseDown = [&, height](PanelPoint p) {
        say("down " + point(p));
        return p.y > height / 2 ? PanelPress::movesPanel : PanelPress::handled;
      };
      configuration.onMouseUp = [&](PanelPoint p) {
        say("up " + point(p));
        const PanelRect frame = panel->frame();
        say("at " + point({frame.x, primaryHeight - frame.maxY()}));
      };
      configuration.toolTipAt = [width](PanelPoint p) -> std::optional<std::string> {
        if (p.x < width / 2)
          return std::nullopt;
        return "Opens the settings of the capture";
      };
    }
    panel = panels->createPanel(configuration, loop.queue());
    panel->orderFront();
    std::printf("shown\n");
    std::fflush(stdout);
    input = loop.queue()->watchReadable(STDIN_FILENO, [&] {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0)
        loop.stop();
    });
  });
  loop.run();
  return 0;
}

int fade(int milliseconds) {
  MainLoop loop;
  std::shared_ptr<PanelsPlatform> panels = makeLayerShellPanels();
  std::shared_ptr<Panel> panel;
  int paints = 0;
  loop.queue()->async([&] {
    panel = panels->createPanel({.frame = {10, 10, 100, 100},
                                 .ignoresMouseEvents = true,
                                 .alpha = 0,
                                 .content =
                                     [&paints](PanelCanvas& canvas, double w, double h) {
                                       ++paints;
                                       canvas.fillRoundedRect({0, 0, w, h}, 0, {1, 1, 1, 1});
                                     }},
                                loop.queue());
    panel->orderFront();
    paints = 0;
    panel->animateAlpha(1, std::chrono::milliseconds(milliseconds), AnimationTiming::linear, [&] {
      std::printf("%d\n", paints);
      loop.stop();
    });
  });
  loop.run();
  return 0;
}

// Virtual devices at (x, y); the seat gains them when they appear, so the clients are given
// time to see them.
std::unique_ptr<WaylandVirtualInput> devicesAt(std::uint32_t x, std::uint32_t y) {
  std::unique_ptr<WaylandVirtualInput> input = WaylandVirtualInput::open();
  if (!input)
    return nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  input->moveTo(x, y, 1280, 720);
  input->flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return input;
}

// Presses the left button at (x, y), moves to (toX, toY) in ten steps and lets it go there.
int drag(std::uint32_t x, std::uint32_t y, std::uint32_t toX, std::uint32_t toY) {
  std::unique_ptr<WaylandVirtualInput> input = devicesAt(x, y);
  if (!input)
    return 1;
  input->button(BTN_LEFT, true);
  input->flush();
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    input->moveTo(x + (static_cast<int>(toX) - static_cast<int>(x)) * step / 10,
                  y + (static_cast<int>(toY) - static_cast<int>(y)) * step / 10, 1280, 720);
    input->flush();
  }
  input->button(BTN_LEFT, false);
  input->flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return input->flush() ? 0 : 1;
}

// The seat keeps its pointer while the device lives: a seat without one leaves every surface.
int point(std::uint32_t x, std::uint32_t y) {
  std::unique_ptr<WaylandVirtualInput> input = devicesAt(x, y);
  if (!input)
    return 1;
  say("pointed");
  while (std::scanf("%u %u", &x, &y) == 2) {
    input->moveTo(x, y, 1280, 720);
    if (!input->flush())
      return 1;
    say("pointed");
  }
  return 0;
}

int hold(std::uint32_t x, std::uint32_t y) {
  std::unique_ptr<WaylandVirtualInput> input = devicesAt(x, y);
  if (!input)
    return 1;
  input->button(BTN_LEFT, true);
  input->key(KEY_LEFTSHIFT, true);
  input->modifiers(1, 0, 0);  // Shift, the keymap's first modifier
  input->key(KEY_A, true);
  if (!input->flush())
    return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// A window that prints the input it receives.
class Sink {
 public:
  int run(const std::string& title) {
    connection_ = WaylandConnection::open();
    if (!connection_)
      return 1;
    compositor_ = connection_->bind<wl_compositor>(wl_compositor_interface, 4);
    shm_ = connection_->bind<wl_shm>(wl_shm_interface, 1);
    base_ = connection_->bind<xdg_wm_base>(xdg_wm_base_interface, 1);
    seat_ = connection_->bind<wl_seat>(wl_seat_interface, 5);
    if (!compositor_ || !shm_ || !base_ || !seat_)
      return 1;
    xdg_wm_base_add_listener(base_, &kBaseListener, this);
    wl_seat_add_listener(seat_, &kSeatListener, this);
    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(base_, surface_);
    xdg_surface_add_listener(xdgSurface_, &kSurfaceListener, this);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface_);
    xdg_toplevel_set_title(toplevel, title.c_str());
    wl_surface_commit(surface_);
    for (;;) {
      const int fd = connection_->prepareRead(std::chrono::steady_clock::time_point::max());
      if (fd < 0)
        return 1;
      pollfd sources[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      ::poll(sources, 2, -1);
      if (!connection_->finishRead((sources[0].revents & POLLIN) != 0))
        return 1;
      char byte;
      if (sources[1].revents != 0 && ::read(STDIN_FILENO, &byte, 1) <= 0)
        return 0;
    }
  }

 private:
  struct Listeners {
    static void ping(void*, xdg_wm_base* base, std::uint32_t serial) {
      xdg_wm_base_pong(base, serial);
    }
    static void configure(void* data, xdg_surface* surface, std::uint32_t serial) {
      auto& sink = *static_cast<Sink*>(data);
      xdg_surface_ack_configure(surface, serial);
      if (!sink.buffer_) {
        // As large as the output: a tile shows the part of it that fits, from its top-left.
        sink.buffer_ = ShmBuffer::make(sink.shm_, 1280, 720, 1280 * 4, WL_SHM_FORMAT_XRGB8888);
        if (!sink.buffer_)
          return;
        std::memset(sink.buffer_->data(), 0x60, 1280 * 4 * 720);
      }
      wl_surface_attach(sink.surface_, sink.buffer_->buffer(), 0, 0);
      wl_surface_damage(sink.surface_, 0, 0, 1280, 720);
      wl_surface_commit(sink.surface_);
    }
    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto& sink = *static_cast<Sink*>(data);
      if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !sink.keyboard_) {
        sink.keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(sink.keyboard_, &kKeyboardListener, &sink);
      }
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !sink.pointer_) {
        sink.pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(sink.pointer_, &kPointerListener, &sink);
      }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    static void keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
      ::close(fd);
    }
    static void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array* keys) {
      std::string line = "keyboard-enter";
      const auto* codes = static_cast<const std::uint32_t*>(keys->data);
      for (std::size_t i = 0; i < keys->size / sizeof(std::uint32_t); ++i)
        line += " " + std::to_string(codes[i]);
      say(line);
    }
    static void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
      say("keyboard-leave");
    }
    static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                    std::uint32_t state) {
      say("key " + std::to_string(key) + " " + std::to_string(state));
    }
    static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                          std::uint32_t, std::uint32_t, std::uint32_t) {
      say("modifiers " + std::to_string(depressed));
    }
    static void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static void pointerEnter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t,
                             wl_fixed_t) {
      say("pointer-enter");
    }
    static void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
    static void motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                       std::uint32_t state) {
      say("button " + std::to_string(button) + " " + std::to_string(state));
    }
    static void axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void frame(void*, wl_pointer*) {}
    static void axisSource(void*, wl_pointer*, std::uint32_t) {}
    static void axisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void axisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
  };
  static constexpr xdg_wm_base_listener kBaseListener{Listeners::ping};
  static constexpr xdg_surface_listener kSurfaceListener{Listeners::configure};
  static constexpr wl_seat_listener kSeatListener{Listeners::capabilities, Listeners::seatName};
  static constexpr wl_keyboard_listener kKeyboardListener{
      Listeners::keymap, Listeners::keyboardEnter, Listeners::keyboardLeave,
      Listeners::key,    Listeners::modifiers,     Listeners::repeat};
  static constexpr wl_pointer_listener kPointerListener{
      Listeners::pointerEnter, Listeners::pointerLeave, Listeners::motion,
      Listeners::button,       Listeners::axis,         Listeners::frame,
      Listeners::axisSource,   Listeners::axisStop,     Listeners::axisDiscrete};

  std::unique_ptr<WaylandConnection> connection_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* base_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::unique_ptr<ShmBuffer> buffer_;
};

int listToplevels() {
  const std::optional<std::vector<WaylandToplevel>> toplevels = listWaylandToplevels();
  if (!toplevels)
    return 1;
  for (const WaylandToplevel& toplevel : *toplevels)
    say(toplevel.appID + (toplevel.activated ? " activated " : " - ") + toplevel.title);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if ((command == "panel" || command == "mouse") && argc == 6)
    return showPanel(std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                     command == "mouse");
  const auto number = [argv](int index) {
    return static_cast<std::uint32_t>(std::atoi(argv[index]));
  };
  if (command == "point" && argc == 4)
    return point(number(2), number(3));
  if (command == "click" && argc == 4)
    return drag(number(2), number(3), number(2), number(3));
  if (command == "drag" && argc == 6)
    return drag(number(2), number(3), number(4), number(5));
  if (command == "hold" && argc == 4)
    return hold(static_cast<std::uint32_t>(std::atoi(argv[2])),
                static_cast<std::uint32_t>(std::atoi(argv[3])));
  if (command == "sink" && argc == 3)
    return Sink().run(argv[2]);
  if (command == "fade" && argc == 3)
    return fade(std::atoi(argv[2]));
  if (command == "toplevels" && argc == 2)
    return listToplevels();
  std::fprintf(stderr,
               "usage: wayland_probe panel X Y W H | point X Y | click X Y | fade MS | sink TITLE "
               "| hold X Y | toplevels\n");
  return 64;
}
