#include "platform/x11/x11_errors.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/trace.h"

namespace glimpse {

namespace {

constexpr std::array<const char*, 18> kCoreErrors = {
    nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};

// The core requests the helper sends.
const char* coreRequestName(std::uint8_t major) {
  switch (major) {
    case 1:
      return "CreateWindow";
    case 2:
      return "ChangeWindowAttributes";
    case 3:
      return "GetWindowAttributes";
    case 4:
      return "DestroyWindow";
    case 8:
      return "MapWindow";
    case 10:
      return "UnmapWindow";
    case 12:
      return "ConfigureWindow";
    case 14:
      return "GetGeometry";
    case 15:
      return "QueryTree";
    case 16:
      return "InternAtom";
    case 18:
      return "ChangeProperty";
    case 20:
      return "GetProperty";
    case 23:
      return "GetSelectionOwner";
    case 25:
      return "SendEvent";
    case 38:
      return "QueryPointer";
    case 40:
      return "TranslateCoordinates";
    case 53:
      return "CreatePixmap";
    case 54:
      return "FreePixmap";
    case 55:
      return "CreateGC";
    case 62:
      return "CopyArea";
    case 72:
      return "PutImage";
    case 73:
      return "GetImage";
    case 78:
      return "CreateColormap";
    case 98:
      return "QueryExtension";
    default:
      return nullptr;
  }
}

std::string extensionName(xcb_connection_t* connection, std::uint8_t major) {
  if (connection == nullptr)
    return "";
  static const std::array<std::pair<xcb_extension_t*, const char*>, 9> extensions = {{
      {&xcb_composite_id, "Composite"},
      {&xcb_damage_id, "DAMAGE"},
      {&xcb_shm_id, "MIT-SHM"},
      {&xcb_input_id, "XInputExtension"},
      {&xcb_test_id, "XTEST"},
      {&xcb_randr_id, "RANDR"},
      {&xcb_xfixes_id, "XFIXES"},
      {&xcb_shape_id, "SHAPE"},
      {&xcb_res_id, "X-Resource"},
  }};
  for (const auto& [id, name] : extensions) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, id);
    if (data != nullptr && data->present && data->major_opcode == major)
      return name;
  }
  return "";
}

}  // namespace

std::string describeXError(xcb_connection_t* connection, const xcb_generic_error_t& error) {
  std::string text;
  if (error.error_code < kCoreErrors.size() && kCoreErrors[error.error_code] != nullptr) {
    text = kCoreErrors[error.error_code];
  } else {
    text = "extension error";
  }
  text += " (error " + std::to_string(error.error_code) + ") on ";
  if (const char* request = coreRequestName(error.major_code)) {
    text += request;
  } else if (const std::string extension = extensionName(connection, error.major_code);
             !extension.empty()) {
    text += extension + " request";
  } else {
    text += error.major_code < 128 ? "core request" : "extension request";
  }
  char value[16];
  std::snprintf(value, sizeof value, "0x%x", error.resource_id);
  return text + " (request " + std::to_string(error.major_code) + "." +
         std::to_string(error.minor_code) + "), value " + value;
}

void traceXError(xcb_connection_t* connection, xcb_generic_error_t* error, std::string_view what) {
  if (error == nullptr)
    return;
  trace("x11", what, " failed: ", describeXError(connection, *error));
  std::free(error);
}

}  // namespace glimpse
