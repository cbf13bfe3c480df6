#pragma once

#include "core/options.h"
#include "core/result.h"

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
  // Records what the desktop needs in order to grant the permissions to this program from its
  // next start, where it grants them by a record of its own (KWin: a desktop entry naming its
  // privileged protocols); nothing elsewhere. A failure says what could not be recorded.
  virtual Result<void> prepareSetup() { return {}; }
};

}  // namespace glimpse
