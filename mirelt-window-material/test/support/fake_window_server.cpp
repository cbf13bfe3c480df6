// A stand-in for the window server's two blur functions, for tests. Loaded into the test process
// with RTLD_GLOBAL, its functions are what the addon finds by name; its exports let the test read
// the calls that reached it and choose what the blur function answers.
//
// Built with FAKE_WINDOW_SERVER_CONNECTION_ONLY it provides only "CGSMainConnectionID".
#include <node_api.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t kConnectionID = 7301;

struct BlurCall {
  std::int32_t connection;
  std::int32_t window;
  std::int32_t radius;
};

std::vector<BlurCall> blurCalls;
std::int32_t blurResult = 0;

napi_value calls(napi_env env, napi_callback_info) {
  napi_value list = nullptr;
  napi_create_array_with_length(env, blurCalls.size(), &list);
  for (std::uint32_t index = 0; index < blurCalls.size(); ++index) {
    const BlurCall& call = blurCalls[index];
    napi_value entry = nullptr;
    napi_create_object(env, &entry);
    for (const auto& [name, number] :
         {std::pair{"connection", call.connection}, std::pair{"window", call.window},
          std::pair{"radius", call.radius}}) {
      napi_value value = nullptr;
      napi_create_int32(env, number, &value);
      napi_set_named_property(env, entry, name, value);
    }
    napi_set_element(env, list, index, entry);
  }
  return list;
}

napi_value setBlurResult(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1] = {};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (argc != 1 || napi_get_value_int32(env, argv[0], &blurResult) != napi_ok) {
    napi_throw_type_error(env, nullptr, "setBlurResult takes one number");
  }
  return nullptr;
}

}  // namespace

extern "C" {

NAPI_MODULE_EXPORT std::int32_t CGSMainConnectionID() {
  return kConnectionID;
}

#ifndef FAKE_WINDOW_SERVER_CONNECTION_ONLY
NAPI_MODULE_EXPORT std::int32_t CGSSetWindowBackgroundBlurRadius(std::int32_t connection,
                                                                 std::int32_t window,
                                                                 std::int32_t radius) {
  blurCalls.push_back({connection, window, radius});
  return blurResult;
}
#endif

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_value function = nullptr;
  napi_create_function(env, "calls", NAPI_AUTO_LENGTH, calls, nullptr, &function);
  napi_set_named_property(env, exports, "calls", function);
  napi_create_function(env, "setBlurResult", NAPI_AUTO_LENGTH, setBlurResult, nullptr, &function);
  napi_set_named_property(env, exports, "setBlurResult", function);
  napi_value connection = nullptr;
  napi_create_int32(env, kConnectionID, &connection);
  napi_set_named_property(env, exports, "connectionID", connection);
  return exports;
}
}
