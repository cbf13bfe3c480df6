/*
 * Checks, requests and reports the permissions the helper needs. A check fills one optional per
 * selected permission and leaves the others empty; a request checks, prompts for what is missing
 * and checks again. The emitter turns such a state into one event, and empty entries are left out
 * of it.
 */
#include "permissions/permission_checks.h"

#include <array>
#include <string>
#include <utility>

namespace glimpse {

namespace {

// Also the order in which emitPermissions lists its entries.
constexpr std::array<GlimpsePermission, 3> checkOrder{GlimpsePermission::accessibility,
                                                      GlimpsePermission::inputMonitoring,
                                                      GlimpsePermission::screenRecording};

// Prompts are raised in this order, which differs from the check order.
constexpr std::array<GlimpsePermission, 3> requestOrder{GlimpsePermission::accessibility,
                                                        GlimpsePermission::screenRecording,
                                                        GlimpsePermission::inputMonitoring};

}  // namespace

// Screen Recording leaves the switch by break, so the function ends in a return on every path.
const std::optional<bool>& GlimpsePermissionState::operator[](GlimpsePermission permission) const {
  switch (permission) {
    case GlimpsePermission::accessibility:
      return accessibility;
    case GlimpsePermission::inputMonitoring:
      return inputMonitoring;
    case GlimpsePermission::screenRecording:
      break;
  }
  return screenRecording;
}

std::optional<bool>& GlimpsePermissionState::operator[](GlimpsePermission permission) {
  // as_const picks the const overload; without it this operator would call itself forever. The
  // cast is sound because this object is not const here.
  return const_cast<std::optional<bool>&>(std::as_const(*this)[permission]);
}

GlimpsePermissionState preflightGlimpsePermissions(const PermissionSet& permissions,
                                                   PermissionsPlatform& platform) {
  GlimpsePermissionState state;
  for (const GlimpsePermission permission : checkOrder) {
    if (permissions.contains(permission))
      state[permission] = platform.isGranted(permission);
  }
  return state;
}

GlimpsePermissionState requestGlimpsePermissions(const PermissionSet& permissions,
                                                 PermissionsPlatform& platform) {
  const GlimpsePermissionState before = preflightGlimpsePermissions(permissions, platform);
  for (const GlimpsePermission permission : requestOrder) {
    // An unselected permission is empty, and an empty optional does not equal false, so it is
    // never requested. Testing with ! would prompt for it.
    if (before[permission] == false)
      platform.request(permission);
  }
  return preflightGlimpsePermissions(permissions, platform);
}

void emitPermissions(NDJSONEmitter& emitter, const GlimpsePermissionState& state,
                     bool activeAfterLogin) {
  std::vector<std::pair<std::string, bool>> granted;
  for (const GlimpsePermission permission : checkOrder) {
    // The condition tests whether an answer exists, not its value, so a denied permission is still
    // reported.
    if (const std::optional<bool>& answer = state[permission])
      granted.emplace_back(rawValue(permission), *answer);
  }
  emitter.emitPermissions(granted, activeAfterLogin);
}

}  // namespace glimpse
