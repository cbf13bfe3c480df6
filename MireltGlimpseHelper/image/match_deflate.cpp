#include "image/match_deflate.h"

#include <endian.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "image/huffman_code.h"

namespace glimpse {

namespace {

// Positions in a segment fit 16 bits; each segment is one block.
constexpr std::size_t kSegmentBytes = 65535;
constexpr std::uint16_t kNoPosition = 0xFFFF;
// Strings are hashed by their first five bytes: with four, the chains of flat colour's zeros
// crowd out the candidates that continue alike, and the output grows by 0.4 %.
constexpr std::size_t kHashedBytes = 5;
constexpr int kHashBits = 15;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxMatch = 258;
// A run of one byte at least this long is taken without looking for a longer string.
constexpr std::size_t kLongRun = 32;
// Of the positions inside a match, only the first and the last three are entered in the hash
// chains: on screen content that takes a tenth off the time, and the chains, less crowded by
// the insides of runs and repeats, find about as much (0.1 % more output). Three of a kind
// cover one pixel of RGB.
constexpr std::size_t kInsertedAtEachEnd = 3;
// Chains are followed this far, and a match this long ends the search.
constexpr int kChainDepth = 6;
constexpr std::size_t kNiceLength = 32;
constexpr int kMaxCodeBits = 15;

constexpr std::uint32_t kMatchFlag = 1u << 31;

struct SymbolBase {
  std::uint16_t base;
  std::uint8_t extraBits;
};
// Lengths 3-258 and distances 1-32768 as deflate codes them: symbol, then extra bits.
constexpr std::array<SymbolBase, 29> kLengthCodes = {
    {{3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
     {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
     {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}}};
constexpr std::array<SymbolBase, 30> kDistanceCodes = {
    {{1, 0},     {2, 0},     {3, 0},     {4, 0},      {5, 1},      {7, 1},
     {9, 2},     {13, 2},    {17, 3},    {25, 3},     {33, 4},     {49, 4},
     {65, 5},    {97, 5},    {129, 6},   {193, 6},    {257, 7},    {385, 7},
     {513, 8},   {769, 8},   {1025, 9},  {1537, 9},   {2049, 10},  {3073, 10},
     {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}}};

// The length symbol (less 257) of each match length less 3.
constexpr std::array<std::uint8_t, kMaxMatch - 2> kLengthSymbol = [] {
  std::array<std::uint8_t, kMaxMatch - 2> symbols{};
  for (std::size_t symbol = 0; symbol < kLengthCodes.size(); ++symbol)
    for (std::size_t length = kLengthCodes[symbol].base; length <= kMaxMatch; ++length)
      symbols[length - 3] = static_cast<std::uint8_t>(symbol);
  return symbols;
}();

// The distance symbol of `distance` - 1: two per power of two from 4 on.
inline unsigned distanceSymbol(std::uint32_t distanceLess1) {
  if (distanceLess1 < 4)
    return distanceLess1;
  const unsigned high = 31u - static_cast<unsigned>(__builtin_clz(distanceLess1));
  return 2 * high + (distanceLess1 >> (high - 1) & 1);
}

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t value = 0;
  std::memcpy(&value, p, 4);
  return le32toh(value);
}

// The hash of the kHashedBytes bytes from `p` on.
inline std::uint32_t hashAt(const std::uint8_t* p) {
  const std::uint64_t bytes = load32(p) | std::uint64_t{p[4]} << 32;
  return static_cast<std::uint32_t>((bytes * 0x9E3779B97F4A7C15u) >> (64 - kHashBits));
}

// How many bytes from `a` on equal those from `b` on, at most `limit`: on x86-64 (SSE2) sixteen
// bytes at a time, then eight.
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t length = 0;
#if defined(__x86_64__)
  for (; length + 16 <= limit; length += 16) {
    const __m128i equal =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + length)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + length)));
    if (const auto differing = static_cast<unsigned>(~_mm_movemask_epi8(equal)) & 0xFFFF;
        differing != 0) {
      return length + static_cast<std::size_t>(__builtin_ctz(differing));
    }
  }
#endif
  for (; length + 8 <= limit; length += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (const std::uint64_t difference = le64toh(x) ^ le64toh(y); difference != 0)
      return length + static_cast<std::size_t>(__builtin_ctzll(difference)) / 8;
  }
  while (length < limit && a[length] == b[length])
    ++length;
  return length;
}

}  // namespace

MatchDeflater::MatchDeflater() : head_(std::size_t{1} << kHashBits), chain_(kSegmentBytes) {
  tokens_.reserve(kSegmentBytes);
}

std::size_t MatchDeflater::bound(std::size_t size) {
  // Per segment a header of at most 17 + 19 × 3 + 316 × (7 + 7) bits and the end-of-block code;
  // at most kMaxCodeBits per byte; the empty stored block and the room for the last store.
  return (size / kSegmentBytes + 1) * 566 + (size * kMaxCodeBits + 7) / 8 + 5 + 8;
}

std::size_t MatchDeflater::deflate(const std::uint8_t* data, std::size_t size, bool last,
                                   std::uint8_t* out) {
  BitWriter writer(out);
  std::size_t start = 0;
  do {
    const std::size_t segment = std::min(kSegmentBytes, size - start);
    writer = deflateSegment(data + start, segment, last && start + segment == size, writer);
    start += segment;
  } while (start < size);
  return finishStream(writer, last);
}

BitWriter MatchDeflater::deflateSegment(const std::uint8_t* data, std::size_t size, bool final,
                                        BitWriter out) {
  std::array<std::uint32_t, kLiteralLengthSymbols> literalCounts{};
  std::array<std::uint32_t, kDistanceSymbols> distanceCounts{};
  tokens_.clear();
  std::fill(head_.begin(), head_.end(), kNoPosition);
  // Enters `position` at the head of its hash chain and returns the position it displaced.
  const auto insert = [&](std::size_t position) {
    const std::uint32_t hash = hashAt(data + position);
    const std::uint16_t previous = head_[hash];
    chain_[position] = previous;
    head_[hash] = static_cast<std::uint16_t>(position);
    return previous;
  };
  const auto literal = [&](std::uint8_t value) {
    ++literalCounts[value];
    tokens_.push_back(value);
  };

  // Positions before hashEnd have the bytes that a hash reads.
  const std::size_t hashEnd = size >= kHashedBytes ? size - kHashedBytes + 1 : 0;
  std::size_t i = 0;
  while (i < hashEnd) {
    const std::size_t limit = std::min(kMaxMatch, size - i);
    std::size_t best = 0;
    std::size_t distance = 0;
    if (i > 0 && data[i] == data[i - 1]) {
      best = matchLength(data + i, data + i - 1, limit);
      distance = 1;
    }
    if (best < kLongRun && best < limit) {
      std::size_t candidate = insert(i);
      for (int depth = kChainDepth;
           depth > 0 && candidate != kNoPosition && i - candidate <= kWindow;
           --depth, candidate = chain_[candidate]) {
        // A longer match also has the byte after the best one and the three before it in common
        // (or, while no match is four bytes long, the first four).
        const std::size_t probe = best >= 4 ? best - 3 : 0;
        if (load32(data + candidate + probe) != load32(data + i + probe))
          continue;
        const std::size_t length = matchLength(data + i, data + candidate, limit);
        if (length > best) {
          best = length;
          distance = i - candidate;
          if (best >= kNiceLength || best == limit)
            break;
        }
      }
    }
    if (best < kMinMatch) {
      literal(data[i++]);
      continue;
    }
    const std::size_t lengthSymbol = kLengthSymbol[best - 3];
    const auto distanceLess1 = static_cast<std::uint32_t>(distance - 1);
    const unsigned symbol = distanceSymbol(distanceLess1);
    ++literalCounts[257 + lengthSymbol];
    ++distanceCounts[symbol];
    tokens_.push_back(kMatchFlag | static_cast<std::uint32_t>(lengthSymbol) << 26 |
                      static_cast<std::uint32_t>(best - kLengthCodes[lengthSymbol].base) << 21 |
                      symbol << 16 | (distanceLess1 - (kDistanceCodes[symbol].base - 1u)));
    const std::size_t end = i + best;
    const std::size_t stop = std::min(end, hashEnd);
    for (std::size_t position = i + 1; position < std::min(stop, i + 1 + kInsertedAtEachEnd);
         ++position) {
      insert(position);
    }
    for (std::size_t position = std::max(i + 1 + kInsertedAtEachEnd, end - kInsertedAtEachEnd);
         position < stop; ++position) {
      insert(position);
    }
    i = end;
  }
  for (; i < size; ++i)
    literal(data[i]);
  literalCounts[kEndOfBlock] = 1;

  // Literal/length lengths, then distance lengths, as the header sends them.
  std::array<std::uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  buildCodeLengths(literalCounts.data(), kLiteralLengthSymbols, kMaxCodeBits, lengths.data());
  std::array<std::uint8_t, kDistanceSymbols> distanceLengths{};
  buildCodeLengths(distanceCounts.data(), kDistanceSymbols, kMaxCodeBits, distanceLengths.data());
  std::size_t literalCodes = kLiteralLengthSymbols;
  while (lengths[literalCodes - 1] == 0)
    --literalCodes;
  std::size_t distanceCodes = kDistanceSymbols;
  while (distanceLengths[distanceCodes - 1] == 0)
    --distanceCodes;
  std::copy_n(distanceLengths.begin(), distanceCodes, lengths.begin() + literalCodes);
  BitWriter writer = writeDynamicHeader(lengths.data(), literalCodes, distanceCodes, final, out);

  std::array<std::uint16_t, kLiteralLengthSymbols> literalCodeBits{};
  canonicalCodes(lengths.data(), literalCodes, literalCodeBits.data());
  std::array<std::uint16_t, kDistanceSymbols> distanceCodeBits{};
  canonicalCodes(distanceLengths.data(), distanceCodes, distanceCodeBits.data());
  for (const std::uint32_t token : tokens_) {
    if (!(token & kMatchFlag)) {
      writer.put(literalCodeBits[token], lengths[token]);
      continue;
    }
    const unsigned lengthSymbol = 257 + (token >> 26 & 31);
    const unsigned symbol = token >> 16 & 31;
    int count = lengths[lengthSymbol];
    std::uint64_t bits = literalCodeBits[lengthSymbol];
    bits |= std::uint64_t{token >> 21 & 31} << count;
    count += kLengthCodes[lengthSymbol - 257].extraBits;
    bits |= std::uint64_t{distanceCodeBits[symbol]} << count;
    count += distanceLengths[symbol];
    bits |= std::uint64_t{token & 0x1FFF} << count;
    count += kDistanceCodes[symbol].extraBits;
    writer.put(bits, count);
  }
  writer.put(literalCodeBits[kEndOfBlock], lengths[kEndOfBlock]);
  return writer;
}

}  // namespace glimpse
