#include "image/literal_deflate.h"

#include <endian.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "image/huffman_code.h"

namespace glimpse {

namespace {

// Four literal codes and the up to seven bits still buffered fit one 64-bit word.
constexpr int kMaxLiteralBits = 14;
constexpr int kMaxCodeLengthBits = 7;
constexpr unsigned kEndOfBlock = 256;
constexpr std::size_t kLiteralSymbols = 257;
// The block names two distance codes of one bit each, unused: some decoders refuse a block
// without any.
constexpr std::size_t kDistanceCodes = 2;
constexpr std::size_t kCodeLengthSymbols = 19;
// Code length symbols: 16 repeats the previous length 3-6 times, 17 and 18 give 3-10 and 11-138
// zero lengths.
constexpr unsigned kRepeatPrevious = 16;
constexpr unsigned kShortZeroRun = 17;
constexpr unsigned kLongZeroRun = 18;

// Least-significant-bit-first writer; every put stores a whole word, so the output needs eight
// bytes of room beyond its last byte.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : start_(out), next_(out) {}

  // `count` + 7 must not exceed 64.
  void put(std::uint64_t bits, int count) {
    buffer_ |= bits << buffered_;
    buffered_ += count;
    const std::uint64_t word = htole64(buffer_);
    std::memcpy(next_, &word, 8);
    next_ += buffered_ >> 3;
    buffer_ >>= buffered_ & ~7;
    buffered_ &= 7;
  }
  // Pads with zero bits to the next byte boundary.
  void alignToByte() {
    if (buffered_ > 0)
      put(0, 8 - buffered_);
  }
  std::size_t written() const { return static_cast<std::size_t>(next_ - start_); }

 private:
  std::uint8_t* start_;
  std::uint8_t* next_;
  std::uint64_t buffer_ = 0;
  int buffered_ = 0;
};

// How often each byte value occurs, counted into four tables so that repeated bytes do not wait
// on each other's increments.
std::array<std::uint32_t, 256> countBytes(const std::uint8_t* data, std::size_t size) {
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    for (int byte = 0; byte < 8; ++byte)
      ++partial[byte % 4][(word >> (byte * 8)) & 0xFF];
  }
  for (; i < size; ++i)
    ++partial[0][data[i]];
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t value = 0; value < counts.size(); ++value)
    counts[value] = partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
  return counts;
}

// Code lengths of at most `maxBits` for symbols occurring `counts` times (0: no code). A
// minimum-redundancy code is computed in place over the counts in ascending order (Moffat and
// Katajainen); codes longer than `maxBits` are then cut to it, the rarest shorter codes
// lengthened until the code is not over-subscribed, and the commonest shortened until it is
// complete, as decoders require. At least two symbols get a code.
void buildCodeLengths(const std::uint32_t* counts, std::size_t symbols, int maxBits,
                      std::uint8_t* lengths) {
  std::array<std::uint16_t, kLiteralSymbols> order{};
  std::size_t used = 0;
  for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
    lengths[symbol] = 0;
    if (counts[symbol] != 0)
      order[used++] = static_cast<std::uint16_t>(symbol);
  }
  for (std::uint16_t symbol = 0; used < 2; ++symbol)
    if (counts[symbol] == 0)
      order[used++] = symbol;
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used),
            [&](std::uint16_t a, std::uint16_t b) {
              return counts[a] != counts[b] ? counts[a] < counts[b] : a < b;
            });
  std::array<std::uint32_t, kLiteralSymbols> a{};
  for (std::size_t i = 0; i < used; ++i)
    a[i] = counts[order[i]];
  const std::size_t n = used;
  // First pass: each internal node's weight, then its parent's index.
  a[0] += a[1];
  std::size_t root = 0;
  std::size_t leaf = 2;
  for (std::size_t next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  // Second pass: internal nodes' depths.
  a[n - 2] = 0;
  for (std::size_t next = n - 2; next-- > 0;)
    a[next] = a[a[next]] + 1;
  // Third pass: leaves' depths, the deepest to the rarest.
  std::size_t available = 1;
  std::size_t usedAtDepth = 0;
  std::uint32_t depth = 0;
  std::ptrdiff_t internal = static_cast<std::ptrdiff_t>(n) - 2;
  std::ptrdiff_t next = static_cast<std::ptrdiff_t>(n) - 1;
  while (available > 0) {
    while (internal >= 0 && a[static_cast<std::size_t>(internal)] == depth) {
      ++usedAtDepth;
      --internal;
    }
    while (available > usedAtDepth) {
      a[static_cast<std::size_t>(next--)] = depth;
      --available;
    }
    available = 2 * usedAtDepth;
    ++depth;
    usedAtDepth = 0;
  }

  const std::uint32_t full = 1u << maxBits;
  std::uint32_t kraft = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = std::min<std::uint32_t>(a[i], static_cast<std::uint32_t>(maxBits));
    kraft += full >> a[i];
  }
  for (std::size_t i = 0; kraft > full;) {
    while (a[i] == static_cast<std::uint32_t>(maxBits))
      ++i;
    ++a[i];
    kraft -= full >> a[i];
  }
  while (kraft < full) {
    for (std::size_t i = n; i-- > 0 && kraft < full;) {
      if (a[i] > 1 && kraft + (full >> a[i]) <= full) {
        kraft += full >> a[i];
        --a[i];
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    lengths[order[i]] = static_cast<std::uint8_t>(a[i]);
}

// Canonical codes for `lengths`, in sending order.
template <std::size_t N>
std::array<std::uint16_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
  std::array<std::uint32_t, 16> perLength{};
  for (const std::uint8_t length : lengths)
    ++perLength[length];
  perLength[0] = 0;
  std::array<std::uint32_t, 16> nextCode{};
  for (std::size_t length = 1; length < nextCode.size(); ++length)
    nextCode[length] = (nextCode[length - 1] + perLength[length - 1]) << 1;
  std::array<std::uint16_t, N> codes{};
  for (std::size_t symbol = 0; symbol < N; ++symbol)
    if (lengths[symbol] != 0)
      codes[symbol] =
          static_cast<std::uint16_t>(reversedCode(nextCode[lengths[symbol]]++, lengths[symbol]));
  return codes;
}

// The block's code lengths, literals then distances, as code length symbols (the repeat symbols
// followed by their count, less the least count, in the high byte).
std::size_t runLengthCoded(const std::uint8_t* lengths, std::size_t count,
                           std::array<std::uint16_t, kLiteralSymbols + kDistanceCodes>& symbols) {
  std::size_t written = 0;
  const auto emit = [&](unsigned symbol, unsigned extra) {
    symbols[written++] = static_cast<std::uint16_t>(symbol | extra << 8);
  };
  for (std::size_t i = 0; i < count;) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < count && lengths[i + run] == length)
      ++run;
    i += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138))
        emit(kLongZeroRun, static_cast<unsigned>(std::min<std::size_t>(run, 138) - 11));
      if (run >= 3) {
        emit(kShortZeroRun, static_cast<unsigned>(run - 3));
        run = 0;
      }
    } else {
      emit(length, 0);
      --run;
      for (; run >= 3; run -= std::min<std::size_t>(run, 6))
        emit(kRepeatPrevious, static_cast<unsigned>(std::min<std::size_t>(run, 6) - 3));
    }
    for (; run > 0; --run)
      emit(length, 0);
  }
  return written;
}

int extraBits(unsigned codeLengthSymbol) {
  switch (codeLengthSymbol) {
    case kRepeatPrevious:
      return 2;
    case kShortZeroRun:
      return 3;
    case kLongZeroRun:
      return 7;
    default:
      return 0;
  }
}

// The dynamic block header: the block type, the code counts and the code lengths, themselves
// Huffman coded.
void writeHeader(const std::array<std::uint8_t, kLiteralSymbols + kDistanceCodes>& lengths,
                 bool last, BitWriter& out) {
  std::array<std::uint16_t, kLiteralSymbols + kDistanceCodes> symbols{};
  const std::size_t symbolCount = runLengthCoded(lengths.data(), lengths.size(), symbols);
  std::array<std::uint32_t, kCodeLengthSymbols> counts{};
  for (std::size_t i = 0; i < symbolCount; ++i)
    ++counts[symbols[i] & 0xFF];
  std::array<std::uint8_t, kCodeLengthSymbols> codeLengthLengths{};
  buildCodeLengths(counts.data(), counts.size(), kMaxCodeLengthBits, codeLengthLengths.data());
  const std::array<std::uint16_t, kCodeLengthSymbols> codeLengthCodes =
      canonicalCodes(codeLengthLengths);

  static constexpr std::array<std::uint8_t, kCodeLengthSymbols> kSendingOrder = {
      16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::size_t sent = kCodeLengthSymbols;
  while (sent > 4 && codeLengthLengths[kSendingOrder[sent - 1]] == 0)
    --sent;
  // Final flag, type 2 (dynamic codes), then 257 - 257 literal/length codes, 2 - 1 distance codes
  // and the number of code length codes less 4.
  out.put((last ? 1u : 0u) | 2u << 1 | 0u << 3 | (kDistanceCodes - 1) << 8 | (sent - 4) << 13, 17);
  for (std::size_t i = 0; i < sent; ++i)
    out.put(codeLengthLengths[kSendingOrder[i]], 3);
  for (std::size_t i = 0; i < symbolCount; ++i) {
    const unsigned symbol = symbols[i] & 0xFF;
    out.put(codeLengthCodes[symbol], codeLengthLengths[symbol]);
    if (const int extra = extraBits(symbol); extra > 0)
      out.put(symbols[i] >> 8, extra);
  }
}

}  // namespace

std::size_t literalDeflateBound(std::size_t size) {
  // The header is at most 17 + 19 × 3 + 259 × (7 + 2) bits, the data at most kMaxLiteralBits per
  // byte; then the end-of-block code, the empty stored block and the room for the last store.
  return 330 + (size * kMaxLiteralBits + 7) / 8 + 2 + 5 + 8;
}

std::size_t deflateLiterals(const std::uint8_t* data, std::size_t size, bool last,
                            std::uint8_t* out) {
  std::array<std::uint32_t, kLiteralSymbols> counts{};
  const std::array<std::uint32_t, 256> byteCounts = countBytes(data, size);
  std::copy(byteCounts.begin(), byteCounts.end(), counts.begin());
  counts[kEndOfBlock] = 1;
  std::array<std::uint8_t, kLiteralSymbols + kDistanceCodes> lengths{};
  buildCodeLengths(counts.data(), counts.size(), kMaxLiteralBits, lengths.data());
  lengths[kLiteralSymbols] = lengths[kLiteralSymbols + 1] = 1;

  std::array<std::uint8_t, kLiteralSymbols> literalLengths{};
  std::copy_n(lengths.begin(), kLiteralSymbols, literalLengths.begin());
  const std::array<std::uint16_t, kLiteralSymbols> codes = canonicalCodes(literalLengths);
  // Each byte's code above its length, so that one load gives both.
  std::array<std::uint32_t, 256> table{};
  for (std::size_t value = 0; value < table.size(); ++value)
    table[value] = static_cast<std::uint32_t>(codes[value]) << 4 | literalLengths[value];

  BitWriter writer(out);
  writeHeader(lengths, last, writer);
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, data + i, 4);
    word = le32toh(word);
    const std::uint32_t e0 = table[word & 0xFF];
    const std::uint32_t e1 = table[word >> 8 & 0xFF];
    const std::uint32_t e2 = table[word >> 16 & 0xFF];
    const std::uint32_t e3 = table[word >> 24];
    const int l0 = static_cast<int>(e0 & 15);
    const int l01 = l0 + static_cast<int>(e1 & 15);
    const int l012 = l01 + static_cast<int>(e2 & 15);
    writer.put(std::uint64_t{e0 >> 4} | std::uint64_t{e1 >> 4} << l0 |
                   std::uint64_t{e2 >> 4} << l01 | std::uint64_t{e3 >> 4} << l012,
               l012 + static_cast<int>(e3 & 15));
  }
  for (; i < size; ++i)
    writer.put(table[data[i]] >> 4, static_cast<int>(table[data[i]] & 15));
  writer.put(codes[kEndOfBlock], literalLengths[kEndOfBlock]);
  if (!last) {
    // The empty stored block: three zero header bits (not final, stored), zeros to the byte
    // boundary, then its length 0 and the length's complement.
    writer.put(0, 3);
    writer.alignToByte();
    writer.put(0xFFFF0000u, 32);
  }
  writer.alignToByte();
  return writer.written();
}

}  // namespace glimpse
