#include "image/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "image/parallel.h"

namespace glimpse {

namespace {

// Level 3 (greedy matching, 32-deep hash chains) compresses screen content within about 17 % of
// zlib's default level at a third of its time; level 4's lazy matching gains 8 % for a third more
// time, which two cores cannot afford.
constexpr int kDeflateLevel = 3;
// Filtered bytes per band: large enough that splitting costs almost nothing in size, small
// enough that a screen-sized image keeps every core busy. Each band's compressor starts with the
// previous band's last 32 KiB as its dictionary, so matches across the seam are still found.
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr std::size_t kDictionaryBytes = 32 * 1024;
// A band with fewer zero bytes than this share (after filtering) is noise, as in photographs:
// string matches there are rare and short, so run-length matching plus Huffman coding is both
// smaller and about twice as fast as searching for matches.
constexpr std::size_t kNoisyBandZeroShareDivisor = 4;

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

void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
                 std::size_t size) {
  appendBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + typeStart, static_cast<uInt>(size + type.size()));
  appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

bool isOpaque(const Image& image) {
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    std::uint8_t all = 255;
    for (int x = 0; x < image.width; ++x)
      all &= row[x * 4 + 3];
    if (all != 255)
      return false;
  }
  return true;
}

// One row of premultiplied BGRA as PNG samples: RGB, or RGBA with straight alpha.
void convertRow(const std::uint8_t* bgra, int width, bool withAlpha, std::uint8_t* out) {
  if (!withAlpha) {
    for (int x = 0; x < width; ++x, bgra += 4, out += 3) {
      out[0] = bgra[2];
      out[1] = bgra[1];
      out[2] = bgra[0];
    }
    return;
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
}

// The sum of the filtered bytes read as signed values' magnitudes: the usual estimate of how
// well a filtered row compresses.
std::size_t filterCost(const std::uint8_t* filtered, std::size_t size) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum += static_cast<std::size_t>(std::abs(static_cast<std::int8_t>(filtered[i])));
  return sum;
}

// Writes the filter type byte and the filtered row to `out`; `previous` is null on the first row.
// Each row gets Sub or Up, whichever has the smaller filter cost. Paeth, tried as well before,
// tripled the filtering time for 0.6 % less output on screen content and never won on photos;
// Average rarely wins on either.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t size, int bpp,
               std::uint8_t* out, std::uint8_t* scratch) {
  const auto lead = static_cast<std::size_t>(bpp);
  std::uint8_t* subRow = out + 1;
  std::memcpy(subRow, row, lead);
  for (std::size_t i = lead; i < size; ++i)
    subRow[i] = static_cast<std::uint8_t>(row[i] - row[i - lead]);
  out[0] = sub;
  if (!previous)
    return;
  for (std::size_t i = 0; i < size; ++i)
    scratch[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
  if (filterCost(scratch, size) < filterCost(subRow, size)) {
    out[0] = up;
    std::memcpy(subRow, scratch, size);
  }
}

// A raw deflate compressor kept by each thread, so bands do not allocate and clear its
// ~300 KiB of tables afresh.
class BandCompressor {
 public:
  BandCompressor() {
    ready_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~BandCompressor() {
    if (ready_)
      deflateEnd(&stream_);
  }
  BandCompressor(const BandCompressor&) = delete;
  BandCompressor& operator=(const BandCompressor&) = delete;

  // Raw deflate of `data`, continuing a stream whose earlier bytes end with `history`. The last
  // band finishes the stream; the others end on a byte boundary so that bands concatenate.
  bool compress(const std::uint8_t* data, std::size_t size, const std::uint8_t* history,
                std::size_t historySize, bool last, std::vector<std::uint8_t>& out) {
    const bool noisy = static_cast<std::size_t>(std::count(data, data + size, 0)) <
                       size / kNoisyBandZeroShareDivisor;
    // Run-length matching only looks one byte back.
    const std::size_t dictionarySize = std::min(historySize, noisy ? 1 : kDictionaryBytes);
    if (!ready_ || deflateReset(&stream_) != Z_OK ||
        deflateParams(&stream_, kDeflateLevel, noisy ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK ||
        (dictionarySize > 0 &&
         deflateSetDictionary(&stream_, history + historySize - dictionarySize,
                              static_cast<uInt>(dictionarySize)) != Z_OK)) {
      return false;
    }
    buffer_.resize(deflateBound(&stream_, size) + 16);
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<uInt>(buffer_.size());
    const int status = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? status != Z_STREAM_END : status != Z_OK || stream_.avail_in != 0)
      return false;
    out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(stream_.total_out));
    return true;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

Result<std::vector<std::uint8_t>> encodePNG(const Image& image) {
  if (image.empty() || image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height)) {
    return encodingFailure();
  }
  const bool withAlpha = !isOpaque(image);
  const int bpp = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * bpp;
  const std::size_t filteredRowBytes = rowBytes + 1;
  const auto height = static_cast<std::size_t>(image.height);

  const std::size_t rowsPerBand = std::max<std::size_t>(1, kBandBytes / filteredRowBytes);
  const std::size_t bandCount = (height + rowsPerBand - 1) / rowsPerBand;
  // Rows before a band whose filtered bytes hold its dictionary: the last 32 KiB before it.
  const std::size_t historyRows = (kDictionaryBytes + filteredRowBytes - 1) / filteredRowBytes;
  std::vector<std::vector<std::uint8_t>> compressed(bandCount);
  std::vector<uLong> checksums(bandCount);
  std::vector<std::size_t> bandSizes(bandCount);
  std::vector<char> bandOK(bandCount, 0);

  // Each band filters its own rows and, again, the previous band's last rows for its dictionary
  // (filtering a row depends only on it and the row above, so both bands produce the same
  // bytes). Bands are thus independent and stay in cache from filtering to compression.
  parallelFor(bandCount, [&](std::size_t band) {
    struct Scratch {
      std::vector<std::uint8_t> rows, upRow, filtered;
      BandCompressor compressor;
    };
    thread_local Scratch scratch;
    const std::size_t first = band * rowsPerBand;
    const std::size_t end = std::min(height, first + rowsPerBand);
    const std::size_t historyStart = first - std::min(first, historyRows);
    scratch.rows.resize(rowBytes * 2);
    scratch.upRow.resize(rowBytes);
    scratch.filtered.resize((end - historyStart) * filteredRowBytes);
    std::uint8_t* current = scratch.rows.data();
    std::uint8_t* previous = scratch.rows.data() + rowBytes;
    if (historyStart > 0)
      convertRow(image.row(static_cast<int>(historyStart - 1)), image.width, withAlpha, previous);
    for (std::size_t y = historyStart; y < end; ++y) {
      convertRow(image.row(static_cast<int>(y)), image.width, withAlpha, current);
      filterRow(current, y > 0 ? previous : nullptr, rowBytes, bpp,
                scratch.filtered.data() + (y - historyStart) * filteredRowBytes,
                scratch.upRow.data());
      std::swap(current, previous);
    }
    const std::uint8_t* history = scratch.filtered.data();
    const std::size_t historySize = (first - historyStart) * filteredRowBytes;
    const std::uint8_t* data = history + historySize;
    bandSizes[band] = (end - first) * filteredRowBytes;
    bandOK[band] = scratch.compressor.compress(data, bandSizes[band], history, historySize,
                                               band + 1 == bandCount, compressed[band]);
    checksums[band] = adler32(adler32(0L, nullptr, 0), data, static_cast<uInt>(bandSizes[band]));
  });
  if (std::find(bandOK.begin(), bandOK.end(), 0) != bandOK.end())
    return encodingFailure();

  uLong checksum = checksums[0];
  std::size_t compressedSize = compressed[0].size();
  for (std::size_t band = 1; band < bandCount; ++band) {
    compressedSize += compressed[band].size();
    checksum = adler32_combine(checksum, checksums[band], static_cast<z_off_t>(bandSizes[band]));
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

  // The zlib stream: header (deflate, 32 KiB window, level hint "fast"), the bands, the
  // checksum of all filtered bytes. Each band goes in its own IDAT chunk.
  const std::uint8_t zlibHeader[2] = {0x78, 0x5E};
  appendChunk(png, "IDAT", zlibHeader, 2);
  for (const std::vector<std::uint8_t>& band : compressed) {
    if (!band.empty())
      appendChunk(png, "IDAT", band.data(), band.size());
  }
  std::vector<std::uint8_t> trailer;
  appendBigEndian(trailer, static_cast<std::uint32_t>(checksum));
  appendChunk(png, "IDAT", trailer.data(), trailer.size());
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace glimpse
