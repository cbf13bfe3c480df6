#pragma once

#include <cstdint>

namespace e2e {

// The colour, 0xRRGGBB, that pattern_window paints at (x, y) of its window: red follows x, green
// follows y, blue marks the 256-pixel tile. Every pixel of a window up to 4096 × 4096 differs.
inline std::uint32_t patternPixel(int x, int y) {
  const auto red = static_cast<std::uint32_t>(x & 0xff);
  const auto green = static_cast<std::uint32_t>(y & 0xff);
  const auto blue = static_cast<std::uint32_t>(((x >> 8) * 16 + (y >> 8) * 4 + 0x20) & 0xff);
  return red << 16 | green << 8 | blue;
}

}  // namespace e2e
