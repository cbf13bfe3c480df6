#pragma once

#include <nlohmann/json.hpp>

namespace glimpse {

// The `error` events (without their time stamp) of a registry that cannot place this copy of the
// app, as the request, setup and guide modes give them.
inline nlohmann::json cannotLocateAppError(const char* code) {
  return {{"type", "error"},
          {"code", code},
          {"message",
           "The application registry cannot locate this app for permission setup. Check that its "
           "Contents/Info.plist names a bundle identifier and that the user's applications folder "
           "can be written, then reopen it before granting access."}};
}
inline nlohmann::json otherCopyOfAppError() {
  return {{"type", "error"},
          {"code", "permission_setup_identity_mismatch"},
          {"message",
           "The application registry finds another copy of this app. Remove the other copy's "
           "desktop entry, then reopen this copy and try setup again."}};
}

}  // namespace glimpse
