// kwin_probe hold X Y: through KWin's fake input device (which KWin grants only to a program
// that its desktop entry names), moves the pointer to (X, Y), holds the left button, left Shift
// and A, prints "held", and keeps holding them until its standard input ends.
// kwin_probe desktop N: makes KWin's virtual desktop N (from 0) the active one, creating it
// when there are not that many, and prints "activated".

#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client.h"
#include "plasma-virtual-desktop-client.h"
#include "platform/wayland/wayland_connection.h"

namespace {

int hold(int x, int y) {
  std::unique_ptr<glimpse::WaylandConnection> connection = glimpse::WaylandConnection::open();
  auto* input =
      connection ? connection->bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4)
                 : nullptr;
  if (!input) {
    std::fprintf(stderr, "the compositor offers no fake input device\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "kwin_probe", "Holds input for a test");
  // The seat gains its pointer with the first fake device, and a window binds it only then: the
  // pointer moves again once the window can see it enter.
  org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x + 1),
                                                  wl_fixed_from_int(y + 1));
  if (!connection->roundtrip())
    return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x),
                                                  wl_fixed_from_int(y));
  org_kde_kwin_fake_input_button(input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(input, KEY_A, WL_KEYBOARD_KEY_STATE_PRESSED);
  if (!connection->roundtrip())
    return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// The desktops in KWin's order.
struct Desktops {
  std::vector<std::pair<std::uint32_t, std::string>> named;

  static void created(void* data, org_kde_plasma_virtual_desktop_management*, const char* id,
                      std::uint32_t position) {
    static_cast<Desktops*>(data)->named.emplace_back(position, id);
  }
  static void removed(void*, org_kde_plasma_virtual_desktop_management*, const char*) {}
  static void done(void*, org_kde_plasma_virtual_desktop_management*) {}
  static void rows(void*, org_kde_plasma_virtual_desktop_management*, std::uint32_t) {}
};
constexpr org_kde_plasma_virtual_desktop_management_listener kDesktopsListener{
    Desktops::created, Desktops::removed, Desktops::done, Desktops::rows};

int activate(std::uint32_t position) {
  std::unique_ptr<glimpse::WaylandConnection> connection = glimpse::WaylandConnection::open();
  auto* manager = connection ? connection->bind<org_kde_plasma_virtual_desktop_management>(
                                   org_kde_plasma_virtual_desktop_management_interface, 1)
                             : nullptr;
  if (!manager) {
    std::fprintf(stderr, "the compositor offers no virtual desktops\n");
    return 1;
  }
  Desktops desktops;
  org_kde_plasma_virtual_desktop_management_add_listener(manager, &kDesktopsListener, &desktops);
  if (!connection->roundtrip())
    return 1;
  const auto at = [&desktops, position] {
    for (const auto& [place, id] : desktops.named)
      if (place == position)
        return id;
    return std::string();
  };
  if (at().empty()) {
    org_kde_plasma_virtual_desktop_management_request_create_virtual_desktop(
        manager, ("glimpse " + std::to_string(position)).c_str(), position);
    if (!connection->dispatchUntil([&] { return !at().empty(); },
                                   std::chrono::steady_clock::now() + std::chrono::seconds(5)))
      return 1;
  }
  org_kde_plasma_virtual_desktop* desktop =
      org_kde_plasma_virtual_desktop_management_get_virtual_desktop(manager, at().c_str());
  org_kde_plasma_virtual_desktop_request_activate(desktop);
  if (!connection->roundtrip())
    return 1;
  std::printf("activated\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 4)
    return hold(std::atoi(argv[2]), std::atoi(argv[3]));
  if (command == "desktop" && argc == 3)
    return activate(static_cast<std::uint32_t>(std::atoi(argv[2])));
  std::fprintf(stderr, "usage: kwin_probe hold X Y | desktop N\n");
  return 64;
}
