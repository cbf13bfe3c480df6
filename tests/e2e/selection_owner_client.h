#pragma once

// A stand-in for an XSETTINGS manager or a compositor, for the tests that follow them.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "test_client.h"

namespace e2e {

// An XSETTINGS manager (or a compositor): a client of its own that owns `selection` with a
// window of its own, publishing blobs on it, until it is destroyed.
class SelectionOwnerClient {
 public:
  SelectionOwnerClient(const XServer& server, const char* selection)
      : connection_(xcb_connect(server.display().c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window_, client::atom(connection_, selection),
                            XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }
  ~SelectionOwnerClient() { xcb_disconnect(connection_); }

  // Publishes a little-endian blob with the one integer setting `name`.
  void publish(const std::string& name, std::int32_t value) {
    std::string blob(12, '\0');
    blob[8] = 1;  // one setting
    const auto number = [&](std::uint32_t n, int bytes) {
      for (int i = 0; i < bytes; ++i)
        blob += static_cast<char>((n >> (8 * i)) & 0xff);
    };
    number(0, 2);  // type integer, padding
    number(static_cast<std::uint32_t>(name.size()), 2);
    blob += name;
    blob.append((4 - name.size() % 4) % 4, '\0');
    number(++serial_, 4);
    number(static_cast<std::uint32_t>(value), 4);
    const xcb_atom_t settings = client::atom(connection_, "_XSETTINGS_SETTINGS");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, settings, settings, 8,
                        static_cast<std::uint32_t>(blob.size()), blob.data());
    xcb_flush(connection_);
  }
  std::uint32_t window() const { return window_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  std::uint32_t serial_ = 0;
};

}  // namespace e2e
