#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "image/data_url.h"
#include "image/png_encoder.h"
#include "image/scale.h"
#include "image/testing/reference_decoders.h"

namespace glimpse {
namespace {

ReferenceDecoded decodePNG(const std::vector<std::uint8_t>& png) {
  ReferenceDecoded decoded = decodeWithLibspng(png);
  // Checksums are verified: a wrong CRC or Adler-32 fails the decode.
  EXPECT_FALSE(decoded.rgba.empty()) << "libspng refused the PNG";
  return decoded;
}

void setPixel(Image& image, int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r,
              std::uint8_t a) {
  std::uint8_t* p = image.row(y) + x * 4;
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

Image noisyImage(int width, int height, bool opaque, unsigned seed) {
  Image image = Image::make(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto a = static_cast<std::uint8_t>(opaque ? 255 : random() % 256);
      // Premultiplied: no colour above alpha.
      setPixel(image, x, y, static_cast<std::uint8_t>(random() % (a + 1)),
               static_cast<std::uint8_t>((x * 3 + y) % (a + 1)),
               static_cast<std::uint8_t>((x / 8) % 2 ? a : 0), a);
    }
  return image;
}

TEST(PNGEncoderTest, RoundTripsOpaqueImagesExactlyAcrossBandSizes) {
  // Sizes below one band, across many bands, and with a single tall column.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {97, 61}, {1500, 400}, {1, 3000}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const Image image = noisyImage(width, height, true, static_cast<unsigned>(width));
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    const ReferenceDecoded decoded = decodePNG(*png);
    ASSERT_EQ(static_cast<std::uint32_t>(width), decoded.width);
    ASSERT_EQ(static_cast<std::uint32_t>(height), decoded.height);
    EXPECT_EQ(SPNG_COLOR_TYPE_TRUECOLOR, decoded.colourType);  // opaque: no alpha channel
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* in = image.row(y) + x * 4;
        const std::uint8_t* out = &decoded.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        ASSERT_EQ(in[2], out[0]);
        ASSERT_EQ(in[1], out[1]);
        ASSERT_EQ(in[0], out[2]);
        ASSERT_EQ(255, out[3]);
      }
  }
}

TEST(PNGEncoderTest, RoundTripsFlatAndNoisyBandsExactlyAndRepeatably) {
  // Flat areas, text-like strokes and pure noise, each spanning several bands, so that all three
  // compressors meet at band seams, each thread's compressors are reused across them, and the
  // flat or the text-like area ends the stream.
  for (const bool flatLast : {false, true}) {
    SCOPED_TRACE(flatLast ? "flat last" : "text last");
    Image image = Image::make(700, 1600);
    std::mt19937 random(5);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const auto noise = static_cast<std::uint8_t>(random());
        const int area = y < 500 ? 0 : y < 1100 ? 1 : 2;
        const bool flat = area == (flatLast ? 2 : 0);
        if (area == 1)
          setPixel(image, x, y, noise, static_cast<std::uint8_t>(noise * 7), noise ^ 0x5A, 255);
        else if (flat)
          setPixel(image, x, y, 240, 240, 240, 255);
        else
          setPixel(image, x, y, (x / 3 + y / 5) % 4 && noise % 16 ? 250 : 20, 200, 30, 255);
      }
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    const ReferenceDecoded decoded = decodePNG(*png);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* in = image.row(y) + x * 4;
        const std::uint8_t* out =
            &decoded.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        ASSERT_EQ((std::array<std::uint8_t, 3>{in[2], in[1], in[0]}),
                  (std::array<std::uint8_t, 3>{out[0], out[1], out[2]}))
            << x << "," << y;
      }
    for (int run = 0; run < 3; ++run) {
      const Result<std::vector<std::uint8_t>> again = encodePNG(image);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*png, *again);
    }
  }
}

// A grey diagonal ramp filters to long runs of one non-zero byte, on which coding single bytes,
// as for noise, would spend at least a bit each; it stays a small fraction of that.
TEST(PNGEncoderTest, KeepsRampsThatFilterToRunsOfOneByteSmall) {
  Image image = Image::make(2048, 256);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto grey = static_cast<std::uint8_t>(x + 7 * y);
      setPixel(image, x, y, grey, grey, grey, 255);
    }
  const Result<std::vector<std::uint8_t>> png = encodePNG(image);
  ASSERT_TRUE(png.ok());
  EXPECT_LT(png->size(), image.width * image.height * 3 / 8 / 20);
  const ReferenceDecoded decoded = decodePNG(*png);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* in = image.row(y) + x * 4;
      const std::uint8_t* out = &decoded.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      ASSERT_EQ((std::array<std::uint8_t, 3>{in[2], in[1], in[0]}),
                (std::array<std::uint8_t, 3>{out[0], out[1], out[2]}))
          << x << "," << y;
    }
}

TEST(PNGEncoderTest, DecodesAlikeWithLibpngAndLibspngAtEdgeSizes) {
  // Rows longer than a band (one row is compressed in several blocks), widths that leave partial
  // bands, a single pixel, and an image whose only translucent pixel is in its last band, which
  // turns the whole image into RGBA.
  struct Case {
    int width, height;
    bool opaque;
    bool translucentLastPixel;
  };
  const Case cases[] = {{1, 1, true, false},     {1, 1, false, false},     {997, 131, true, false},
                        {23000, 4, true, false}, {17000, 3, false, false}, {600, 700, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Image image = noisyImage(c.width, c.height, c.opaque, static_cast<unsigned>(c.height));
    if (c.translucentLastPixel)
      setPixel(image, c.width - 1, c.height - 1, 0, 0, 128, 128);
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    const ReferenceDecoded decoded = decodePNG(*png);
    EXPECT_EQ(c.opaque && !c.translucentLastPixel ? SPNG_COLOR_TYPE_TRUECOLOR
                                                  : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
              decoded.colourType);
    ASSERT_EQ(decoded.rgba, decodeWithLibpng(*png));
    if (!c.opaque)
      continue;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool translucent = c.translucentLastPixel && x == c.width - 1 && y == c.height - 1;
        const std::uint8_t* in = image.row(y) + x * 4;
        const std::array<std::uint8_t, 4> expected =
            translucent ? std::array<std::uint8_t, 4>{255, 0, 0, 128}
                        : std::array<std::uint8_t, 4>{in[2], in[1], in[0], 255};
        const std::uint8_t* out = &decoded.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
        ASSERT_EQ(expected, (std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}))
            << x << "," << y;
      }
  }
}

TEST(PNGEncoderTest, UnpremultipliesTranslucentPixels) {
  Image image = Image::make(4, 1);
  setPixel(image, 0, 0, 0, 0, 128, 128);  // half-transparent pure red
  setPixel(image, 1, 0, 10, 20, 30, 0);   // invalid colour under zero alpha
  setPixel(image, 2, 0, 255, 255, 255, 255);
  setPixel(image, 3, 0, 64, 32, 16, 64);
  const Result<std::vector<std::uint8_t>> png = encodePNG(image);
  ASSERT_TRUE(png.ok());
  const ReferenceDecoded decoded = decodePNG(*png);
  EXPECT_EQ(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, decoded.colourType);
  const std::vector<std::uint8_t> expected = {255, 0,   0,   128, 0,  0,   0,   0,
                                              255, 255, 255, 255, 64, 128, 255, 64};
  EXPECT_EQ(expected, decoded.rgba);
}

TEST(PNGEncoderTest, HonoursRowPaddingAndRefusesImagesWithoutPixels) {
  Image padded = noisyImage(40, 30, false, 3);
  Image wide;
  wide.width = 40;
  wide.height = 30;
  wide.stride = 200;
  wide.pixels.assign(wide.stride * 30, 0xEE);
  for (int y = 0; y < 30; ++y)
    std::copy_n(padded.row(y), 160, wide.row(y));
  const auto packedPNG = encodePNG(padded);
  const auto widePNG = encodePNG(wide);
  ASSERT_TRUE(packedPNG.ok() && widePNG.ok());
  EXPECT_EQ(decodePNG(*packedPNG).rgba, decodePNG(*widePNG).rgba);

  Image truncated = Image::make(8, 8);
  truncated.pixels.resize(10);
  for (const Image& image : {Image{}, Image::make(0, 3), truncated}) {
    const auto png = encodePNG(image);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ("png_encoding_failed", png.failure().code);
    EXPECT_EQ("Could not encode the captured window as PNG.", png.failure().message);
  }
}

TEST(ScaleTest, AveragesAreasWhenShrinking) {
  // 2:1 box path and 3:2 weighted path: a two-colour checkerboard becomes its average.
  const std::pair<int, int> shrinks[] = {{8, 4}, {9, 6}, {10, 3}};
  for (const auto& [from, to] : shrinks) {
    SCOPED_TRACE(testing::Message() << from << " -> " << to);
    Image board = Image::make(from * 2, from);
    for (int y = 0; y < board.height; ++y)
      for (int x = 0; x < board.width; ++x) {
        const std::uint8_t v = (x + y) % 2 ? 200 : 100;
        setPixel(board, x, y, v, v, v, 255);
      }
    const Image small = scaleImage(board, to * 2, to);
    ASSERT_EQ(to * 2, small.width);
    ASSERT_EQ(to, small.height);
    for (int y = 0; y < small.height; ++y)
      for (int x = 0; x < small.width; ++x) {
        const std::uint8_t* p = small.row(y) + x * 4;
        EXPECT_NEAR(150, p[0], from % to ? 20 : 0) << x << "," << y;
        EXPECT_EQ(255, p[3]);
      }
  }
}

// The source pixels of target pixel `target` along an axis, by index, with their weights: the
// share of each that the target covers when shrinking, linear interpolation between the two
// nearest centres when growing.
std::vector<std::pair<int, double>> axisWeights(int sourceSize, int targetSize, int target) {
  const double scale = static_cast<double>(sourceSize) / targetSize;
  if (scale < 1) {
    const double centre = std::clamp((target + 0.5) * scale - 0.5, 0.0, sourceSize - 1.0);
    const int first = std::min(static_cast<int>(centre), sourceSize - 2);
    return {{first, 1 - (centre - first)}, {first + 1, centre - first}};
  }
  std::vector<std::pair<int, double>> weights;
  for (int i = static_cast<int>(target * scale);
       i < std::min<double>(sourceSize, (target + 1) * scale); ++i)
    weights.emplace_back(i, (std::min((target + 1) * scale, i + 1.0) -
                             std::max(target * scale, static_cast<double>(i))) /
                                scale);
  return weights;
}

// Sizes where no target pixel takes more than two source pixels on either axis (shrinks by
// (k + 1) : k, and growth), at widths that leave every remainder of the vector loops: each value
// is the exact filter's within one level.
TEST(ScaleTest, TwoPixelFiltersGiveTheExactValuesAtEveryWidth) {
  const Image source = noisyImage(245, 60, false, 5);
  const std::pair<int, int> targets[] = {{196, 45}, {210, 50}, {183, 40}, {301, 77}, {244, 59}};
  for (const auto& [width, height] : targets) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Image scaled = scaleImage(source, width, height);
    ASSERT_EQ(scaled.width, width);
    for (int y = 0; y < height; ++y) {
      const auto rows = axisWeights(source.height, height, y);
      for (int x = 0; x < width; ++x) {
        const auto columns = axisWeights(source.width, width, x);
        for (int c = 0; c < 4; ++c) {
          double exact = 0;
          for (const auto& [sy, rowWeight] : rows)
            for (const auto& [sx, columnWeight] : columns)
              exact += rowWeight * columnWeight * source.row(sy)[sx * 4 + c];
          ASSERT_NEAR(scaled.row(y)[x * 4 + c], exact, 1.0) << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

TEST(ScaleTest, KeepsFlatColourExactAndPremultipliedInvariant) {
  Image flat = Image::make(37, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      setPixel(flat, x, y, 10, 90, 120, 130);
  const std::pair<int, int> targets[] = {{64, 64}, {5, 3}, {1, 1}, {37, 23}, {74, 46}};
  for (const auto& [width, height] : targets) {
    const Image scaled = scaleImage(flat, width, height);
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4)
      ASSERT_EQ(
          (std::vector<std::uint8_t>{10, 90, 120, 130}),
          std::vector<std::uint8_t>(scaled.pixels.begin() + i, scaled.pixels.begin() + i + 4));
  }
  const Image noisy = noisyImage(101, 77, false, 9);
  for (const auto& [width, height] : targets) {
    const Image scaled = scaleImage(noisy, width, height);
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        ASSERT_LE(scaled.pixels[i + c], scaled.pixels[i + 3]);
  }
}

TEST(ScaleTest, InterpolatesWhenGrowingAndRefusesEmptySizes) {
  Image pair = Image::make(2, 1);
  setPixel(pair, 0, 0, 0, 0, 0, 255);
  setPixel(pair, 1, 0, 200, 200, 200, 255);
  const Image wide = scaleImage(pair, 8, 1);
  // Centres of the outer output pixels lie beyond the source centres: clamped to the ends.
  EXPECT_EQ(0, wide.row(0)[0]);
  EXPECT_EQ(200, wide.row(0)[7 * 4]);
  for (int x = 1; x < 8; ++x)
    EXPECT_LE(wide.row(0)[(x - 1) * 4], wide.row(0)[x * 4]);
  EXPECT_TRUE(scaleImage(pair, 0, 4).empty());
  EXPECT_TRUE(scaleImage(Image{}, 4, 4).empty());
}

// Scaling band by band, from only the source rows each band needs, placed at an offset, gives
// the very pixels of scaling the whole image at once.
TEST(ScaleTest, BandsReadOnlyTheirSourceRowsAndMatchTheWholeScale) {
  const Image source = noisyImage(203, 157, false, 4);
  const std::pair<int, int> targets[] = {{61, 47}, {300, 211}, {203, 40}, {17, 157}};
  for (const auto& [width, height] : targets) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Image whole = scaleImage(source, width, height);
    const RowBandScaler scaler(source.width, source.height, width, height);
    for (const int bandRows : {1, 7, 64}) {
      Image banded = Image::make(width + 3, height + 2);
      for (int first = 0; first < height; first += bandRows) {
        const int end = std::min(height, first + bandRows);
        const RowBandScaler::Rows rows = scaler.sourceRowsFor(first, end);
        ASSERT_GE(rows.begin, 0);
        ASSERT_LE(rows.end, source.height);
        Image band = Image::make(source.width, rows.end - rows.begin);
        for (int y = rows.begin; y < rows.end; ++y)
          std::memcpy(band.row(y - rows.begin), source.row(y), source.stride);
        scaler.scaleRows(band, first, end, banded, 2, 1);
      }
      for (int y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(whole.row(y), banded.row(y + 1) + 8, whole.stride))
            << "row " << y << " in bands of " << bandRows;
    }
  }
}

TEST(FitImageTest, KeepsTheAspectRatioCentredOnTransparentBlack) {
  Image flat = Image::make(40, 20);
  for (int y = 0; y < flat.height; ++y)
    for (int x = 0; x < flat.width; ++x)
      setPixel(flat, x, y, 10, 20, 30, 255);
  const auto opaque = [](const Image& image, int x, int y) { return image.row(y)[x * 4 + 3]; };

  // 40 × 20 into 20 × 20: 20 × 10 of picture, 5 rows of transparent black above and below.
  const Image boxed = fitImage(flat, 20, 20);
  ASSERT_EQ(boxed.width, 20);
  ASSERT_EQ(boxed.height, 20);
  EXPECT_EQ(opaque(boxed, 10, 4), 0);
  EXPECT_EQ(opaque(boxed, 10, 5), 255);
  EXPECT_EQ(opaque(boxed, 10, 14), 255);
  EXPECT_EQ(opaque(boxed, 10, 15), 0);
  EXPECT_EQ(boxed.row(10)[0], 10);

  // Within a pixel of the target the picture fills it; the same size is the same image.
  const Image nearly = fitImage(flat, 21, 10);
  EXPECT_EQ(opaque(nearly, 20, 0), 255);
  EXPECT_EQ(opaque(nearly, 0, 9), 255);
  EXPECT_EQ(fitImage(flat, 40, 20).pixels, flat.pixels);

  // Nothing to fit gives a transparent frame of the asked size.
  const Image blank = fitImage(Image{}, 3, 2);
  EXPECT_EQ(blank.width, 3);
  EXPECT_EQ(blank.pixels, std::vector<std::uint8_t>(3 * 2 * 4, 0));
}

TEST(FitImageTest, FitsFromAViewIntoAReusedImageAsFitImageDoes) {
  const Image source = noisyImage(64, 30, true, 5);
  // A target that held a larger, different picture before.
  Image target = noisyImage(100, 100, false, 6);
  const struct {
    int width, height;
    FitPlacement placement;
  } cases[] = {{32, 15, {32, 15, 0, 0}}, {64, 30, {64, 30, 0, 0}}, {32, 32, {32, 15, 0, 8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const FitPlacement placement = fitImageInto(source, c.width, c.height, target);
    EXPECT_EQ(std::tie(c.placement.width, c.placement.height, c.placement.left, c.placement.top),
              std::tie(placement.width, placement.height, placement.left, placement.top));
    const Image expected = fitImage(source, c.width, c.height);
    ASSERT_EQ(expected.width, target.width);
    ASSERT_EQ(expected.height, target.height);
    EXPECT_EQ(expected.stride, target.stride);
    EXPECT_EQ(expected.pixels, target.pixels);
  }
}

TEST(FitImageTest, HalvesIntoExactRoundedAveragesAndFillsPaddingAsOpaque) {
  // 30 wide: the vectorised 2:1 rows and their scalar remainder. The fourth byte of a source
  // read without alpha is padding, here noise.
  const Image source = noisyImage(30, 12, false, 7);
  Image halved;
  fitImageInto(source, 15, 6, halved);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x)
      for (int c = 0; c < 4; ++c) {
        const auto at = [&](int dx, int dy) {
          return source.row(y * 2 + dy)[(x * 2 + dx) * 4 + c];
        };
        ASSERT_EQ((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4, halved.row(y)[x * 4 + c])
            << x << "," << y << " channel " << c;
      }

  // Box, weighted and unscaled fits: the colours of a plain fit, opaque inside the picture and
  // transparent black around it.
  const struct { int width, height; } fits[] = {{15, 6}, {10, 4}, {20, 8}, {30, 12}, {15, 15}};
  for (const auto& fit : fits) {
    SCOPED_TRACE(testing::Message() << fit.width << "x" << fit.height);
    Image plain;
    Image opaque;
    fitImageInto(source, fit.width, fit.height, plain);
    const FitPlacement placement =
        fitImageInto(source, fit.width, fit.height, opaque, SourceAlpha::padding);
    ASSERT_EQ(plain.pixels.size(), opaque.pixels.size());
    for (int y = 0; y < fit.height; ++y)
      for (int x = 0; x < fit.width; ++x) {
        const bool inside = x >= placement.left && x < placement.left + placement.width &&
                            y >= placement.top && y < placement.top + placement.height;
        const std::uint8_t* expected = plain.row(y) + x * 4;
        const std::uint8_t* actual = opaque.row(y) + x * 4;
        EXPECT_EQ(std::vector<std::uint8_t>(expected, expected + 3),
                  std::vector<std::uint8_t>(actual, actual + 3))
            << x << "," << y;
        EXPECT_EQ(inside ? 255 : 0, actual[3]) << x << "," << y;
      }
  }
}

TEST(DataURLTest, EncodesStandardBase64WithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [plain, encoded] : cases) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(encoded, base64Encode(bytes));
  }
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
  EXPECT_EQ("data:image/png;base64,iVBORw==", dataURL("image/png", png));
}

}  // namespace
}  // namespace glimpse
