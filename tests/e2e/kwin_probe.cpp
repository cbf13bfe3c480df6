// kwin_probe hold X Y: through KWin's fake input device (which KWin grants only to a program
// that its desktop entry names), moves the pointer to (X, Y), holds the left button, left Shift
// and A, prints "held", and keeps holding them until its standard input ends.

#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake-input-client.h"
#include "platform/wayland/wayland_connection.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "hold") {
    std::fprintf(stderr, "usage: kwin_probe hold X Y\n");
    return 64;
  }
  std::unique_ptr<glimpse::WaylandConnection> connection = glimpse::WaylandConnection::open();
  auto* input =
      connection ? connection->bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4)
                 : nullptr;
  if (!input) {
    std::fprintf(stderr, "the compositor offers no fake input device\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "kwin_probe", "Holds input for a test");
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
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
