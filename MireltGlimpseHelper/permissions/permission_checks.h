#pragma once

#include <optional>

#include "core/emitter.h"
#include "core/options.h"
#include "platform/permissions.h"

namespace glimpse {

// The result of a check: for each permission, absent when it was not examined, otherwise whether
// it is granted.
struct GlimpsePermissionState {
  std::optional<bool> accessibility;
  std::optional<bool> inputMonitoring;
  std::optional<bool> screenRecording;

  std::optional<bool>& operator[](GlimpsePermission permission);
  const std::optional<bool>& operator[](GlimpsePermission permission) const;

  friend bool operator==(const GlimpsePermissionState&, const GlimpsePermissionState&) = default;
};

// Checks each permission of `permissions` without any prompt.
GlimpsePermissionState preflightGlimpsePermissions(const PermissionSet& permissions,
                                                   PermissionsPlatform& platform);

// Asks the system for each permission of `permissions` that the first check finds missing
// (Accessibility, then Screen Recording, then Input Monitoring), then checks again. Nothing waits
// for the user: the result is what the second check reads at once.
GlimpsePermissionState requestGlimpsePermissions(const PermissionSet& permissions,
                                                 PermissionsPlatform& platform);

// Writes the `permissions` event: one "granted" or "denied" per examined permission.
void emitPermissions(NDJSONEmitter& emitter, const GlimpsePermissionState& state,
                     bool activeAfterLogin = false);

}  // namespace glimpse
