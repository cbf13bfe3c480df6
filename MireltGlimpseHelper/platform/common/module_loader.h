#pragma once

#include "core/result.h"

namespace glimpse {

// How the loader binds a module and its libraries.
struct ModuleBinding {
  // The module's code is used by modules loaded later: its symbols are made global, so that
  // theirs bind to its copy.
  bool shared = false;
  // A library of the module's (its soname) whose own dependencies are many and bind thousands of
  // symbols among themselves: it is loaded first, each of its libraries searching that library's
  // dependencies before the helper and its C runtime.
  const char* library = nullptr;
};

// The entry point `entry` of the module `name` in the executable's folder, where the helper's
// desktop modules are installed. The module stays loaded for the life of the process. A failure
// names the module and the loader's reason: the installation is incomplete.
Result<void*> moduleEntry(const char* name, const char* entry, ModuleBinding binding = {});

}  // namespace glimpse
