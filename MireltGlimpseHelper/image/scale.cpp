#include "image/scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/parallel.h"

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

// The source pixels that make one output pixel along one axis.
struct Contributors {
  int first = 0;
  std::vector<int> weights;
};

std::vector<Contributors> contributors(int sourceSize, int targetSize) {
  std::vector<Contributors> result(static_cast<std::size_t>(targetSize));
  const double scale = static_cast<double>(targetSize) / sourceSize;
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
    } else {
      // Linear interpolation between the two nearest source centres, clamped at the edges.
      const double centre = std::clamp((target + 0.5) / scale - 0.5, 0.0, sourceSize - 1.0);
      first = std::min(static_cast<int>(centre), std::max(0, sourceSize - 2));
      const double fraction = centre - first;
      weights = {1.0 - fraction, fraction};
      if (sourceSize == 1)
        weights = {1.0};
    }
    double total = 0;
    for (double weight : weights)
      total += weight;
    Contributors& entry = result[static_cast<std::size_t>(target)];
    entry.first = first;
    int sum = 0;
    for (double weight : weights) {
      entry.weights.push_back(static_cast<int>(std::lround(weight / total * kWeightOne)));
      sum += entry.weights.back();
    }
    // Rounding leftovers go to the largest weight, so flat areas keep their exact value.
    *std::max_element(entry.weights.begin(), entry.weights.end()) += kWeightOne - sum;
  }
  return result;
}

}  // namespace

Image scaleImage(const Image& source, int width, int height) {
  if (source.empty() || width <= 0 || height <= 0)
    return Image{};
  Image target = Image::make(width, height);
  const std::vector<Contributors> columns = contributors(source.width, width);
  const std::vector<Contributors> rows = contributors(source.height, height);
  const std::size_t sourceRowValues = static_cast<std::size_t>(source.width) * 4;

  const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
  parallelFor(static_cast<std::size_t>(tasks), [&](std::size_t task) {
    std::vector<std::uint32_t> sums(sourceRowValues);
    std::vector<std::uint16_t> blended(sourceRowValues);
    const int firstRow = static_cast<int>(task) * kRowsPerTask;
    const int endRow = std::min(height, firstRow + kRowsPerTask);
    for (int y = firstRow; y < endRow; ++y) {
      // Vertical: blend the contributing source rows into one row of 16-bit values.
      const Contributors& vertical = rows[static_cast<std::size_t>(y)];
      std::fill(sums.begin(), sums.end(), 0u);
      for (std::size_t k = 0; k < vertical.weights.size(); ++k) {
        const std::uint8_t* in = source.row(vertical.first + static_cast<int>(k));
        const auto weight = static_cast<std::uint32_t>(vertical.weights[k]);
        for (std::size_t i = 0; i < sourceRowValues; ++i)
          sums[i] += weight * in[i];
      }
      for (std::size_t i = 0; i < sourceRowValues; ++i)
        blended[i] = static_cast<std::uint16_t>((sums[i] + (1u << (kIntermediateShift - 1))) >>
                                                kIntermediateShift);
      // Horizontal: each output pixel from its contributing columns, four channels at a time.
      std::uint8_t* out = target.row(y);
      for (int x = 0; x < width; ++x) {
        const Contributors& horizontal = columns[static_cast<std::size_t>(x)];
        const std::uint16_t* in = blended.data() + static_cast<std::size_t>(horizontal.first) * 4;
        std::uint32_t b = 0, g = 0, r = 0, a = 0;
        for (std::size_t k = 0; k < horizontal.weights.size(); ++k, in += 4) {
          const auto weight = static_cast<std::uint32_t>(horizontal.weights[k]);
          b += weight * in[0];
          g += weight * in[1];
          r += weight * in[2];
          a += weight * in[3];
        }
        constexpr std::uint32_t half = 1u << (kOutputShift - 1);
        out[x * 4 + 0] = static_cast<std::uint8_t>((b + half) >> kOutputShift);
        out[x * 4 + 1] = static_cast<std::uint8_t>((g + half) >> kOutputShift);
        out[x * 4 + 2] = static_cast<std::uint8_t>((r + half) >> kOutputShift);
        out[x * 4 + 3] = static_cast<std::uint8_t>((a + half) >> kOutputShift);
      }
    }
  });
  return target;
}

}  // namespace glimpse
