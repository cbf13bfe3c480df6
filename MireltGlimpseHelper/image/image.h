#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace glimpse {

// A bitmap in memory: premultiplied BGRA, 8 bits per channel, sRGB. Rows are `stride` bytes
// apart (at least 4 × width).
struct Image {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels;

  // A width × height image with tightly packed rows, all pixels transparent black.
  static Image make(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::size_t>(width) * 4;
    image.pixels.assign(image.stride * static_cast<std::size_t>(height), 0);
    return image;
  }

  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* row(int y) { return pixels.data() + stride * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const {
    return pixels.data() + stride * static_cast<std::size_t>(y);
  }
};

// Pixels laid out like an Image's, owned by an Image or by something else (a shared memory
// segment, say).
struct ImageView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;

  ImageView() = default;
  ImageView(const std::uint8_t* data, int width, int height, std::size_t stride)
      : data(data), width(width), height(height), stride(stride) {}
  // Implicit: an Image is read wherever a view is.
  ImageView(const Image& image)
      : ImageView(image.pixels.data(), image.width, image.height, image.stride) {}

  bool empty() const { return width <= 0 || height <= 0; }
  const std::uint8_t* row(int y) const { return data + stride * static_cast<std::size_t>(y); }
};

// Frames and snapshots travel between queues without copying their pixels.
using SharedImage = std::shared_ptr<const Image>;

}  // namespace glimpse
