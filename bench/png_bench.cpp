// PNG encoding and scaling of screen-sized images: the helper's encoder side by side with libpng
// and libspng at their defaults and with single-threaded libdeflate (fastest level, Sub filter).
// Counters: MP/s (megapixels per second), bytes (output size), cores (the affinity mask's
// size); BM_PairedWithLibdeflate times the helper and single-threaded libdeflate alternately on
// the same image and reports the ratio of their median times (below 1: the helper is faster).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <sched.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/image.h"
#include "image/png_encoder.h"
#include "image/scale.h"

namespace {

using glimpse::Image;

void fill(Image& image, int x0, int y0, int w, int h, std::uint32_t bgra) {
  for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x)
      std::memcpy(image.row(y) + x * 4, &bgra, 4);
}

// A desktop: a gradient wallpaper, windows with title bars, side bars, buttons and lines of
// anti-aliased "text" (random glyph shapes with grey edges), and one embedded photo.
Image makeScreenLikeImage(int width, int height) {
  Image image = Image::make(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(120 + y * 100 / height);
      p[1] = static_cast<std::uint8_t>(80 + x * 60 / width);
      p[2] = 60;
      p[3] = 255;
    }
  std::mt19937 random(7);
  const auto text = [&](int x0, int y0, int w, int h, std::uint8_t ink) {
    for (int line = y0; line + 18 < y0 + h; line += 22) {
      int x = x0;
      const int lineEnd = x0 + static_cast<int>(random() % static_cast<unsigned>(w / 2)) + w / 2;
      while (x + 10 < lineEnd) {
        const int glyphWidth = 5 + static_cast<int>(random() % 5);
        const std::uint32_t shape = random();
        for (int gy = 0; gy < 14; ++gy)
          for (int gx = 0; gx < glyphWidth; ++gx) {
            const bool on = (shape >> ((gy / 3) * 5 + gx % 5)) & 1;
            const bool edge = (shape >> ((gy + gx) % 31)) & 1;
            if (!on && !edge)
              continue;
            std::uint8_t* p = image.row(line + gy) + (x + gx) * 4;
            const std::uint8_t level = on ? ink : static_cast<std::uint8_t>((p[0] + ink) / 2);
            p[0] = p[1] = p[2] = level;
          }
        x += glyphWidth + 2 + (random() % 6 == 0 ? 8 : 0);
      }
    }
  };
  const int windows[][4] = {{60, 40, 1700, 1300}, {900, 500, 1800, 1200}, {200, 900, 1000, 800}};
  for (const auto& w : windows) {
    fill(image, w[0] + 8, w[1] + 8, w[2], w[3], 0xFF303030);  // shadow
    fill(image, w[0], w[1], w[2], w[3], 0xFFF8F8F8);
    fill(image, w[0], w[1], w[2], 56, 0xFFE0E0E0);
    fill(image, w[0], w[1] + 56, 280, w[3] - 56, 0xFFEDEBE9);
    for (int b = 0; b < 5; ++b)
      fill(image, w[0] + 300 + b * 120, w[1] + 12, 100, 32, 0xFFD0C8C0);
    text(w[0] + 16, w[1] + 80, 240, w[3] - 100, 90);
    text(w[0] + 300, w[1] + 80, w[2] - 330, w[3] - 520, 20);
    for (int y = w[1] + w[3] - 420; y < w[1] + w[3] - 20 && y < height; ++y)
      for (int x = w[0] + 300; x < w[0] + 900 && x < width; ++x) {
        std::uint8_t* p = image.row(y) + x * 4;
        p[0] = static_cast<std::uint8_t>((x * 3 + y) % 256);
        p[1] = static_cast<std::uint8_t>((x + y * 2) % 200 + (random() % 24));
        p[2] = static_cast<std::uint8_t>((y * 5) % 256);
      }
  }
  return image;
}

// Smooth colour fields with sensor-like noise in every pixel.
Image makePhotoLikeImage(int width, int height) {
  Image image = Image::make(width, height);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      const double base[3] = {128 + 90 * std::sin(x / 300.0), 128 + 80 * std::cos(y / 250.0),
                              128 + 60 * std::sin((x + y) / 400.0)};
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0.0, 255.0));
      p[3] = 255;
    }
  return image;
}

// Glyphs of a monospace font: 10 × 20 cells, strokes with grey anti-aliased edges, as a fraction
// of ink from 0 to 255.
std::vector<std::array<std::uint8_t, 200>> makeGlyphs(std::mt19937& random) {
  std::vector<std::array<std::uint8_t, 200>> glyphs(94);
  for (auto& glyph : glyphs) {
    glyph.fill(0);
    const std::uint32_t shape = random();
    for (int gy = 4; gy < 17; ++gy)
      for (int gx = 1; gx < 9; ++gx) {
        const bool on = (shape >> ((gy - 4) / 3 * 6 + (gx - 1) % 6)) & 1;
        const bool edge = (shape >> ((gy + gx) % 29)) & 1;
        glyph[gy * 10 + gx] = on ? 255 : edge ? 96 : 0;
      }
  }
  return glyphs;
}

void drawGlyph(Image& image, const std::array<std::uint8_t, 200>& glyph, int x0, int y0,
               const std::uint8_t* ink) {
  for (int gy = 0; gy < 20; ++gy)
    for (int gx = 0; gx < 10; ++gx) {
      const unsigned cover = glyph[gy * 10 + gx];
      if (cover == 0 || y0 + gy >= image.height || x0 + gx >= image.width)
        continue;
      std::uint8_t* p = image.row(y0 + gy) + (x0 + gx) * 4;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>((ink[c] * cover + p[c] * (255 - cover)) / 255);
    }
}

// A full-screen terminal: nearly every line of a 288 × 90 grid holds code-like text in a few
// syntax colours on a dark background.
Image makeTerminalImage(int width, int height) {
  Image image = Image::make(width, height);
  fill(image, 0, 0, width, height, 0xFF1E1E1E);
  std::mt19937 random(13);
  const auto glyphs = makeGlyphs(random);
  const std::uint8_t inks[][3] = {
      {0xD4, 0xD4, 0xD4}, {0x56, 0x9C, 0xD6}, {0xCE, 0x91, 0x78}, {0x6A, 0x99, 0x55}};
  for (int line = 0; line * 20 < height; ++line) {
    const int indent = static_cast<int>(random() % 6) * 2;
    const int length = indent + static_cast<int>(random() % (width / 10 - indent));
    const std::uint8_t* ink = inks[0];
    for (int column = indent; column < length; ++column) {
      if (random() % 7 == 0) {
        ink = inks[random() % 4];
        continue;  // a space between words
      }
      drawGlyph(image, glyphs[random() % glyphs.size()], column * 10, line * 20, ink);
    }
  }
  return image;
}

// An application window filling the screen: a tool bar of icons, a side bar of list rows, a
// content area of flat cards with one-pixel borders and short labels.
Image makeFlatInterfaceImage(int width, int height) {
  Image image = Image::make(width, height);
  fill(image, 0, 0, width, height, 0xFFF3F3F3);
  std::mt19937 random(17);
  const auto glyphs = makeGlyphs(random);
  const std::uint8_t dark[3] = {0x30, 0x30, 0x30};
  const auto label = [&](int x, int y, int characters) {
    for (int c = 0; c < characters; ++c)
      drawGlyph(image, glyphs[random() % glyphs.size()], x + c * 10, y, dark);
  };
  fill(image, 0, 0, width, 72, 0xFFE4E4E4);
  for (int icon = 0; icon < 24; ++icon) {
    const std::uint32_t shape = random();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if ((shape >> (y / 8 * 4 + x / 8)) & 1)
          fill(image, 20 + icon * 56 + x, 20 + y, 1, 1, 0xFF3070C0);
  }
  fill(image, 0, 72, 420, height - 72, 0xFFFAFAFA);
  for (int row = 0; 80 + row * 44 < height; ++row) {
    if (row == 3)
      fill(image, 0, 80 + row * 44, 420, 44, 0xFFCCE0F8);
    label(24, 92 + row * 44, 8 + static_cast<int>(random() % 24));
  }
  fill(image, 420, 72, 1, height - 72, 0xFFD0D0D0);
  for (int card = 0; card < 12; ++card) {
    const int x = 460 + card % 4 * 600;
    const int y = 112 + card / 4 * 540;
    fill(image, x, y, 560, 500, 0xFFD8D8D8);
    fill(image, x + 1, y + 1, 558, 498, 0xFFFFFFFF);
    fill(image, x + 1, y + 1, 558, 180, 0xFFE8EEF4 + card * 0x10100);
    for (int line = 0; line < 4; ++line)
      label(x + 24, y + 210 + line * 28, 12 + static_cast<int>(random() % 36));
    fill(image, x + 400, y + 440, 136, 40, 0xFF2F6FD0);
  }
  return image;
}

const Image& screenImage() {
  static const Image image = makeScreenLikeImage(2880, 1800);
  return image;
}
const Image& photoImage() {
  static const Image image = makePhotoLikeImage(2880, 1800);
  return image;
}
// The top left quarter of the screen: the same density of windows and text.
const Image& smallScreenImage() {
  static const Image image = [] {
    Image quarter = Image::make(1440, 900);
    for (int y = 0; y < quarter.height; ++y)
      std::memcpy(quarter.row(y), screenImage().row(y), quarter.stride);
    return quarter;
  }();
  return image;
}
const Image& terminalImage() {
  static const Image image = makeTerminalImage(2880, 1800);
  return image;
}
const Image& flatInterfaceImage() {
  static const Image image = makeFlatInterfaceImage(2880, 1800);
  return image;
}
// Argument 0: the screen, 1: the photo (both 2880 × 1800), 2: a 1440 × 900 screen, 3: a terminal,
// 4: a flat application window (both 2880 × 1800).
const Image& imageFor(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0:
      return screenImage();
    case 1:
      return photoImage();
    case 2:
      return smallScreenImage();
    case 3:
      return terminalImage();
    default:
      return flatInterfaceImage();
  }
}

// Opaque BGRA as packed RGB rows, which the reference encoders are given as well.
std::vector<std::uint8_t> rgbRows(const Image& image) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.row(y) + x * 4;
      std::uint8_t* q = rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  return rgb;
}

void report(benchmark::State& state, const Image& image, std::size_t bytes) {
  state.counters["MP/s"] = benchmark::Counter(image.width * static_cast<double>(image.height) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(bytes);
  cpu_set_t cores;
  sched_getaffinity(0, sizeof cores, &cores);
  state.counters["cores"] = CPU_COUNT(&cores);
}

void BM_GlimpseEncodePNG(benchmark::State& state) {
  const Image& image = imageFor(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = glimpse::encodePNG(image);
    if (!png.ok()) {
      state.SkipWithError("encoding failed");
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  report(state, image, bytes);
}

void BM_LibpngDefaults(benchmark::State& state) {
  const Image& image = imageFor(state);
  const std::vector<std::uint8_t> rgb = rgbRows(image);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
          auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
          sink->insert(sink->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
      png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  report(state, image, bytes);
}

// A whole PNG from one libdeflate call on one thread: every row Sub-filtered, then zlib-wrapped
// (libdeflate adds the header and Adler-32); CRCs by libdeflate as well.
std::size_t encodeWithLibdeflate(const Image& image, const std::vector<std::uint8_t>& rgb,
                                 libdeflate_compressor* compressor,
                                 std::vector<std::uint8_t>& filtered,
                                 std::vector<std::uint8_t>& out) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  filtered.resize((rowBytes + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = rgb.data() + y * rowBytes;
    std::uint8_t* target = filtered.data() + y * (rowBytes + 1);
    target[0] = 1;
    std::memcpy(target + 1, row, 3);
    for (std::size_t i = 3; i < rowBytes; ++i)
      target[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - 3]);
  }
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filtered.size());
  out.resize(bound + 64);
  const std::size_t deflated = libdeflate_zlib_compress(compressor, filtered.data(),
                                                        filtered.size(), out.data() + 41, bound);
  // Signature, IHDR (25 bytes) and the IDAT chunk's length and type before the data; its CRC and
  // IEND after it. Only the sizes matter here, but the CRCs are computed as an encoder must.
  benchmark::DoNotOptimize(libdeflate_crc32(0, out.data() + 37, deflated + 4));
  return 8 + 25 + 12 + deflated + 12;
}

void BM_LibdeflateSingleThread(benchmark::State& state) {
  const Image& image = imageFor(state);
  const std::vector<std::uint8_t> rgb = rgbRows(image);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = encodeWithLibdeflate(image, rgb, compressor, filtered, out);
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(compressor);
  report(state, image, bytes);
}

// Pairs measured in turn, so a machine whose speed drifts (other work on it) affects both alike.
void BM_PairedWithLibdeflate(benchmark::State& state) {
  const Image& image = imageFor(state);
  const std::vector<std::uint8_t> rgb = rgbRows(image);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> out;
  std::vector<double> helperTimes;
  std::vector<double> peerTimes;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto png = glimpse::encodePNG(image);
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(encodeWithLibdeflate(image, rgb, compressor, filtered, out));
    const auto end = Clock::now();
    if (!png.ok()) {
      state.SkipWithError("encoding failed");
      break;
    }
    helperTimes.push_back(std::chrono::duration<double>(middle - start).count());
    peerTimes.push_back(std::chrono::duration<double>(end - middle).count());
  }
  libdeflate_free_compressor(compressor);
  const auto median = [](std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  if (!helperTimes.empty())
    state.counters["helper/libdeflate"] = median(helperTimes) / median(peerTimes);
  report(state, image, 0);
}

void BM_LibspngDefaults(benchmark::State& state) {
  const Image& image = imageFor(state);
  std::vector<std::uint8_t> rgb = rgbRows(image);
  std::size_t bytes = 0;
  for (auto _ : state) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(context, &header);
    const int status =
        spng_encode_image(context, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    int error = 0;
    void* out = spng_get_png_buffer(context, &size, &error);
    spng_ctx_free(context);
    if (status != 0 || !out) {
      state.SkipWithError("libspng failed");
      return;
    }
    bytes = size;
    std::free(out);
  }
  report(state, image, bytes);
}

// The capture path's downscale: a 1920 × 1080 frame to half size.
void BM_ScaleHalf1080p(benchmark::State& state) {
  static const Image frame = glimpse::scaleImage(screenImage(), 1920, 1080);
  for (auto _ : state) {
    Image half = glimpse::scaleImage(frame, 960, 540);
    benchmark::DoNotOptimize(half.pixels.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(1920 * 1080 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A reduction step of the attachment limit: 4000 × 3000 by a factor 0.45.
void BM_ScaleShrinkStep(benchmark::State& state) {
  static const Image large = glimpse::scaleImage(screenImage(), 4000, 3000);
  for (auto _ : state) {
    Image smaller = glimpse::scaleImage(large, 1799, 1349);
    benchmark::DoNotOptimize(smaller.pixels.data());
  }
}

}  // namespace

// image: 0 screen 2880 × 1800, 1 photo 2880 × 1800, 2 screen 1440 × 900, 3 terminal and
// 4 flat window 2880 × 1800.
BENCHMARK(BM_GlimpseEncodePNG)
    ->ArgName("image")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibdeflateSingleThread)
    ->ArgName("image")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PairedWithLibdeflate)
    ->ArgName("image")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibpngDefaults)
    ->ArgName("image")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibspngDefaults)
    ->ArgName("image")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScaleHalf1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScaleShrinkStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
