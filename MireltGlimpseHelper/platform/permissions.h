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
  // Records or installs what the desktop needs in order to grant the permissions to this program,
  // where it grants them by a record of its own (KWin: a desktop entry naming its privileged
  // protocols, from the program's next start; GNOME: the shell extension, from the next login);
  // nothing elsewhere. The value is true when what was installed takes effect only at the next
  // login; a failure says what could not be recorded.
  virtual Result<bool> prepareSetup() { return false; }
};

}  // namespace glimpse
