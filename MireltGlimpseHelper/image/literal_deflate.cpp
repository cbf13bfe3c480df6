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
// The block's literal/length codes: the byte values and the end of block, no lengths.
constexpr std::size_t kLiteralSymbols = kEndOfBlock + 1;
// The block names two distance codes of one bit each, unused: some decoders refuse a block
// without any.
constexpr std::size_t kDistanceCodes = 2;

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

  std::array<std::uint16_t, kLiteralSymbols> codes{};
  canonicalCodes(lengths.data(), kLiteralSymbols, codes.data());
  // Each byte's code above its length, so that one load gives both.
  std::array<std::uint32_t, 256> table{};
  for (std::size_t value = 0; value < table.size(); ++value)
    table[value] = static_cast<std::uint32_t>(codes[value]) << 4 | lengths[value];

  BitWriter writer =
      writeDynamicHeader(lengths.data(), kLiteralSymbols, kDistanceCodes, last, BitWriter(out));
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
  writer.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
  return finishStream(writer, last);
}

}  // namespace glimpse
