#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "pattern_pixels.h"

namespace e2e {

// The path of the pattern_window test client.
std::string patternWindowPath();

// A pattern_window client on `server`; returns its window id once it is mapped (0 if it never
// reported one). `extra` is appended to the command line (e.g. {"--animate", "20"}).
std::uint32_t startPatternWindow(XServer& server, const std::string& title, int width, int height,
                                 int x = 0, int y = 0, const std::vector<std::string>& extra = {});

}  // namespace e2e
