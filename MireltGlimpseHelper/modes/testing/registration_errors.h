#pragma once

#include <nlohmann/json.hpp>

namespace glimpse {

// The `error` events (without their time stamp) of a registry that cannot place this copy of the
// app, as the request, setup and guide modes give them.
inline nlohmann::json cannotLocateAppError(const char* code) {
  return {{"type", "error"},
          {"code", code},
          {"message",
           "macOS cannot locate this running app for permission setup. Move this app to "
           "Applications and reopen it before granting access."}};
}
inline nlohmann::json otherCopyOfAppError() {
  return {{"type", "error"},
          {"code", "permission_setup_identity_mismatch"},
          {"message",
           "macOS is finding another copy of this app. Quit the other copies, then reopen the "
           "copy in Applications and try setup again."}};
}

}  // namespace glimpse
