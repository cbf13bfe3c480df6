/*
 * Works out where the visible pixels of a mapped frame buffer lie, and returns nothing if the
 * chunk cannot hold the whole frame or the crop leaves no pixels. The bounds are checked for the
 * uncropped frame first, so a crop clamped into it stays within the chunk.
 */
#include "platform/portal/pipewire/frame_layout.h"

#include <algorithm>

namespace glimpse {

std::optional<FrameLayout> frameLayout(const BufferChunk& chunk, std::uint32_t width,
                                       std::uint32_t height,
                                       const std::optional<FrameRegion>& crop) {
  // The offset is compared first, so that the subtraction cannot wrap below zero.
  if (width == 0 || height == 0 || chunk.stride < 0 || chunk.offset > chunk.mappedSize ||
      chunk.size > chunk.mappedSize - chunk.offset) {
    return std::nullopt;
  }
  const std::uint64_t rowBytes = std::uint64_t{width} * kBytesPerPixel;
  // A stride of 0 is taken as tightly packed rows.
  const std::uint64_t stride =
      chunk.stride > 0 ? static_cast<std::uint64_t>(chunk.stride) : rowBytes;
  // The last row needs no padding: 3 rows of 400 bytes at stride 512 need 1424 bytes, not 1536.
  if (stride < rowBytes || stride * (height - 1) + rowBytes > chunk.size)
    return std::nullopt;
  std::int64_t left = 0, top = 0, regionWidth = width, regionHeight = height;
  if (crop) {
    left = std::clamp<std::int64_t>(crop->x, 0, width);
    top = std::clamp<std::int64_t>(crop->y, 0, height);
    // A crop at x 1900, 100 wide, in a 1920-wide frame keeps 20 columns.
    regionWidth = std::min<std::int64_t>(crop->width, width - left);
    regionHeight = std::min<std::int64_t>(crop->height, height - top);
  }
  if (regionWidth <= 0 || regionHeight <= 0)
    return std::nullopt;
  return FrameLayout{.firstPixel = static_cast<std::size_t>(
                         chunk.offset + stride * static_cast<std::uint64_t>(top) +
                         kBytesPerPixel * static_cast<std::uint64_t>(left)),
                     .stride = static_cast<std::size_t>(stride),
                     .width = static_cast<int>(regionWidth),
                     .height = static_cast<int>(regionHeight)};
}

}  // namespace glimpse
