#pragma once

#include <cstdint>
#include <string>

#include "harness.h"

namespace e2e {

// The path of the pattern_window test client.
std::string patternWindowPath();

// The colour, 0xRRGGBB, that pattern_window paints at (x, y) of its window: red follows x, green
// follows y, blue marks the 256-pixel tile. Every pixel of a window up to 4096 × 4096 differs.
std::uint32_t patternPixel(int x, int y);

// A pattern_window client on `server`; returns its window id once it is mapped (0 if it never
// reported one). `extra` is appended to the command line (e.g. {"--animate", "20"}).
std::uint32_t startPatternWindow(XServer& server, const std::string& title, int width, int height,
                                 int x = 0, int y = 0, const std::vector<std::string>& extra = {});

}  // namespace e2e
