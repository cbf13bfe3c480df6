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

// Level 4 keeps screen content within about 7 % of zlib's default level (6) at a fraction of
// its time; levels 1 to 3 switch to a greedy match search and lose 15 to 30 % in size.
constexpr int kDeflateLevel = 4;
// Filtered bytes per band: large enough that splitting costs almost nothing in size, small
// enough that a screen-sized image keeps every core busy. Each band's compressor starts with the
// previous band's last 32 KiB as its dictionary, so matches across the seam are still found.
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr std::size_t kDictionaryBytes = 32 * 1024;

enum Filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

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

std::uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Writes the filter type byte and the filtered row to `out`; `previous` is null on the first row.
// The filter is chosen per row by the smallest sum of absolute filtered values, as most PNG
// encoders do, trying Sub, Up and Paeth (Average rarely wins on screen content).
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t size, int bpp,
               std::uint8_t* out, std::uint8_t* scratch) {
  const auto cost = [size](const std::uint8_t* data) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
      sum += static_cast<std::size_t>(std::abs(static_cast<std::int8_t>(data[i])));
    return sum;
  };
  std::uint8_t* best = out + 1;
  std::uint8_t* candidate = scratch;

  // Sub
  for (int i = 0; i < bpp; ++i)
    best[i] = row[i];
  for (std::size_t i = static_cast<std::size_t>(bpp); i < size; ++i)
    best[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
  Filter bestFilter = sub;
  std::size_t bestCost = cost(best);
  if (!previous) {
    out[0] = bestFilter;
    return;
  }
  const auto consider = [&](Filter filter) {
    const std::size_t candidateCost = cost(candidate);
    if (candidateCost < bestCost) {
      bestCost = candidateCost;
      bestFilter = filter;
      std::swap(best, candidate);
    }
  };
  for (std::size_t i = 0; i < size; ++i)
    candidate[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
  consider(up);
  for (int i = 0; i < bpp; ++i)
    candidate[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
  for (std::size_t i = static_cast<std::size_t>(bpp); i < size; ++i)
    candidate[i] = static_cast<std::uint8_t>(
        row[i] - paethPredictor(row[i - bpp], previous[i], previous[i - bpp]));
  consider(paeth);
  if (best != out + 1)
    std::memcpy(out + 1, best, size);
  out[0] = bestFilter;
}

// Raw deflate of `data`, continuing a stream whose earlier bytes end with `dictionary`. The last
// band finishes the stream; the others end on a byte boundary so that bands concatenate.
bool deflateBand(const std::uint8_t* data, std::size_t size, const std::uint8_t* dictionary,
                 std::size_t dictionarySize, bool last, std::vector<std::uint8_t>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  bool ok = dictionarySize == 0 ||
            deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionarySize)) == Z_OK;
  out.resize(deflateBound(&stream, size) + 16);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (ok) {
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return ok;
}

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
  std::vector<std::uint8_t> filtered(filteredRowBytes * height);
  std::vector<std::vector<std::uint8_t>> compressed(bandCount);
  std::vector<uLong> checksums(bandCount);
  std::vector<char> bandOK(bandCount, 0);

  // Filtering needs each band's rows and the row before; compression needs the previous band's
  // filtered tail. So all bands are filtered first, then all are compressed.
  parallelFor(bandCount, [&](std::size_t band) {
    const std::size_t first = band * rowsPerBand;
    const std::size_t end = std::min(height, first + rowsPerBand);
    std::vector<std::uint8_t> rows(rowBytes * 2);
    std::vector<std::uint8_t> scratch(rowBytes);
    std::uint8_t* current = rows.data();
    std::uint8_t* previous = rows.data() + rowBytes;
    if (first > 0)
      convertRow(image.row(static_cast<int>(first - 1)), image.width, withAlpha, previous);
    for (std::size_t y = first; y < end; ++y) {
      convertRow(image.row(static_cast<int>(y)), image.width, withAlpha, current);
      filterRow(current, y > 0 ? previous : nullptr, rowBytes, bpp,
                filtered.data() + y * filteredRowBytes, scratch.data());
      std::swap(current, previous);
    }
  });
  parallelFor(bandCount, [&](std::size_t band) {
    const std::size_t start = band * rowsPerBand * filteredRowBytes;
    const std::size_t end = std::min(filtered.size(), start + rowsPerBand * filteredRowBytes);
    const std::size_t dictionarySize = std::min(start, kDictionaryBytes);
    bandOK[band] =
        deflateBand(filtered.data() + start, end - start, filtered.data() + start - dictionarySize,
                    dictionarySize, band + 1 == bandCount, compressed[band]);
    checksums[band] =
        adler32(adler32(0L, nullptr, 0), filtered.data() + start, static_cast<uInt>(end - start));
  });
  if (std::find(bandOK.begin(), bandOK.end(), 0) != bandOK.end())
    return encodingFailure();

  uLong checksum = checksums[0];
  std::size_t compressedSize = 0;
  for (std::size_t band = 0; band < bandCount; ++band) {
    compressedSize += compressed[band].size();
    if (band > 0) {
      const std::size_t start = band * rowsPerBand * filteredRowBytes;
      const std::size_t end = std::min(filtered.size(), start + rowsPerBand * filteredRowBytes);
      checksum = adler32_combine(checksum, checksums[band], static_cast<z_off_t>(end - start));
    }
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
