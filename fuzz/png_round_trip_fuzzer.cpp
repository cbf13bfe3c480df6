// The PNG encoder with images made from the input: it encodes every image, and libspng and libpng
// both decode the PNG to the image's pixels (straight alpha, RGB when all pixels are opaque).
//
// Input: width and height (16 bits each, little-endian), a flags byte (bit 0: every pixel
// opaque, bit 1: rows padded), then records of five bytes, used over and over until the image is
// full: blue, green, red, alpha and a count. A count below 128 repeats the pixel count + 1 times
// (flat colour and runs); from 128 on, (count − 127) × 64 pixels of noise around it follow, from
// a generator seeded by the record. Repeating records give the long repeated strings of screens.

#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "image/image.h"
#include "image/png_encoder.h"
#include "image/testing/reference_decoders.h"

namespace {

constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kRecordBytes = 5;
// Enough pixels for several bands of the encoder, few enough for many runs a second.
constexpr std::size_t kMostPixels = 1 << 16;

glimpse::Image imageFrom(const std::uint8_t* data, std::size_t size) {
  const int width = 1 + (data[0] | data[1] << 8) % 4096;
  int height = 1 + (data[2] | data[3] << 8) % 1024;
  height = std::min<int>(height, static_cast<int>(std::max<std::size_t>(1, kMostPixels / width)));
  const bool opaque = (data[4] & 1) != 0;
  const bool padded = (data[4] & 2) != 0;
  glimpse::Image image = glimpse::Image::make(width, height);
  if (padded) {
    image.stride += 12;
    image.pixels.assign(image.stride * static_cast<std::size_t>(height), 0xEE);
  }
  const std::uint8_t* records = data + kHeaderBytes;
  const std::size_t recordCount = (size - kHeaderBytes) / kRecordBytes;
  std::size_t record = 0;
  std::size_t remaining = 0;
  std::uint32_t noise = 0;
  std::uint8_t base[4] = {0, 0, 0, 255};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (remaining == 0 && recordCount > 0) {
        const std::uint8_t* r = records + (record++ % recordCount) * kRecordBytes;
        std::memcpy(base, r, 4);
        remaining = r[4] < 128 ? r[4] + 1u : (r[4] - 127u) * 64;
        noise = r[4] < 128 ? 0 : (r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24) | 1;
      }
      if (remaining > 0)
        --remaining;
      std::uint8_t pixel[4];
      std::memcpy(pixel, base, 4);
      if (noise != 0) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        for (int c = 0; c < 4; ++c)
          pixel[c] = static_cast<std::uint8_t>(pixel[c] + (noise >> (c * 8) & 15) - 8);
      }
      if (opaque)
        pixel[3] = 255;
      for (int c = 0; c < 3; ++c)  // premultiplied: no colour above alpha
        pixel[c] = std::min(pixel[c], pixel[3]);
      std::memcpy(image.row(y) + x * 4, pixel, 4);
    }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const glimpse::Image image = imageFrom(data, size);
  const glimpse::Result<std::vector<std::uint8_t>> png = glimpse::encodePNG(image);
  FUZZ_CHECK(png.ok());
  const glimpse::ReferenceDecoded decoded = glimpse::decodeWithLibspng(*png);
  const std::vector<std::uint8_t>& rgba = decoded.rgba;
  FUZZ_CHECK(rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  FUZZ_CHECK(glimpse::decodeWithLibpng(*png) == rgba);
  bool opaque = true;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* in = image.row(y) + x * 4;
      const std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      const unsigned alpha = in[3];
      opaque = opaque && alpha == 255;
      FUZZ_CHECK(out[3] == alpha);
      // Premultiplied again, the straight colour gives back the captured one.
      for (int c = 0; c < 3; ++c)
        FUZZ_CHECK((out[c] * alpha + 127) / 255 == in[2 - c]);
    }
  FUZZ_CHECK(decoded.colourType ==
             (opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA));
  return 0;
}
