#pragma once

#include "core/options.h"

namespace glimpse {

// The privacy permissions of the running helper.
class PermissionsPlatform {
 public:
  virtual ~PermissionsPlatform() = default;
  // Whether `permission` is granted now; never prompts.
  virtual bool isGranted(GlimpsePermission permission) = 0;
  // Asks the system to grant `permission`, which may show its prompt or settings and returns at
  // once; the answer is the system's immediate reply, which callers do not rely on.
  virtual bool request(GlimpsePermission permission) = 0;
  // Installs what the desktop needs before it can grant the permissions, where the helper can;
  // true when the desktop takes it up only at the next login.
  virtual bool prepareSetup() { return false; }
};

}  // namespace glimpse
