// JPEG encoding of computer frames: 960 × 540 (the frame tap's size for a 16:9 window) at
// compression factor 0.7, and scaling a window to that size. Counters: frames/s, bytes (size of
// one encoded frame).
// bench/frames_vs_peers.sh measures the whole helper streaming a real window against GStreamer and
// ffmpeg.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "image/image.h"
#include "image/jpeg_encoder.h"
#include "image/scale.h"

namespace {

using glimpse::Image;

void fillRect(Image& image, int x0, int y0, int width, int height, std::uint32_t bgra) {
  for (int y = y0; y < std::min(image.height, y0 + height); ++y) {
    for (int x = x0; x < std::min(image.width, x0 + width); ++x) {
      std::memcpy(image.row(y) + static_cast<std::ptrdiff_t>(x) * 4, &bgra, 4);
    }
  }
}

// An application window: a title bar, a tool bar, a side bar and a white page with lines of
// dark "words" whose edges are grey, as anti-aliased text is.
Image makeWindowFrame(int width, int height) {
  Image image = Image::make(width, height);
  fillRect(image, 0, 0, width, height, 0xffffffff);
  fillRect(image, 0, 0, width, 28, 0xff3c3f41);
  fillRect(image, 0, 28, width, 36, 0xffe8e8e8);
  fillRect(image, 0, 64, 180, height - 64, 0xfff2f4f7);
  std::mt19937 random(11);
  for (int line = 80; line + 12 < height; line += 18) {
    for (int x = 200; x + 60 < width;) {
      const int word = 12 + static_cast<int>(random() % 48);
      fillRect(image, x, line, word, 10, 0xff202020);
      fillRect(image, x + word, line, 1, 10, 0xff909090);
      fillRect(image, x, line + 10, word, 1, 0xffb0b0b0);
      x += word + 6;
    }
  }
  return image;
}

// Every pixel random: the worst case for the encoder.
Image makeNoiseFrame(int width, int height) {
  Image image = Image::make(width, height);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint32_t value = random() | 0xff000000u;
    std::memcpy(image.pixels.data() + i, &value, 4);
  }
  return image;
}

void encodeFrames(benchmark::State& state, const Image& frame) {
  glimpse::JPEGEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encoder.encode(frame, 0.7);
    if (!jpeg) {
      state.SkipWithError(jpeg.failure().message.c_str());
      return;
    }
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_EncodeWindowFrame960x540(benchmark::State& state) {
  encodeFrames(state, makeWindowFrame(960, 540));
}
BENCHMARK(BM_EncodeWindowFrame960x540)->Unit(benchmark::kMicrosecond);

void BM_EncodeNoiseFrame960x540(benchmark::State& state) {
  encodeFrames(state, makeNoiseFrame(960, 540));
}
BENCHMARK(BM_EncodeNoiseFrame960x540)->Unit(benchmark::kMicrosecond);

// The client's share when it scales a frame itself: a 1920 × 1080 window to the tap's 960 × 540,
// into a reused frame.
void BM_ScaleWindowFrame1920x1080To960x540(benchmark::State& state) {
  const Image window = makeWindowFrame(1920, 1080);
  Image frame;
  for (auto _ : state) {
    glimpse::fitImageInto(window, 960, 540, frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}
BENCHMARK(BM_ScaleWindowFrame1920x1080To960x540)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
