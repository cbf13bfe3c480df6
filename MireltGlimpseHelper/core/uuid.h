#pragma once

#include <string>

namespace glimpse {

// A random (version 4) UUID in lower case, e.g. "3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9f1a2b".
std::string makeUUID();

}  // namespace glimpse
