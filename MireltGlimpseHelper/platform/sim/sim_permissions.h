#pragma once

#include <set>
#include <vector>

#include "platform/permissions.h"

namespace glimpse {

// Scriptable permissions: `granted` holds what checks answer, and a request grants its permission
// when it is in `grantedOnRequest` (a user who accepts the prompt at once). Every call is
// recorded in order.
class SimPermissions : public PermissionsPlatform {
 public:
  enum class CallKind { check, request };
  struct Call {
    CallKind kind;
    GlimpsePermission permission;
    friend bool operator==(const Call&, const Call&) = default;
  };

  bool isGranted(GlimpsePermission permission) override;
  bool request(GlimpsePermission permission) override;

  // The permissions that were requested, in call order.
  std::vector<GlimpsePermission> requests() const;

  PermissionSet granted;
  PermissionSet grantedOnRequest;
  std::vector<Call> calls;
};

}  // namespace glimpse
