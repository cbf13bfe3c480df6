/*
 * Encodes small synthetic BGRA images and checks the result from outside the encoder. Pixel and
 * size checks go through a separate libjpeg-turbo decompressor, while the quality check reads the
 * quantisation table straight from the JPEG bytes. Returned spans point into the encoder's own
 * buffer, so each test finishes with one result before it encodes again with the same encoder.
 */
#include "image/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <vector>

namespace glimpse {
namespace {

// Left half pure red, right half pure blue (BGRA bytes), with a gradient of noise on top so
// that the quality setting changes the size.
Image makeTwoColourImage(int width, int height, bool noisy) {
  Image image = Image::make(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      const bool red = x < width / 2;
      const std::uint8_t noise = noisy ? static_cast<std::uint8_t>((x * 7 + y * 13) % 32) : 0;
      // Noise stays within 0 to 31, so the dominant channel never falls below 224 and the halves
      // remain clearly red and blue.
      row[x * 4 + 0] = red ? noise : 255 - noise;  // blue
      row[x * 4 + 1] = noise;                      // green
      row[x * 4 + 2] = red ? 255 - noise : noise;  // red
      row[x * 4 + 3] = 255;
    }
  }
  return image;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(std::span<const std::uint8_t> jpeg) {
  Decoded decoded;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  int colourspace = 0;
  // The header has to be read first: it supplies the dimensions that size the pixel buffer.
  EXPECT_EQ(0, tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &decoded.width,
                                   &decoded.height, &subsampling, &colourspace));
  decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  // The pitch of 0 means tightly packed rows, so pixel (x, y) starts at (y * width + x) * 3.
  EXPECT_EQ(0, tjDecompress2(handle, jpeg.data(), jpeg.size(), decoded.rgb.data(), decoded.width, 0,
                             decoded.height, TJPF_RGB, 0));
  tjDestroy(handle);
  return decoded;
}

// The first entry of the first quantisation table: libjpeg scales the standard luminance table
// (whose first entry is 16) by the quality.
int firstLuminanceQuantiser(std::span<const std::uint8_t> jpeg) {
  for (std::size_t i = 0; i + 5 < jpeg.size(); ++i) {
    // The marker takes two bytes, the segment length two more and the precision and table number
    // one, which puts the first entry at offset 5.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB)
      return jpeg[i + 5];
  }
  // No table entry can be negative, so a missing table fails the comparison.
  return -1;
}

TEST(JPEGEncoderTest, KeepsSizeAndChannelOrder) {
  JPEGEncoder encoder;
  const Result<std::span<const std::uint8_t>> jpeg =
      encoder.encode(makeTwoColourImage(96, 40, false), 0.7);
  ASSERT_TRUE(jpeg.ok()) << jpeg.failure().message;
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ(0xFF, (*jpeg)[0]);
  EXPECT_EQ(0xD8, (*jpeg)[1]);
  EXPECT_EQ(0xFF, (*jpeg)[jpeg->size() - 2]);
  EXPECT_EQ(0xD9, (*jpeg)[jpeg->size() - 1]);

  const Decoded decoded = decode(*jpeg);
  ASSERT_EQ(96, decoded.width);
  ASSERT_EQ(40, decoded.height);
  const auto pixel = [&](int x, int y) {
    return &decoded.rgb[static_cast<std::size_t>(y * 96 + x) * 3];
  };
  // Both samples lie far from the colour change at x = 48, where shared chroma could blend red and
  // blue.
  const std::uint8_t* left = pixel(10, 20);
  const std::uint8_t* right = pixel(85, 20);
  EXPECT_GT(left[0], 230);
  EXPECT_LT(left[2], 25);
  EXPECT_LT(right[0], 25);
  EXPECT_GT(right[2], 230);
}

TEST(JPEGEncoderTest, QualitySetsTheQuantisationTables) {
  struct Case {
    double quality;
    int libjpegQuality;
    int firstQuantiser;  // 16 scaled by (200 - 2q)% for q >= 50, by 5000/q % below
  };
  // At 70 the scale is 200 - 140 = 60 %, and 16 becomes 9.6, rounded to 10. At 100 the scale is 0
  // %, but entries are kept at 1 or more. At 25 it is 5000 / 25 = 200 %, giving 32.
  const Case cases[] = {{0.7, 70, 10}, {1.0, 100, 1}, {0.5, 50, 16}, {0.25, 25, 32}};
  JPEGEncoder encoder;
  const Image image = makeTwoColourImage(64, 64, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(c.libjpegQuality, JPEGEncoder::libjpegQuality(c.quality));
    const auto jpeg = encoder.encode(image, c.quality);
    ASSERT_TRUE(jpeg.ok());
    EXPECT_EQ(c.firstQuantiser, firstLuminanceQuantiser(*jpeg));
  }
}

TEST(JPEGEncoderTest, QualityOutsideTheRangeIsClamped) {
  EXPECT_EQ(1, JPEGEncoder::libjpegQuality(0.0));
  EXPECT_EQ(1, JPEGEncoder::libjpegQuality(-3.0));
  EXPECT_EQ(100, JPEGEncoder::libjpegQuality(7.0));
  // NaN takes the early return for non-finite values, because rounding it to an integer has no
  // defined result.
  EXPECT_EQ(100, JPEGEncoder::libjpegQuality(std::nan("")));
}

TEST(JPEGEncoderTest, HonoursRowPaddingAndReusesItsBufferAcrossSizes) {
  JPEGEncoder encoder;
  // A 30 × 10 image whose rows are padded to 160 bytes; the padding is garbage.
  const Image packed = makeTwoColourImage(30, 10, false);
  Image padded;
  padded.width = 30;
  padded.height = 10;
  padded.stride = 160;
  padded.pixels.assign(padded.stride * 10, 0x5A);
  for (int y = 0; y < 10; ++y)
    std::copy_n(packed.row(y), 120, padded.row(y));

  // The largest image comes first, so the smaller ones reuse a buffer bigger than they need, and
  // the span's length must come from the compressor rather than the capacity.
  const std::vector<Image> images = {makeTwoColourImage(800, 600, true), padded,
                                     makeTwoColourImage(3, 2, false)};
  for (const Image& image : images) {
    const auto jpeg = encoder.encode(image, 0.7);
    ASSERT_TRUE(jpeg.ok());
    const Decoded decoded = decode(*jpeg);
    EXPECT_EQ(image.width, decoded.width);
    EXPECT_EQ(image.height, decoded.height);
  }
  const auto jpeg = encoder.encode(padded, 0.7);
  ASSERT_TRUE(jpeg.ok());
  const Decoded decoded = decode(*jpeg);
  // Were the stride ignored, pixel (2, 5) would be read at byte 5 * 120 + 8 = 608, which is byte
  // 128 of padded row 3 and thus padding.
  EXPECT_GT(decoded.rgb[std::size_t{5 * 30 + 2} * 3],
            230);  // red at the left, not the padding's grey
}

TEST(JPEGEncoderTest, RefusesImagesWithoutPixels) {
  Image truncated = Image::make(16, 16);
  truncated.pixels.resize(100);
  Image narrowStride = Image::make(16, 16);
  // A 16-pixel row needs 64 bytes. The pixel data still covers 32 * 16 = 512 bytes, so the size
  // check alone would let this image through.
  narrowStride.stride = 32;
  const Image images[] = {Image{}, Image::make(0, 5), truncated, narrowStride};
  JPEGEncoder encoder;
  for (const Image& image : images) {
    const auto jpeg = encoder.encode(image, 0.7);
    ASSERT_FALSE(jpeg.ok());
    EXPECT_EQ("jpeg_encode_failed", jpeg.failure().code);
  }
}

}  // namespace
}  // namespace glimpse
