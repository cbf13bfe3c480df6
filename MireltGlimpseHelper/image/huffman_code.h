#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimpse {

// Literal/length and distance codes of a deflate block, and the symbol that ends the block.
constexpr std::size_t kLiteralLengthSymbols = 286;
constexpr std::size_t kDistanceSymbols = 30;
constexpr unsigned kEndOfBlock = 256;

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

// Code lengths of at most `maxBits` for up to kLiteralLengthSymbols symbols occurring `counts`
// times (0: no code). At least two symbols get a code.
void buildCodeLengths(const std::uint32_t* counts, std::size_t symbols, int maxBits,
                      std::uint8_t* lengths);

// Canonical codes for `lengths`, in sending order.
void canonicalCodes(const std::uint8_t* lengths, std::size_t symbols, std::uint16_t* codes);

// Writes the header of a block with dynamic codes: the final flag, the block type and the code
// lengths (`literalCodes` literal/length lengths followed by `distanceCodes` distance lengths),
// themselves Huffman coded. The writer goes in and comes back by value, so that a caller's own
// writer, never seen by a call, can stay in registers while it writes the block's symbols.
BitWriter writeDynamicHeader(const std::uint8_t* lengths, std::size_t literalCodes,
                             std::size_t distanceCodes, bool last, BitWriter out);

// Ends a stream on a byte boundary and returns the bytes written in all. Unless `last`, an empty
// stored block (three zero header bits, zeros to the byte boundary, its length 0 and the length's
// complement) closes it, so that other blocks can follow.
inline std::size_t finishStream(BitWriter& out, bool last) {
  if (!last) {
    out.put(0, 3);
    out.alignToByte();
    out.put(0xFFFF0000u, 32);
  }
  out.alignToByte();
  return out.written();
}

}  // namespace glimpse
