#include "image/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimpse {

namespace {

// Weights are fixed point with 14 fractional bits; each output's weights sum to exactly 1.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The vertical pass keeps 8 fractional bits: (255 × 2^14) >> 6 = 255 × 2^8 fits 16 bits.
constexpr int kIntermediateShift = kWeightBits - 8;
constexpr int kOutputShift = kWeightBits + 8;
// Output rows per parallel task.
constexpr int kRowsPerTask = 32;
// Source pixels that make waking another thread worth it: a few milliseconds of scaling (a
// 1920 × 1080 frame is scaled on the calling thread).
constexpr std::size_t kSourcePixelsPerThread = 1 << 22;

// The filter along one axis: output i takes `taps` source pixels from first[i] on, with
// weights[i × taps …]. Every output has the same number of taps (unused ones weigh 0), so the
// inner loops have a fixed length.
struct AxisFilter {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::uint32_t> weights;
};

AxisFilter axisFilter(int sourceSize, int targetSize) {
  const double scale = static_cast<double>(targetSize) / sourceSize;
  std::vector<std::pair<int, std::vector<double>>> entries;
  entries.reserve(static_cast<std::size_t>(targetSize));
  for (int target = 0; target < targetSize; ++target) {
    std::vector<double> weights;
    int first = 0;
    if (scale <= 1.0) {
      // Area average: the source interval under this output pixel, by coverage.
      const double begin = target / scale;
      const double end = std::min<double>(sourceSize, (target + 1) / scale);
      first = static_cast<int>(std::floor(begin));
      for (int source = first; source < end; ++source)
        weights.push_back(std::min<double>(source + 1, end) - std::max<double>(source, begin));
    } else if (sourceSize == 1) {
      weights = {1.0};
    } else {
      // Linear interpolation between the two nearest source centres, clamped at the edges.
      const double centre = std::clamp((target + 0.5) / scale - 0.5, 0.0, sourceSize - 1.0);
      first = std::min(static_cast<int>(centre), sourceSize - 2);
      weights = {1.0 - (centre - first), centre - first};
    }
    entries.emplace_back(first, std::move(weights));
  }

  AxisFilter filter;
  for (const auto& entry : entries)
    filter.taps = std::max(filter.taps, static_cast<int>(entry.second.size()));
  filter.first.resize(static_cast<std::size_t>(targetSize));
  filter.weights.assign(static_cast<std::size_t>(targetSize) * filter.taps, 0);
  for (int target = 0; target < targetSize; ++target) {
    const auto& [first, weights] = entries[static_cast<std::size_t>(target)];
    // Near the end the window moves left so that all taps stay inside the source.
    const int start = std::min(first, sourceSize - filter.taps);
    filter.first[static_cast<std::size_t>(target)] = start;
    std::uint32_t* out = &filter.weights[static_cast<std::size_t>(target) * filter.taps];
    double total = 0;
    for (double weight : weights)
      total += weight;
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      out[first - start + static_cast<int>(k)] =
          static_cast<std::uint32_t>(std::lround(weights[k] / total * kWeightOne));
      sum += out[first - start + static_cast<int>(k)];
    }
    // Rounding leftovers go to the largest weight, so flat areas keep their exact value.
    *std::max_element(out, out + filter.taps) += kWeightOne - sum;
  }
  return filter;
}

// One output row of the vertical pass: `count` values blended from `taps` source rows.
template <int Taps>
void blendRows(const std::uint8_t* const* rows, const std::uint32_t* weights, std::size_t count,
               int taps, std::uint16_t* __restrict out) {
  const int n = Taps > 0 ? Taps : taps;
  std::uint32_t w[Taps > 0 ? Taps : 1];
  if constexpr (Taps > 0) {
    std::copy_n(weights, Taps, w);
    const std::uint8_t* __restrict r[Taps];
    std::copy_n(rows, Taps, r);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t sum = 1u << (kIntermediateShift - 1);
      for (int k = 0; k < Taps; ++k)
        sum += w[k] * r[k][i];
      out[i] = static_cast<std::uint16_t>(sum >> kIntermediateShift);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t sum = 1u << (kIntermediateShift - 1);
    for (int k = 0; k < n; ++k)
      sum += weights[k] * rows[k][i];
    out[i] = static_cast<std::uint16_t>(sum >> kIntermediateShift);
  }
}

// One output row of the horizontal pass, four channels per pixel.
template <int Taps>
void blendColumns(const std::uint16_t* in, const AxisFilter& filter, int width, std::uint8_t* out) {
  const int n = Taps > 0 ? Taps : filter.taps;
  const std::uint32_t* weights = filter.weights.data();
  for (int x = 0; x < width; ++x, weights += n, out += 4) {
    const std::uint16_t* pixel = in + static_cast<std::size_t>(filter.first[x]) * 4;
    std::uint32_t sum[4] = {1u << (kOutputShift - 1), 1u << (kOutputShift - 1),
                            1u << (kOutputShift - 1), 1u << (kOutputShift - 1)};
    for (int k = 0; k < n; ++k, pixel += 4)
      for (int c = 0; c < 4; ++c)
        sum[c] += weights[k] * pixel[c];
    for (int c = 0; c < 4; ++c)
      out[c] = static_cast<std::uint8_t>(sum[c] >> kOutputShift);
  }
}

#if defined(__SSE2__)
// blendRows<2> in the same integer arithmetic, sixteen values a step: each pair of values from the
// two rows is weighed in one multiply-add (values and weights both fit 16 signed bits).
void blendTwoRows(const std::uint8_t* const* rows, const std::uint32_t* weights, std::size_t count,
                  int, std::uint16_t* __restrict out) {
  const __m128i pairWeights = _mm_set1_epi32(static_cast<int>(weights[0] | weights[1] << 16));
  const __m128i rounding = _mm_set1_epi32(1 << (kIntermediateShift - 1));
  // The results fill 16 unsigned bits; the signed pack takes them shifted down by 2^15.
  const __m128i bias = _mm_set1_epi32(1 << 15);
  const __m128i unbias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i zero = _mm_setzero_si128();
  // Eight values from their (top, bottom) byte pairs.
  const auto blend = [&](__m128i pairs) {
    const auto half = [&](__m128i words) {
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(words, pairWeights), rounding);
      return _mm_sub_epi32(_mm_srli_epi32(sum, kIntermediateShift), bias);
    };
    return _mm_xor_si128(
        _mm_packs_epi32(half(_mm_unpacklo_epi8(pairs, zero)), half(_mm_unpackhi_epi8(pairs, zero))),
        unbias);
  };
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), blend(_mm_unpacklo_epi8(top, bottom)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8),
                     blend(_mm_unpackhi_epi8(top, bottom)));
  }
  for (; i < count; ++i)
    out[i] = static_cast<std::uint16_t>(
        ((1u << (kIntermediateShift - 1)) + weights[0] * rows[0][i] + weights[1] * rows[1][i]) >>
        kIntermediateShift);
}

// blendColumns<2> in the same integer arithmetic, two output pixels a step: the 16-bit halves
// of each product come from two multiplies.
void blendTwoColumns(const std::uint16_t* in, const AxisFilter& filter, int width,
                     std::uint8_t* out) {
  const std::uint32_t* weights = filter.weights.data();
  const __m128i rounding = _mm_set1_epi32(1 << (kOutputShift - 1));
  const auto blend = [&](int x) {
    const __m128i pixels = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(in + static_cast<std::size_t>(filter.first[x]) * 4));
    const __m128i pixelWeights =
        _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(weights[2 * x])),
                           _mm_set1_epi16(static_cast<short>(weights[2 * x + 1])));
    const __m128i low = _mm_mullo_epi16(pixels, pixelWeights);
    const __m128i high = _mm_mulhi_epu16(pixels, pixelWeights);
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)), rounding);
    return _mm_srli_epi32(sum, kOutputShift);
  };
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    const __m128i words = _mm_packs_epi32(blend(x), blend(x + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(words, words));
  }
  if (x < width) {
    const __m128i words = _mm_packs_epi32(blend(x), blend(x));
    const int word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out + x * 4, &word, 4);
  }
}
#endif

using RowBlender = void (*)(const std::uint8_t* const*, const std::uint32_t*, std::size_t, int,
                            std::uint16_t*);
using ColumnBlender = void (*)(const std::uint16_t*, const AxisFilter&, int, std::uint8_t*);

// The common tap counts get loops of fixed length, which compilers unroll and vectorise; two taps
// (growth, and shrinks where no target pixel spans more than two source pixels, such as 4 : 3)
// have SSE2 loops of their own.
RowBlender rowBlender(int taps) {
  switch (taps) {
    case 1:
      return blendRows<1>;
    case 2:
#if defined(__SSE2__)
      return blendTwoRows;
#else
      return blendRows<2>;
#endif
    case 3:
      return blendRows<3>;
    default:
      return blendRows<0>;
  }
}

ColumnBlender columnBlender(int taps) {
  switch (taps) {
    case 1:
      return blendColumns<1>;
    case 2:
#if defined(__SSE2__)
      return blendTwoColumns;
#else
      return blendColumns<2>;
#endif
    case 3:
      return blendColumns<3>;
    default:
      return blendColumns<0>;
  }
}

// One output row of a 2 × 2 box average from two source rows, with alpha set to opaque when
// `opaque`; returns how many output pixels it made (the rest are left to the general loop).
int halveRow(const std::uint8_t* top, const std::uint8_t* bottom, int width, bool opaque,
             std::uint8_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i rounding = _mm_set1_epi16(2);
  const __m128i alpha = _mm_set1_epi32(opaque ? static_cast<int>(0xff000000u) : 0);
  // Two source pixels of each row, widened to 16 bits, make the sums of one output pixel.
  const auto pairSums = [&](__m128i a, __m128i b) {
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i sum =
        _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
    return _mm_srli_epi16(_mm_add_epi16(sum, rounding), 2);
  };
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    // Eight source pixels of each row make four output pixels.
    const auto* a = reinterpret_cast<const __m128i*>(top + x * 8);
    const auto* b = reinterpret_cast<const __m128i*>(bottom + x * 8);
    const __m128i first = pairSums(_mm_loadu_si128(a), _mm_loadu_si128(b));
    const __m128i second = pairSums(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                     _mm_or_si128(_mm_packus_epi16(first, second), alpha));
  }
  return x;
#else
  (void)top, (void)bottom, (void)width, (void)opaque, (void)out;
  return 0;
#endif
}

// How many of `tasks` row tasks over `source` one thread should take.
std::size_t tasksPerThread(const ImageView& source, int tasks) {
  const std::size_t pixelsPerTask = std::max<std::size_t>(
      1, static_cast<std::size_t>(source.width) * source.height / static_cast<std::size_t>(tasks));
  return (kSourcePixelsPerThread + pixelsPerTask - 1) / pixelsPerTask;
}

// Shrinking by whole factors (2:1 from a high-density capture, say) is a plain box average:
// sums of factorX × factorY pixels, with no weights to apply.
// The output fills `area` of `target`, opaque when `opaque`.
void boxShrink(const ImageView& source, int factorX, int factorY, bool opaque, Image& target,
               const FitPlacement& area) {
  const std::size_t rowValues = static_cast<std::size_t>(source.width) * 4;
  const auto count = static_cast<std::uint64_t>(factorX) * factorY;
  // floor((s + count / 2) / count) as a multiplication: exact for the sums that occur here.
  const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + count - 1) / count;
  const int tasks = (area.height + kRowsPerTask - 1) / kRowsPerTask;
  parallelFor(
      static_cast<std::size_t>(tasks),
      [&](std::size_t task) {
        std::vector<std::uint16_t> sums(rowValues);
        const int firstRow = static_cast<int>(task) * kRowsPerTask;
        const int endRow = std::min(area.height, firstRow + kRowsPerTask);
        for (int y = firstRow; y < endRow; ++y) {
          std::uint8_t* out = target.row(area.top + y) + static_cast<std::size_t>(area.left) * 4;
          const int done =
              factorX == 2 && factorY == 2
                  ? halveRow(source.row(y * 2), source.row(y * 2 + 1), area.width, opaque, out)
                  : 0;
          if (done == area.width)
            continue;
          std::uint16_t* __restrict sum = sums.data();
          const std::uint8_t* __restrict in = source.row(y * factorY);
          for (std::size_t i = 0; i < rowValues; ++i)
            sum[i] = in[i];
          for (int k = 1; k < factorY; ++k) {
            in = source.row(y * factorY + k);
            for (std::size_t i = 0; i < rowValues; ++i)
              sum[i] = static_cast<std::uint16_t>(sum[i] + in[i]);
          }
          for (int x = done; x < area.width; ++x) {
            const std::uint16_t* pixel = sum + static_cast<std::size_t>(x) * factorX * 4;
            for (int c = 0; c < 4; ++c) {
              std::uint32_t total = static_cast<std::uint32_t>(count / 2);
              for (int k = 0; k < factorX; ++k)
                total += pixel[k * 4 + c];
              out[x * 4 + c] = static_cast<std::uint8_t>((total * reciprocal) >> 32);
            }
            if (opaque)
              out[x * 4 + 3] = 0xff;
          }
        }
      },
      tasksPerThread(source, tasks));
}

}  // namespace

struct RowBandScaler::Filters {
  AxisFilter columns;
  AxisFilter rows;
};

RowBandScaler::RowBandScaler(int sourceWidth, int sourceHeight, int width, int height)
    : filters_(std::make_shared<const Filters>(
          Filters{axisFilter(sourceWidth, width), axisFilter(sourceHeight, height)})),
      sourceWidth_(sourceWidth),
      width_(width) {}

RowBandScaler::Rows RowBandScaler::sourceRowsFor(int firstRow, int endRow) const {
  if (firstRow >= endRow)
    return {};
  const AxisFilter& rows = filters_->rows;
  // The filter windows move down monotonically with the output row.
  return {rows.first[static_cast<std::size_t>(firstRow)],
          rows.first[static_cast<std::size_t>(endRow - 1)] + rows.taps};
}

void RowBandScaler::scaleRows(const ImageView& band, int firstRow, int endRow, Image& target,
                              int left, int top) const {
  const AxisFilter& columns = filters_->columns;
  const AxisFilter& rows = filters_->rows;
  const int bandFirst = sourceRowsFor(firstRow, endRow).begin;
  const RowBlender blendVertically = rowBlender(rows.taps);
  const ColumnBlender blendHorizontally = columnBlender(columns.taps);
  const std::size_t rowValues = static_cast<std::size_t>(sourceWidth_) * 4;
  const int width = width_;
  const int tasks = (endRow - firstRow + kRowsPerTask - 1) / kRowsPerTask;
  parallelFor(
      static_cast<std::size_t>(tasks),
      [&](std::size_t task) {
        std::vector<std::uint16_t> blended(rowValues);
        std::vector<const std::uint8_t*> sourceRows(static_cast<std::size_t>(rows.taps));
        const int taskFirst = firstRow + static_cast<int>(task) * kRowsPerTask;
        const int taskEnd = std::min(endRow, taskFirst + kRowsPerTask);
        for (int y = taskFirst; y < taskEnd; ++y) {
          for (int k = 0; k < rows.taps; ++k)
            sourceRows[static_cast<std::size_t>(k)] = band.row(rows.first[y] + k - bandFirst);
          blendVertically(sourceRows.data(), &rows.weights[static_cast<std::size_t>(y) * rows.taps],
                          rowValues, rows.taps, blended.data());
          blendHorizontally(blended.data(), columns, width,
                            target.row(top + y) + static_cast<std::size_t>(left) * 4);
        }
      },
      tasksPerThread(band, tasks));
}

namespace {

// Sizes `target` as a packed width × height image, keeping its memory (and old pixels).
void reshape(Image& target, int width, int height) {
  target.width = width;
  target.height = height;
  target.stride = static_cast<std::size_t>(width) * 4;
  target.pixels.resize(target.stride * static_cast<std::size_t>(height));
}

// Resamples `source` into `area` of `target`.
void scaleInto(const ImageView& source, SourceAlpha alpha, Image& target,
               const FitPlacement& area) {
  const int factorX = source.width / area.width;
  const int factorY = source.height / area.height;
  // Sums of up to 257 pixels fit the 16-bit row sums.
  if (factorX * area.width == source.width && factorY * area.height == source.height &&
      factorX * factorY <= 257) {
    boxShrink(source, factorX, factorY, alpha == SourceAlpha::padding, target, area);
    return;
  }
  RowBandScaler(source.width, source.height, area.width, area.height)
      .scaleRows(source, 0, area.height, target, area.left, area.top);
  if (alpha == SourceAlpha::padding)
    makeOpaque(area, target);
}

// Sizes `target` for a fitted picture and clears what the picture will not cover.
void prepareFit(const FitPlacement& placement, int width, int height, Image& target) {
  reshape(target, width, height);
  if (placement.width != width || placement.height != height)
    std::fill(target.pixels.begin(), target.pixels.end(), 0);
}

}  // namespace

Image scaleImage(const Image& source, int width, int height) {
  if (source.empty() || width <= 0 || height <= 0)
    return Image{};
  Image target = Image::make(width, height);
  scaleInto(source, SourceAlpha::premultiplied, target, {width, height, 0, 0});
  return target;
}

FitPlacement fitPlacement(int sourceWidth, int sourceHeight, int width, int height) {
  const double scale = std::min(static_cast<double>(width) / sourceWidth,
                                static_cast<double>(height) / sourceHeight);
  const int fittedWidth = std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, width);
  const int fittedHeight =
      std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, height);
  if (width - fittedWidth <= 1 && height - fittedHeight <= 1)
    return {width, height, 0, 0};
  return {fittedWidth, fittedHeight, (width - fittedWidth) / 2, (height - fittedHeight) / 2};
}

Image fitImage(const Image& source, int width, int height) {
  if (source.width == width && source.height == height)
    return source;
  Image target;
  fitImageInto(source, width, height, target);
  return target;
}

FitPlacement fitImageInto(const ImageView& source, int width, int height, Image& target,
                          SourceAlpha alpha) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (source.empty() || width == 0 || height == 0) {
    target = Image::make(width, height);
    return {};
  }
  if (source.width == width && source.height == height) {
    const FitPlacement whole{width, height, 0, 0};
    placeImage(source, whole, width, height, target);
    if (alpha == SourceAlpha::padding)
      makeOpaque(whole, target);
    return whole;
  }
  const FitPlacement placement = fitPlacement(source.width, source.height, width, height);
  prepareFit(placement, width, height, target);
  scaleInto(source, alpha, target, placement);
  return placement;
}

void placeImage(const ImageView& picture, const FitPlacement& placement, int width, int height,
                Image& target) {
  prepareFit(placement, width, height, target);
  const std::size_t rowBytes = static_cast<std::size_t>(placement.width) * 4;
  for (int y = 0; y < placement.height; ++y) {
    std::memcpy(target.row(placement.top + y) + static_cast<std::size_t>(placement.left) * 4,
                picture.row(y), rowBytes);
  }
}

void makeOpaque(const FitPlacement& placement, Image& target) {
  for (int y = placement.top; y < placement.top + placement.height; ++y) {
    std::uint8_t* row = target.row(y) + static_cast<std::size_t>(placement.left) * 4;
    for (int x = 0; x < placement.width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, row + x * 4, 4);
      word |= 0xff000000u;
      std::memcpy(row + x * 4, &word, 4);
    }
  }
}

}  // namespace glimpse
