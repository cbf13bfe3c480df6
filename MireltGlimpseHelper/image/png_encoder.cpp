#include "image/png_encoder.h"

#include <endian.h>
#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "image/literal_deflate.h"
#include "image/match_deflate.h"
#include "image/parallel.h"

namespace glimpse {

namespace {

// Filtered bytes per band at most. A band cannot refer back into the one before it; at this size
// that costs about 2 % in size on screen content.
constexpr std::size_t kBandBytes = 65535;
// A band with fewer zero bytes than this share (after filtering) has little flat colour: string
// matches there are rare and short. When few of its bytes repeat the byte before them either, it
// is noise, as in photographs, and Huffman codes fitted to its byte counts alone (see
// deflateLiterals) come out as small as string matching makes it (0.1 % smaller on the photo
// benchmark) in a fourteenth of the time. When more repeat, as in the ramps of gradients, zlib's
// run-length matching keeps their runs.
constexpr std::size_t kNoisyBandZeroShareDivisor = 4;
constexpr std::size_t kNoisyBandRepeatShareDivisor = 8;

// Filter costs and the noise test read the first sixteen bytes of every kSampleStride.
constexpr std::size_t kSampleStride = 64;

enum Filter : std::uint8_t { sub = 1, up = 2 };

GlimpseFailure encodingFailure() {
  return {"png_encoding_failed", "Could not encode the captured window as PNG."};
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Starts a chunk of `size` data bytes, which the caller appends before endChunk; returns where
// its type starts.
std::size_t beginChunk(std::vector<std::uint8_t>& out, std::string_view type, std::size_t size) {
  appendBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type.begin(), type.end());
  return typeStart;
}

// Ends the chunk whose type starts at `typeStart` with the checksum of its type and data.
void endChunk(std::vector<std::uint8_t>& out, std::size_t typeStart) {
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + typeStart, out.size() - typeStart);
  appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
                 std::size_t size) {
  const std::size_t typeStart = beginChunk(out, type, size);
  out.insert(out.end(), data, data + size);
  endChunk(out, typeStart);
}

// Room after a converted row for the opaque conversion's last store, which writes four bytes
// beyond its pixels.
constexpr std::size_t kRowSlack = 4;

#if defined(__x86_64__)
// The first `quads` × 4 opaque pixels as RGB, four at a time: a byte shuffle puts their twelve
// bytes in place and one 16-byte store writes them. Returns the AND of the pixels, whose alpha
// byte tells whether all were opaque.
__attribute__((target("ssse3"))) __m128i convertQuadsSSSE3(const std::uint8_t* bgra, int quads,
                                                           std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i allPixels = _mm_set1_epi32(-1);
  for (int quad = 0; quad < quads; ++quad, bgra += 16, out += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
    allPixels = _mm_and_si128(allPixels, pixels);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
  }
  return allPixels;
}
#endif

// One row of premultiplied BGRA as PNG samples: RGB, or RGBA with straight alpha. Opaque pixels
// are moved as whole words, each store writing bytes beyond its pixels that the next store (or
// the row's slack) overwrites. False when RGB was asked for and a pixel is not opaque: the row
// then needs its alpha.
bool convertRow(const std::uint8_t* bgra, int width, bool withAlpha, std::uint8_t* out) {
  if (!withAlpha) {
    int x = 0;
    std::uint32_t alphas = 0xFF000000;
#if defined(__x86_64__)
    // Without SSSE3 (Intel's processors before 2006, AMD's before 2011) the loop below converts
    // every pixel.
    static const bool hasSSSE3 = __builtin_cpu_supports("ssse3");
    const int quads = hasSSSE3 ? width / 4 : 0;
    const __m128i allPixels = hasSSSE3 ? convertQuadsSSSE3(bgra, quads, out) : _mm_set1_epi32(-1);
    x = quads * 4;
    bgra += static_cast<std::ptrdiff_t>(quads) * 16;
    out += static_cast<std::ptrdiff_t>(quads) * 12;
    std::uint32_t combined[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(combined), allPixels);
    alphas &= combined[0] & combined[1] & combined[2] & combined[3];
#endif
    for (; x < width; ++x, bgra += 4, out += 3) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, bgra, 4);
      pixel = le32toh(pixel);
      alphas &= pixel;
      const std::uint32_t rgb =
          htole32((pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16);
      std::memcpy(out, &rgb, 4);
    }
    return alphas == 0xFF000000;
  }
  for (int x = 0; x < width; ++x, bgra += 4, out += 4) {
    const unsigned alpha = bgra[3];
    if (alpha == 255 || alpha == 0) {
      out[0] = alpha ? bgra[2] : 0;
      out[1] = alpha ? bgra[1] : 0;
      out[2] = alpha ? bgra[0] : 0;
    } else {
      const auto straight = [alpha](unsigned c) {
        return static_cast<std::uint8_t>(std::min(255u, (c * 255 + alpha / 2) / alpha));
      };
      out[0] = straight(bgra[2]);
      out[1] = straight(bgra[1]);
      out[2] = straight(bgra[0]);
    }
    out[3] = static_cast<std::uint8_t>(alpha);
  }
  return true;
}

// A filtered byte's magnitude read as a signed value; their sum over a row is the usual
// estimate of how well the filtered row compresses.
inline std::uint32_t magnitude(std::uint8_t filtered) {
  return static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(filtered)));
}

// The sum of magnitude(a[i] - b[i]) over `size` bytes, as a filter's cost. On x86-64 (SSE2) it is
// sampled: the first sixteen bytes of every 64 (the smaller of d and -d as unsigned bytes is d's
// magnitude, 128 stays 128, and PSADBW adds them). On screen content the sample picks the same
// filters as the whole sum within 0.2 % of the output size for a quarter of the reading.
std::uint32_t differenceCost(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  std::uint32_t cost = 0;
#if defined(__x86_64__)
  if (size >= 16) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (std::size_t i = 0; i + 16 <= size; i += kSampleStride) {
      const __m128i difference =
          _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
      const __m128i magnitudes = _mm_min_epu8(difference, _mm_sub_epi8(zero, difference));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitudes, zero));
    }
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) +
                                      _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (std::size_t i = 0; i < size; ++i)
    cost += magnitude(static_cast<std::uint8_t>(a[i] - b[i]));
  return cost;
}

// Writes the filter type byte and the filtered row to `out`; `previous` is null on the first row.
// Each row gets Sub or Up, whichever has the smaller filter cost (only the chosen filter is
// written). Paeth, tried as well before, tripled the filtering time for 0.6 % less output on
// screen content and never won on photos; Average rarely wins on either.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t size, int bpp,
               std::uint8_t* out) {
  const auto lead = static_cast<std::size_t>(bpp);
  std::uint8_t* filtered = out + 1;
  bool useUp = false;
  if (previous) {
    // Costs fit 32 bits: a row has at most 4 × 65535 bytes of at most 128 each.
    std::uint32_t subCost = differenceCost(row + lead, row, size - lead);
    for (std::size_t i = 0; i < lead; ++i)
      subCost += magnitude(row[i]);
    useUp = differenceCost(row, previous, size) < subCost;
  }
  if (useUp) {
    out[0] = up;
    for (std::size_t i = 0; i < size; ++i)
      filtered[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
    return;
  }
  out[0] = sub;
  std::memcpy(filtered, row, lead);
  for (std::size_t i = lead; i < size; ++i)
    filtered[i] = static_cast<std::uint8_t>(row[i] - row[i - lead]);
}

enum class BandContent { noise, runs, other };

// Classifies filtered bytes by their shares of zeros and of bytes equal to the one after them.
// On x86-64 (SSE2) from a sample, the first sixteen of every 64 bytes: each equal pair compared
// to 0xFF, masked to 1 and added by PSADBW.
BandContent classifyBand(const std::uint8_t* data, std::size_t size) {
  std::size_t zeros = 0;
  std::size_t repeats = 0;
  std::size_t counted = size;
#if defined(__x86_64__)
  if (size >= 17) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i zeroSums = zero;
    __m128i repeatSums = zero;
    counted = 0;
    for (std::size_t i = 0; i + 17 <= size; i += kSampleStride, counted += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
      zeroSums = _mm_add_epi64(zeroSums,
                               _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(bytes, zero), one), zero));
      repeatSums = _mm_add_epi64(
          repeatSums, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(bytes, following), one), zero));
    }
    zeros = static_cast<std::size_t>(_mm_cvtsi128_si64(zeroSums) +
                                     _mm_cvtsi128_si64(_mm_unpackhi_epi64(zeroSums, zeroSums)));
    repeats =
        static_cast<std::size_t>(_mm_cvtsi128_si64(repeatSums) +
                                 _mm_cvtsi128_si64(_mm_unpackhi_epi64(repeatSums, repeatSums)));
  } else
#endif
  {
    zeros = static_cast<std::size_t>(std::count(data, data + size, 0));
    for (std::size_t i = 0; i + 1 < size; ++i)
      repeats += data[i] == data[i + 1] ? 1 : 0;
  }
  if (zeros >= counted / kNoisyBandZeroShareDivisor)
    return BandContent::other;
  return repeats < counted / kNoisyBandRepeatShareDivisor ? BandContent::noise : BandContent::runs;
}

// The compressors kept by each thread, so bands do not allocate their tables afresh. The
// run-length compressor gets its memory when the thread first meets such a band.
class BandCompressor {
 public:
  BandCompressor() = default;
  ~BandCompressor() {
    if (runLengthReady_)
      deflateEnd(&runLength_);
  }
  BandCompressor(const BandCompressor&) = delete;
  BandCompressor& operator=(const BandCompressor&) = delete;

  // Raw deflate of `data` as one part of a longer stream; every band but the last ends on a byte
  // boundary so that the next band's blocks follow it directly.
  bool compress(const std::uint8_t* data, std::size_t size, bool last,
                std::vector<std::uint8_t>& out) {
    switch (classifyBand(data, size)) {
      case BandContent::noise:
        buffer_.resize(literalDeflateBound(size));
        copyOut(deflateLiterals(data, size, last, buffer_.data()), out);
        return true;
      case BandContent::runs:
        return compressRunLengths(data, size, last, out);
      case BandContent::other:
        break;
    }
    buffer_.resize(MatchDeflater::bound(size));
    copyOut(matches_.deflate(data, size, last, buffer_.data()), out);
    return true;
  }

 private:
  // zlib ends a band that is not the last with a sync flush: an empty stored block.
  bool compressRunLengths(const std::uint8_t* data, std::size_t size, bool last,
                          std::vector<std::uint8_t>& out) {
    if (!std::exchange(runLengthStarted_, true))
      runLengthReady_ = deflateInit2(&runLength_, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
    if (!runLengthReady_ || deflateReset(&runLength_) != Z_OK)
      return false;
    buffer_.resize(deflateBound(&runLength_, size) + 16);
    runLength_.next_in = const_cast<Bytef*>(data);
    runLength_.avail_in = static_cast<uInt>(size);
    runLength_.next_out = buffer_.data();
    runLength_.avail_out = static_cast<uInt>(buffer_.size());
    const int status = deflate(&runLength_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? status != Z_STREAM_END : status != Z_OK || runLength_.avail_in != 0)
      return false;
    copyOut(runLength_.total_out, out);
    return true;
  }

  // The buffer's first `size` bytes, the compressed band, as `out`. A band's bound is large
  // enough for the allocator to map and unmap it on every call, so the thread keeps the buffer.
  void copyOut(std::size_t size, std::vector<std::uint8_t>& out) const {
    out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  }

  MatchDeflater matches_;
  z_stream runLength_{};
  bool runLengthStarted_ = false;
  bool runLengthReady_ = false;
  std::vector<std::uint8_t> buffer_;
};

// The filtered and compressed bands of an image.
struct Bands {
  std::vector<std::vector<std::uint8_t>> compressed;
  std::vector<std::uint32_t> checksums;
  std::vector<std::size_t> sizes;
};

enum class BandsOutcome { done, failed, notOpaque };

// Filters and compresses the image's rows in bands on several cores. Asked for RGB, it gives up
// as soon as a band meets a pixel that is not opaque, so that an opaque image (the usual case)
// is read once rather than checked first.
BandsOutcome encodeBands(const Image& image, bool withAlpha, Bands& bands) {
  const int bpp = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * bpp;
  const std::size_t filteredRowBytes = rowBytes + 1;
  const auto height = static_cast<std::size_t>(image.height);

  const std::size_t rowsPerBand = std::max<std::size_t>(1, kBandBytes / filteredRowBytes);
  const std::size_t bandCount = (height + rowsPerBand - 1) / rowsPerBand;
  bands.compressed.assign(bandCount, {});
  bands.checksums.assign(bandCount, 0);
  bands.sizes.assign(bandCount, 0);
  std::vector<char> bandOK(bandCount, 0);
  std::atomic<bool> notOpaque{false};

  // Each band converts the row above it again for its first row's filter, so bands are
  // independent and stay in cache from filtering to compression.
  parallelFor(bandCount, [&](std::size_t band) {
    struct Scratch {
      std::vector<std::uint8_t> rows, filtered;
      BandCompressor compressor;
    };
    // On the heap: a thread-local block is set up for every thread the helper starts.
    thread_local const std::unique_ptr<Scratch> ownScratch = std::make_unique<Scratch>();
    Scratch& scratch = *ownScratch;
    const std::size_t first = band * rowsPerBand;
    const std::size_t end = std::min(height, first + rowsPerBand);
    scratch.rows.resize((rowBytes + kRowSlack) * 2);
    scratch.filtered.resize((end - first) * filteredRowBytes);
    std::uint8_t* current = scratch.rows.data();
    std::uint8_t* previous = scratch.rows.data() + rowBytes + kRowSlack;
    if (first > 0 &&
        !convertRow(image.row(static_cast<int>(first - 1)), image.width, withAlpha, previous)) {
      notOpaque = true;
    }
    for (std::size_t y = first; y < end && !notOpaque.load(std::memory_order_relaxed); ++y) {
      if (!convertRow(image.row(static_cast<int>(y)), image.width, withAlpha, current)) {
        notOpaque = true;
        break;
      }
      filterRow(current, y > 0 ? previous : nullptr, rowBytes, bpp,
                scratch.filtered.data() + (y - first) * filteredRowBytes);
      std::swap(current, previous);
    }
    if (notOpaque)
      return;
    bands.sizes[band] = scratch.filtered.size();
    bandOK[band] = scratch.compressor.compress(scratch.filtered.data(), bands.sizes[band],
                                               band + 1 == bandCount, bands.compressed[band]);
    bands.checksums[band] = libdeflate_adler32(1, scratch.filtered.data(), bands.sizes[band]);
  });
  if (notOpaque)
    return BandsOutcome::notOpaque;
  return std::find(bandOK.begin(), bandOK.end(), 0) == bandOK.end() ? BandsOutcome::done
                                                                    : BandsOutcome::failed;
}

}  // namespace

Result<std::vector<std::uint8_t>> encodePNG(const Image& image) {
  if (image.empty() || image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height)) {
    return encodingFailure();
  }
  Bands bands;
  bool withAlpha = false;
  BandsOutcome outcome = encodeBands(image, withAlpha, bands);
  if (outcome == BandsOutcome::notOpaque) {
    withAlpha = true;
    outcome = encodeBands(image, withAlpha, bands);
  }
  if (outcome != BandsOutcome::done)
    return encodingFailure();

  uLong checksum = bands.checksums[0];
  std::size_t compressedSize = bands.compressed[0].size();
  for (std::size_t band = 1; band < bands.compressed.size(); ++band) {
    compressedSize += bands.compressed[band].size();
    checksum =
        adler32_combine(checksum, bands.checksums[band], static_cast<z_off_t>(bands.sizes[band]));
  }

  std::vector<std::uint8_t> png;
  png.reserve(compressedSize + 128);
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  appendBigEndian(header, static_cast<std::uint32_t>(image.width));
  appendBigEndian(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, static_cast<std::uint8_t>(withAlpha ? 6 : 2), 0, 0, 0});
  appendChunk(png, "IHDR", header.data(), header.size());
  const std::uint8_t perceptualIntent = 0;
  appendChunk(png, "sRGB", &perceptualIntent, 1);

  // One IDAT chunk holds the zlib stream: header (deflate, 32 KiB window, level hint "fast"),
  // the bands, the checksum of all filtered bytes.
  const std::size_t idat = beginChunk(png, "IDAT", compressedSize + 6);
  png.insert(png.end(), {0x78, 0x5E});
  for (const std::vector<std::uint8_t>& band : bands.compressed)
    png.insert(png.end(), band.begin(), band.end());
  appendBigEndian(png, static_cast<std::uint32_t>(checksum));
  endChunk(png, idat);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace glimpse
