#pragma once

// What the small X clients of the end-to-end tests share: their window flags, atoms, and the
// line that tells the test their window is there.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace e2e::client {

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// Reads the arguments as flag and value pairs: "--title TEXT", "--size WxH" and
// "--position X,Y" into `options`, any other pair through `other(flag, value)`, which answers
// whether it is a flag of the client. False for a malformed size or position, an unknown flag, or
// a flag without its value.
template <typename Other>
bool readFlags(int argc, char** argv, WindowOptions& options, Other other) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--title") {
      options.title = value;
    } else if (flag == "--size") {
      if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2)
        return false;
    } else if (flag == "--position") {
      if (std::sscanf(value, "%d,%d", &options.x, &options.y) != 2)
        return false;
    } else if (!other(flag, value)) {
      return false;
    }
  }
  return argc % 2 == 1 && options.width > 0 && options.height > 0;
}

inline xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

inline void setText(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                    const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

// The display's connection, or null after telling why on standard error.
inline xcb_connection_t* connectToDisplay(const char* program) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(c))
    return c;
  std::fprintf(stderr, "%s: cannot open the display\n", program);
  xcb_disconnect(c);
  return nullptr;
}

// Prints the window id ("0x…") on standard output. A round trip first makes sure that what was
// drawn and set has reached the server before anyone looks.
inline void announce(xcb_connection_t* c, xcb_window_t window) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("0x%08x\n", window);
  std::fflush(stdout);
}

}  // namespace e2e::client
