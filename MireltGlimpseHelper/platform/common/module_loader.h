#pragma once

#include "core/result.h"

namespace glimpse {

// The entry point `entry` of the module `name` in the executable's folder, where the helper's
// desktop modules are installed. The module stays loaded for the life of the process; a module
// whose code later modules use (`shared`) makes its symbols global, so that those bind to its
// copy. A failure names the module and the loader's reason: the installation is incomplete.
Result<void*> moduleEntry(const char* name, const char* entry, bool shared = false);

}  // namespace glimpse
