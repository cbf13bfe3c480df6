/*
 * Answers permission checks and requests from scripted sets, and logs each call before answering
 * it, so a refused request still shows up in requests().
 */
#include "platform/sim/sim_permissions.h"

namespace glimpse {

bool SimPermissions::isGranted(GlimpsePermission permission) {
  calls.push_back({CallKind::check, permission});
  return granted.contains(permission);
}

bool SimPermissions::request(GlimpsePermission permission) {
  calls.push_back({CallKind::request, permission});
  // The grant lasts: later isGranted calls for this permission return true as well.
  if (grantedOnRequest.contains(permission))
    granted.insert(permission);
  return granted.contains(permission);
}

std::vector<GlimpsePermission> SimPermissions::requests() const {
  std::vector<GlimpsePermission> requested;
  for (const Call& call : calls) {
    if (call.kind == CallKind::request)
      requested.push_back(call.permission);
  }
  return requested;
}

}  // namespace glimpse
