// Helps wayland_e2e_test act on the compositor as a user and as the helper's panels would:
//   wayland_probe panel X Y W H   shows a click-through panel of the Wayland panels area at
//                                 (X, Y, W, H) in layout coordinates, filled with opaque red;
//                                 prints "shown" and keeps it until standard input closes
//   wayland_probe click X Y       clicks the left button at (X, Y) with a virtual pointer
//   wayland_probe fade MS         shows a panel, fades it in over MS milliseconds and prints how
//                                 many times it was painted during the fade

#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "dispatch/main_loop.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_panels.h"
#include "virtual-pointer-client.h"

namespace {

using namespace glimpse;

int showPanel(double x, double y, double width, double height) {
  MainLoop loop;
  std::shared_ptr<PanelsPlatform> panels = makeLayerShellPanels();
  const std::vector<PanelScreen> screens = panels->screens();
  if (screens.empty())
    return 1;
  // Panels take bottom-left-origin coordinates of the primary screen.
  const double primaryHeight = screens.front().frame.height;
  std::shared_ptr<Panel> panel;
  std::shared_ptr<void> input;
  loop.queue()->async([&] {
    panel = panels->createPanel({.frame = {x, primaryHeight - y - height, width, height},
                                 .ignoresMouseEvents = true,
                                 .content =
                                     [](PanelCanvas& canvas, double w, double h) {
                                       canvas.fillRoundedRect({0, 0, w, h}, 0, {1, 0, 0, 1});
                                     }},
                                loop.queue());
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

int click(std::uint32_t x, std::uint32_t y) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return 1;
  auto* manager = connection->bind<zwlr_virtual_pointer_manager_v1>(
      zwlr_virtual_pointer_manager_v1_interface, 1);
  if (!manager)
    return 1;
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
  // The seat gains its pointer when the device appears; give the clients time to see it.
  connection->roundtrip();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, x, y, 1280, 720);
  zwlr_virtual_pointer_v1_frame(pointer);
  connection->roundtrip();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const std::uint32_t state :
       {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
    zwlr_virtual_pointer_v1_button(pointer, 0, BTN_LEFT, state);
    zwlr_virtual_pointer_v1_frame(pointer);
    connection->roundtrip();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  zwlr_virtual_pointer_v1_destroy(pointer);
  return connection->roundtrip() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "panel" && argc == 6)
    return showPanel(std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]),
                     std::atof(argv[5]));
  if (command == "click" && argc == 4)
    return click(static_cast<std::uint32_t>(std::atoi(argv[2])),
                 static_cast<std::uint32_t>(std::atoi(argv[3])));
  if (command == "fade" && argc == 3)
    return fade(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: wayland_probe panel X Y W H | click X Y | fade MS\n");
  return 64;
}
