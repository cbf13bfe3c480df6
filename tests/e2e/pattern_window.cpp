// pattern_window: an X client that maps one window painted with a known pattern, for capture
// tests. The colour at (x, y) is e2e::patternPixel(x, y) (pattern_pixels.h).
//
//   pattern_window [--title TEXT] [--class NAME] [--size WxH] [--position X,Y] [--animate MS]
//
// Prints the window id (hexadecimal, "0x…") on standard output once the window is mapped and
// painted. With --animate, a 64 × 64 square moves across the window every MS milliseconds, so
// that the window keeps changing. Ends when the X server goes away or on SIGTERM.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pattern_pixels.h"
#include "test_client.h"

namespace {

using namespace e2e::client;

struct Options : WindowOptions {
  Options() : WindowOptions{"pattern", 400, 300, 0, 0} {}
  // The class of WM_CLASS: the application's name as window lists show it.
  std::string windowClass = "PatternWindow";
  int animateMilliseconds = 0;
};

bool parse(int argc, char** argv, Options& options) {
  const bool read = readFlags(argc, argv, options, [&](const std::string& flag, const char* value) {
    if (flag == "--class") {
      options.windowClass = value;
    } else if (flag == "--animate") {
      options.animateMilliseconds = std::atoi(value);
    } else {
      return false;
    }
    return true;
  });
  return read && options.width <= 32767 && options.height <= 32767;
}

// Uploads the pattern into `pixmap` in strips that fit the server's request size.
void paintPattern(xcb_connection_t* c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, int width,
                  int height, std::uint8_t depth) {
  const std::size_t maximumBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const int rowsPerStrip = std::max(1, static_cast<int>((maximumBytes - 64) / rowBytes));
  std::vector<std::uint32_t> strip(static_cast<std::size_t>(width) * rowsPerStrip);
  for (int top = 0; top < height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, height - top);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        strip[static_cast<std::size_t>(y) * width + x] = e2e::patternPixel(x, top + y);
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, depth,
                  static_cast<std::uint32_t>(rowBytes * rows),
                  reinterpret_cast<const std::uint8_t*>(strip.data()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: pattern_window [--title TEXT] [--class NAME] [--size WxH] "
                 "[--position X,Y] [--animate MS]\n");
    return 2;
  }
  xcb_connection_t* c = connectToDisplay("pattern_window");
  if (c == nullptr)
    return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto width = static_cast<std::uint16_t>(options.width);
  const auto height = static_cast<std::uint16_t>(options.height);

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<std::int16_t>(options.x), static_cast<std::int16_t>(options.y),
                    width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.title);
  setText(c, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), options.title);
  const std::string windowClass = std::string("pattern_window") + '\0' + options.windowClass + '\0';
  setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, windowClass);
  const auto pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // Ask the window manager for the requested position and size.
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, options.x, options.y);
  xcb_icccm_size_hints_set_size(&hints, 1, width, height);
  xcb_icccm_set_wm_normal_hints(c, window, &hints);

  const xcb_pixmap_t pattern = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pattern, window, width, height);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pattern, 0, nullptr);
  paintPattern(c, pattern, gc, width, height, screen->root_depth);
  xcb_map_window(c, window);
  xcb_flush(c);

  bool announced = false;
  int frame = 0;
  auto repaint = [&] {
    xcb_copy_area(c, pattern, window, gc, 0, 0, 0, 0, width, height);
    if (options.animateMilliseconds > 0) {
      const std::uint32_t colour[] = {0xffffff};
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
      const xcb_rectangle_t square{
          static_cast<std::int16_t>((frame * 8) % std::max(1, width - 64)),
          static_cast<std::int16_t>((frame * 4) % std::max(1, height - 64)), 64, 64};
      xcb_poly_fill_rectangle(c, window, gc, 1, &square);
    }
    xcb_flush(c);
  };
  pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_EXPOSE) {
        repaint();
        if (!announced) {
          announce(c, window);
          announced = true;
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c))
      return 0;
    const int ready =
        poll(&descriptor, 1, options.animateMilliseconds > 0 ? options.animateMilliseconds : -1);
    if (ready == 0 && announced) {
      ++frame;
      repaint();
    }
  }
}
