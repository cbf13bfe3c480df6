#pragma once

#include <chrono>
#include <string>

namespace glimpse {

// ISO 8601 internet date-time in UTC with milliseconds, e.g. "2025-03-07T14:05:09.042Z".
std::string timestampText(std::chrono::system_clock::time_point time);
// The timestamp of this moment; every event producer takes it when it builds its event.
std::string timestampNow();

}  // namespace glimpse
