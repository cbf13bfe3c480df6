#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace glimpse {

// What a producer says of the data of one buffer: the size mapped for it, and where in the
// mapping its chunk of pixels lies.
struct BufferChunk {
  std::uint64_t mappedSize = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  // Bytes from one row to the next; 0 when the producer leaves it out (rows packed).
  std::int32_t stride = 0;
};

// A part of the frame in pixels, as the producer's crop region names it.
struct FrameRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the pixels to read lie in the mapping: the first pixel's byte, the distance between rows,
// and the size in pixels.
struct FrameLayout {
  std::size_t firstPixel = 0;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// Every format the consumer agrees to has four bytes a pixel.
inline constexpr std::size_t kBytesPerPixel = 4;

// The layout of a frame of the agreed `width` × `height` in `chunk`, cut to `crop` (clamped to
// the frame) when the producer names one. Nothing when the chunk does not hold the whole frame
// inside the mapping (an offset or size past its end, a stride shorter than a row, too few rows),
// when nothing was agreed yet, or when the crop leaves nothing: such a buffer is skipped.
std::optional<FrameLayout> frameLayout(const BufferChunk& chunk, std::uint32_t width,
                                       std::uint32_t height,
                                       const std::optional<FrameRegion>& crop);

}  // namespace glimpse
