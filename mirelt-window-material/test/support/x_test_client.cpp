// A small X client for tests: creates windows of a chosen depth on the X server that DISPLAY
// names, and reads back what others did to them (pixels, 32-bit properties).
#include <node_api.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Distinct from anything the addon writes, so that a change of background is visible.
constexpr std::uint32_t kInitialBackground = 0xff336699;
constexpr std::uint16_t kWindowSize = 64;

// Shared by all the functions here and opened by the first call to connected(). It stays open
// between calls because the X server destroys a client's windows when its connection closes.
xcb_connection_t* connection = nullptr;

// Leaves a JavaScript exception pending and returns false, so a check can read `condition ||
// fail(...)`. The caller must then return without further work.
bool fail(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return false;
}

// Has to succeed before anything else uses `connection`. xcb_connect returns an object even on
// failure, so a failed connection is kept and later calls report the same error without trying
// again.
bool connected(napi_env env) {
  if (!connection) {
    connection = xcb_connect(nullptr, nullptr);
  }
  return !xcb_connection_has_error(connection) || fail(env, "cannot connect to the X server");
}

// The server handles one client's requests in order, so the reply to this harmless question shows
// that the earlier ones are done. Other clients, such as the addon with its own connection, then
// see their effect.
void sync() {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_screen_t* screen() {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// The first visual listed for `depth`, or XCB_NONE. A server may list a depth that has no visuals,
// which is no use for a window, so those entries are passed over.
xcb_visualid_t visualOfDepth(std::uint8_t depth) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen()); depths.rem;
       xcb_depth_next(&depths)) {
    if (depths.data->depth == depth && depths.data->visuals_len > 0) {
      return xcb_depth_visuals(depths.data)->visual_id;
    }
  }
  return XCB_NONE;
}

// Creates the atom when the name is new, so asking for a property nobody has set finds it unset
// rather than failing on the name.
xcb_atom_t atomNamed(const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, false, name.size(), name.c_str()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The arguments of one call: at most four.
struct Arguments {
  // Goes in as the capacity of `values` and comes out as the number of arguments passed, which may
  // be larger than four.
  std::size_t count = 4;
  napi_value values[4] = {};
};

bool readArguments(napi_env env, napi_callback_info info, Arguments& arguments,
                   std::size_t expected) {
  napi_get_cb_info(env, info, &arguments.count, arguments.values, nullptr, nullptr);
  return arguments.count == expected || fail(env, "wrong number of arguments");
}

bool readNumber(napi_env env, napi_value value, std::uint32_t& number) {
  return napi_get_value_uint32(env, value, &number) == napi_ok || fail(env, "expected a number");
}

// Reads in two passes: the first only measures the text in bytes, the second copies it.
bool readString(napi_env env, napi_value value, std::string& text) {
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
    return fail(env, "expected a string");
  }
  // The copy also writes a terminating zero, which needs one byte more and is then cut off: "abc"
  // measures 3, is read into 4 and ends as 3.
  text.resize(length + 1);
  napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
  text.resize(length);
  return true;
}

// Unsigned, so that a pixel with a high alpha stays positive in JavaScript: 0xff336699 arrives as
// 4281558681.
napi_value number(napi_env env, std::uint32_t value) {
  napi_value result = nullptr;
  napi_create_uint32(env, value, &result);
  return result;
}

// createWindow(depth): a mapped 64x64 window of that depth, with an opaque background.
napi_value createWindow(napi_env env, napi_callback_info info) {
  Arguments arguments;
  std::uint32_t depth = 0;
  // The checks stop at the first failure, so only one exception is thrown and no connection is
  // opened for bad arguments.
  if (!readArguments(env, info, arguments, 1) || !readNumber(env, arguments.values[0], depth) ||
      !connected(env)) {
    return nullptr;
  }
  const xcb_visualid_t visual = visualOfDepth(depth);
  if (visual == XCB_NONE) {
    fail(env, "no visual of depth " + std::to_string(depth));
    return nullptr;
  }
  // A window whose visual differs from its parent's cannot inherit the parent's colormap, so it
  // gets one made for its own visual.
  const xcb_colormap_t colormap = xcb_generate_id(connection);
  xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen()->root, visual);
  const xcb_window_t window = xcb_generate_id(connection);
  // The values must follow the order of the mask bits, lowest first: background, border, colormap.
  // The border pixel is given even though the border is 0 wide, because the default copies the
  // parent's border, which fails when the depths differ.
  const std::uint32_t values[] = {kInitialBackground, 0, colormap};
  xcb_create_window(connection, depth, window, screen()->root, 0, 0, kWindowSize, kWindowSize, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
  // The window has to be on screen before its pixels can be read.
  xcb_map_window(connection, window);
  // Without this wait, the id could reach another client before the server has created the window.
  sync();
  return number(env, window);
}

napi_value destroyWindow(napi_env env, napi_callback_info info) {
  Arguments arguments;
  std::uint32_t window = 0;
  if (readArguments(env, info, arguments, 1) && readNumber(env, arguments.values[0], window) &&
      connected(env)) {
    xcb_destroy_window(connection, window);
    sync();
  }
  return nullptr;
}

// readPixel(window): the 32-bit pixel value at the window's top-left corner.
napi_value readPixel(napi_env env, napi_callback_info info) {
  Arguments arguments;
  std::uint32_t window = 0;
  if (!readArguments(env, info, arguments, 1) || !readNumber(env, arguments.values[0], window) ||
      !connected(env)) {
    return nullptr;
  }
  // Asks for a single pixel with all its planes. There is no reply when the server refuses, for
  // instance because the window is gone or not mapped.
  auto* image = xcb_get_image_reply(
      connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 1, 1, ~0u),
      nullptr);
  // A shorter answer would not fill the 32-bit value copied below.
  if (!image || xcb_get_image_data_length(image) < 4) {
    std::free(image);
    fail(env, "cannot read the window's pixels");
    return nullptr;
  }
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, xcb_get_image_data(image), sizeof pixel);
  std::free(image);
  return number(env, pixel);
}

// readCardinals(window, name): the property's 32-bit values, or null when it is not set.
napi_value readCardinals(napi_env env, napi_callback_info info) {
  Arguments arguments;
  std::uint32_t window = 0;
  std::string name;
  if (!readArguments(env, info, arguments, 2) || !readNumber(env, arguments.values[0], window) ||
      !readString(env, arguments.values[1], name) || !connected(env)) {
    return nullptr;
  }
  // The length counts 32-bit units, so at most the first 1024 values are returned. The property is
  // read without being deleted.
  auto* reply = xcb_get_property_reply(connection,
                                       xcb_get_property(connection, false, window, atomNamed(name),
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                       nullptr);
  napi_value result = nullptr;
  // A failed request and a property of 8-bit or 16-bit items also give null, while a 32-bit
  // property that is set but empty gives an empty array.
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) {
    napi_get_null(env, &result);
  } else {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // Counted in items of the property's format, not in bytes, so for format 32 it is the number
    // of values.
    const std::uint32_t count = reply->value_len;
    napi_create_array_with_length(env, count, &result);
    for (std::uint32_t index = 0; index < count; ++index) {
      napi_set_element(env, result, index, number(env, values[index]));
    }
  }
  // `values` points into the reply, so it is freed only after the array has been filled.
  std::free(reply);
  return result;
}

// writeCardinals(window, name, values): sets the property to CARDINAL values.
napi_value writeCardinals(napi_env env, napi_callback_info info) {
  Arguments arguments;
  std::uint32_t window = 0;
  std::string name;
  std::uint32_t count = 0;
  if (!readArguments(env, info, arguments, 3) || !readNumber(env, arguments.values[0], window) ||
      !readString(env, arguments.values[1], name) ||
      napi_get_array_length(env, arguments.values[2], &count) != napi_ok || !connected(env)) {
    return nullptr;
  }
  std::vector<std::uint32_t> values(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    napi_value element = nullptr;
    napi_get_element(env, arguments.values[2], index, &element);
    // Every element is converted before the request is sent, so one bad element leaves the
    // property as it was.
    if (!readNumber(env, element, values[index])) {
      return nullptr;
    }
  }
  // Replaces the whole property whatever its former type; an empty list leaves it set with no
  // values.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atomNamed(name), XCB_ATOM_CARDINAL,
                      32, count, values.data());
  sync();
  return nullptr;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const struct {
    const char* name;
    napi_callback callback;
  } functions[] = {{"createWindow", createWindow},
                   {"destroyWindow", destroyWindow},
                   {"readPixel", readPixel},
                   {"readCardinals", readCardinals},
                   {"writeCardinals", writeCardinals}};
  for (const auto& [name, callback] : functions) {
    napi_value function = nullptr;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
    napi_set_named_property(env, exports, name, function);
  }
  return exports;
}
