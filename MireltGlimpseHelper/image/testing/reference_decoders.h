#pragma once

// PNG decoding by the two reference libraries, for tests and fuzzers of the encoder.

#include <png.h>
#include <spng.h>

#include <cstdint>
#include <vector>

namespace glimpse {

struct ReferenceDecoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colourType = -1;
  std::vector<std::uint8_t> rgba;  // 8 bits per channel, straight alpha; empty when refused
};

// libspng's decoding, which verifies every CRC and the Adler-32.
inline ReferenceDecoded decodeWithLibspng(const std::vector<std::uint8_t>& png) {
  ReferenceDecoded decoded;
  spng_ctx* context = spng_ctx_new(0);
  spng_ihdr header{};
  std::size_t size = 0;
  if (spng_set_png_buffer(context, png.data(), png.size()) == 0 &&
      spng_get_ihdr(context, &header) == 0 &&
      spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0) {
    decoded.width = header.width;
    decoded.height = header.height;
    decoded.colourType = header.color_type;
    decoded.rgba.resize(size);
    if (spng_decode_image(context, decoded.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0)
      decoded.rgba.clear();
  }
  spng_ctx_free(context);
  return decoded;
}

// libpng's decoding (its simplified API) as 8-bit RGBA with straight alpha; empty when refused.
inline std::vector<std::uint8_t> decodeWithLibpng(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    rgba.clear();
  png_image_free(&image);
  return rgba;
}

}  // namespace glimpse
