#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glimpse {

// The program file of a process of this machine; nothing when it cannot be read.
std::optional<std::string> executablePath(std::int32_t pid);

// Whether no process `pid` runs on this machine any more.
bool processIsGone(std::int32_t pid);

}  // namespace glimpse
