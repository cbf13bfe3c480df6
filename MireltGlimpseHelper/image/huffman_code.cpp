#include "image/huffman_code.h"

#include <algorithm>
#include <array>

namespace glimpse {

namespace {

constexpr int kMaxCodeLengthBits = 7;
constexpr std::size_t kCodeLengthSymbols = 19;
// Code length symbols: 16 repeats the previous length 3-6 times, 17 and 18 give 3-10 and 11-138
// zero lengths.
constexpr unsigned kRepeatPrevious = 16;
constexpr unsigned kShortZeroRun = 17;
constexpr unsigned kLongZeroRun = 18;

// The block's code lengths, literals then distances, as code length symbols (the repeat symbols
// followed by their count, less the least count, in the high byte).
std::size_t runLengthCoded(const std::uint8_t* lengths, std::size_t count, std::uint16_t* symbols) {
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

// `code`'s low `length` (at most 16) bits in reverse order: a Huffman code in stream order (first
// bit lowest), as deflate sends it.
unsigned reversedCode(unsigned code, int length) {
  code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
  code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
  code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
  code = (code & 0x00FF) << 8 | (code >> 8 & 0x00FF);
  return code >> (16 - length);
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

}  // namespace

// A minimum-redundancy code is computed in place over the counts in ascending order (Moffat and
// Katajainen); codes longer than `maxBits` are then cut to it, the rarest shorter codes
// lengthened until the code is not over-subscribed, and the commonest shortened until it is
// complete, as decoders require.
void buildCodeLengths(const std::uint32_t* counts, std::size_t symbols, int maxBits,
                      std::uint8_t* lengths) {
  // Each used symbol below its count, so that plain integers sort by count, then symbol.
  std::array<std::uint64_t, kLiteralLengthSymbols> order{};
  std::size_t used = 0;
  for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
    lengths[symbol] = 0;
    if (counts[symbol] != 0)
      order[used++] = std::uint64_t{counts[symbol]} << 16 | symbol;
  }
  for (std::uint16_t symbol = 0; used < 2; ++symbol)
    if (counts[symbol] == 0)
      order[used++] = symbol;
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used));
  std::array<std::uint32_t, kLiteralLengthSymbols> a{};
  for (std::size_t i = 0; i < used; ++i)
    a[i] = static_cast<std::uint32_t>(order[i] >> 16);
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
    lengths[order[i] & 0xFFFF] = static_cast<std::uint8_t>(a[i]);
}

void canonicalCodes(const std::uint8_t* lengths, std::size_t symbols, std::uint16_t* codes) {
  std::array<std::uint32_t, 16> perLength{};
  for (std::size_t symbol = 0; symbol < symbols; ++symbol)
    ++perLength[lengths[symbol]];
  perLength[0] = 0;
  std::array<std::uint32_t, 16> nextCode{};
  for (std::size_t length = 1; length < nextCode.size(); ++length)
    nextCode[length] = (nextCode[length - 1] + perLength[length - 1]) << 1;
  for (std::size_t symbol = 0; symbol < symbols; ++symbol)
    codes[symbol] = lengths[symbol] == 0 ? 0
                                         : static_cast<std::uint16_t>(reversedCode(
                                               nextCode[lengths[symbol]]++, lengths[symbol]));
}

BitWriter writeDynamicHeader(const std::uint8_t* lengths, std::size_t literalCodes,
                             std::size_t distanceCodes, bool last, BitWriter out) {
  std::array<std::uint16_t, kLiteralLengthSymbols + kDistanceSymbols> symbols{};
  const std::size_t symbolCount =
      runLengthCoded(lengths, literalCodes + distanceCodes, symbols.data());
  std::array<std::uint32_t, kCodeLengthSymbols> counts{};
  for (std::size_t i = 0; i < symbolCount; ++i)
    ++counts[symbols[i] & 0xFF];
  std::array<std::uint8_t, kCodeLengthSymbols> codeLengthLengths{};
  buildCodeLengths(counts.data(), counts.size(), kMaxCodeLengthBits, codeLengthLengths.data());
  std::array<std::uint16_t, kCodeLengthSymbols> codeLengthCodes{};
  canonicalCodes(codeLengthLengths.data(), kCodeLengthSymbols, codeLengthCodes.data());

  static constexpr std::array<std::uint8_t, kCodeLengthSymbols> kSendingOrder = {
      16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::size_t sent = kCodeLengthSymbols;
  while (sent > 4 && codeLengthLengths[kSendingOrder[sent - 1]] == 0)
    --sent;
  // Final flag, type 2 (dynamic codes), then the literal/length codes less 257, the distance
  // codes less 1 and the number of code length codes less 4.
  out.put((last ? 1u : 0u) | 2u << 1 | (literalCodes - 257) << 3 | (distanceCodes - 1) << 8 |
              (sent - 4) << 13,
          17);
  for (std::size_t i = 0; i < sent; ++i)
    out.put(codeLengthLengths[kSendingOrder[i]], 3);
  for (std::size_t i = 0; i < symbolCount; ++i) {
    const unsigned symbol = symbols[i] & 0xFF;
    out.put(codeLengthCodes[symbol], codeLengthLengths[symbol]);
    if (const int extra = extraBits(symbol); extra > 0)
      out.put(symbols[i] >> 8, extra);
  }
  return out;
}

}  // namespace glimpse
