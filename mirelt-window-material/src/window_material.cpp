// The Node-API module: "setBackgroundBlurRadius" and "readScreenLocked".
#include <dlfcn.h>
#include <node_api.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "host_window.h"
#include "session_lock.h"

namespace window_material {
namespace {

constexpr std::size_t kWindowHandleSize = 8;
constexpr std::int32_t kMinimumBlurRadius = 0;
constexpr std::int32_t kMaximumBlurRadius = 100;

using MainConnectionIDFunction = std::int32_t (*)();
using SetWindowBlurRadiusFunction = std::int32_t (*)(std::int32_t connection, std::int32_t window,
                                                     std::int32_t radius);

// Returns true only when both functions were found and the blur call reported 0. With either one
// missing it gives up before touching the window, so the background and shadow stay as they were.
bool setBlurRadius(HostWindow& window, std::int32_t radius) {
  // The window-server functions, looked up by name once per process, found or not. Calls come
  // from the host's one JavaScript thread, so no lock guards the lookup.
  static bool resolved = false;
  static MainConnectionIDFunction mainConnectionID = nullptr;
  static SetWindowBlurRadiusFunction setWindowBlurRadius = nullptr;
  if (!resolved) {
    // Set before the lookups, so a name that was not found is not searched for again on later
    // calls.
    resolved = true;
    // RTLD_DEFAULT searches the libraries already in the process's global scope, so whatever
    // provides these names has to be loaded there before the first call.
    mainConnectionID =
        reinterpret_cast<MainConnectionIDFunction>(dlsym(RTLD_DEFAULT, "CGSMainConnectionID"));
    setWindowBlurRadius = reinterpret_cast<SetWindowBlurRadiusFunction>(
        dlsym(RTLD_DEFAULT, "CGSSetWindowBackgroundBlurRadius"));
  }
  if (!mainConnectionID || !setWindowBlurRadius) {
    return false;
  }
  // Ends with a round trip to the X server, so the window is already translucent when the blur
  // function runs.
  window.makeTranslucent();
  const std::int32_t connection = mainConnectionID();
  const std::int32_t status = setWindowBlurRadius(connection, window.windowNumber(), radius);
  // The shadow follows the new shape whether or not the window server took the radius.
  window.enableShadow();
  return status == 0;
}

napi_value booleanValue(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

// The handle's 8 bytes hold the host window's X window id in native byte order.
std::optional<std::uint64_t> readWindowHandle(napi_env env, napi_value buffer) {
  void* data = nullptr;
  std::size_t length = 0;
  // Anything but exactly 8 bytes is refused, so the copy below fills the whole integer and never
  // reads past the buffer.
  if (napi_get_buffer_info(env, buffer, &data, &length) != napi_ok || length != kWindowHandleSize) {
    return std::nullopt;
  }
  std::uint64_t handle = 0;
  // Copied rather than cast, because a buffer's data need not be aligned for a 64-bit read.
  std::memcpy(&handle, data, sizeof handle);
  return handle;
}

// Bad arguments, a window that cannot be found and a refused radius all come back as false; no
// exception is thrown here.
napi_value setBackgroundBlurRadius(napi_env env, napi_callback_info info) {
  std::size_t argc = 2;
  napi_value argv[2] = {};
  // After the call argc holds the number of arguments actually passed, so one or three are refused
  // as well.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 2) {
    return booleanValue(env, false);
  }
  const std::optional<std::uint64_t> handle = readWindowHandle(env, argv[0]);
  if (!handle) {
    return booleanValue(env, false);
  }
  std::int32_t radius = 0;
  // Fails for anything that is not a number; a fraction is cut off, so 12.7 arrives as 12.
  if (napi_get_value_int32(env, argv[1], &radius) != napi_ok) {
    return booleanValue(env, false);
  }
  // Each call opens its own X connection, which closes when `window` goes out of scope.
  std::optional<HostWindow> window = HostWindow::find(*handle);
  if (!window) {
    return booleanValue(env, false);
  }
  // Out-of-range radii are pulled to the nearest limit instead of being refused: -5 becomes 0 and
  // 250 becomes 100.
  return booleanValue(
      env, setBlurRadius(*window, std::clamp(radius, kMinimumBlurRadius, kMaximumBlurRadius)));
}

napi_value readScreenLocked(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  // Tests whether there is an answer, not what it is: an unlocked session still takes this branch
  // and gives false, while null means unknown.
  if (const std::optional<bool> locked = readSessionLocked()) {
    napi_get_boolean(env, *locked, &result);
  } else {
    napi_get_null(env, &result);
  }
  return result;
}

}  // namespace
}  // namespace window_material

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const struct {
    const char* name;
    napi_callback callback;
  } functions[] = {
      {"setBackgroundBlurRadius", window_material::setBackgroundBlurRadius},
      {"readScreenLocked", window_material::readScreenLocked},
  };
  for (const auto& [name, callback] : functions) {
    napi_value function = nullptr;
    if (napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function) ==
        napi_ok) {
      napi_set_named_property(env, exports, name, function);
    }
  }
  return exports;
}
