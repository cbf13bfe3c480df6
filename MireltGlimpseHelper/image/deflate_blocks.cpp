#include "image/deflate_blocks.h"

#include <endian.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "image/huffman_code.h"

namespace glimpse {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr unsigned kEndOfBlock = 256;

// Least-significant-bit-first reader; reads past the end yield zero bits and are caught by the
// final position check.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t peek(int count) {
    refill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  void skip(int count) {
    buffer_ >>= count;
    buffered_ -= count;
  }
  std::uint32_t take(int count) {
    const std::uint32_t value = peek(count);
    skip(count);
    return value;
  }
  void alignToByte() { skip(buffered_ % 8); }
  std::size_t position() const { return next_ * 8 - static_cast<std::size_t>(buffered_); }
  bool overran() const { return position() > size_ * 8; }
  // Only called on a byte boundary.
  void skipBytes(std::size_t count) {
    next_ = position() / 8 + count;
    buffer_ = 0;
    buffered_ = 0;
  }

 private:
  void refill() {
    if (buffered_ > 48)
      return;
    if (next_ + 8 <= size_) {
      std::uint64_t word = 0;
      std::memcpy(&word, data_ + next_, 8);
      buffer_ |= le64toh(word) << buffered_;
      next_ += static_cast<std::size_t>(63 - buffered_) / 8;
      buffered_ |= 56;
      return;
    }
    while (buffered_ <= 56) {
      const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
      buffer_ |= byte << buffered_;
      buffered_ += 8;
      ++next_;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  int buffered_ = 0;
};

// A canonical Huffman code: codes of up to kFastBits bits are looked up in a table indexed by
// the next kFastBits input bits (each entry holds the symbol and its code length; 0: no short
// code starts with those bits); longer, rare codes are decoded one bit at a time from the count
// of codes of each length and the symbols in code order.
class HuffmanTable {
 public:
  bool build(const std::uint8_t* lengths, std::size_t count) {
    perLength_.fill(0);
    for (std::size_t symbol = 0; symbol < count; ++symbol)
      ++perLength_[lengths[symbol]];
    perLength_[0] = 0;
    std::array<unsigned, kMaxCodeBits + 1> nextCode{};
    std::array<unsigned, kMaxCodeBits + 1> offset{};
    unsigned code = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
      code = (code + perLength_[length - 1]) << 1;
      nextCode[length] = code;
      if (code + perLength_[length] > (1u << length))
        return false;  // over-subscribed
      if (length < kMaxCodeBits)
        offset[length + 1] = offset[length] + perLength_[length];
    }
    fast_.fill(0);
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
      const int length = lengths[symbol];
      if (length == 0)
        continue;
      inCodeOrder_[offset[length]++] = static_cast<std::uint16_t>(symbol);
      if (length > kFastBits)
        continue;
      const unsigned reversed = reversedCode(nextCode[length]++, length);
      const auto entry = static_cast<std::uint16_t>(symbol << 4 | static_cast<unsigned>(length));
      for (std::size_t index = reversed; index < fast_.size(); index += std::size_t{1} << length)
        fast_[index] = entry;
    }
    return true;
  }

  // The next symbol, or empty for bits that start no code.
  std::optional<unsigned> decode(BitReader& in) const {
    const std::uint16_t entry = fast_[in.peek(kFastBits)];
    if ((entry & 15) != 0) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    const std::uint32_t bits = in.peek(kMaxCodeBits);
    unsigned code = 0;
    unsigned first = 0;
    unsigned index = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
      code |= (bits >> (length - 1)) & 1;
      const unsigned count = perLength_[length];
      if (code - first < count) {
        in.skip(length);
        return inCodeOrder_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  static constexpr int kFastBits = 10;
  std::array<std::uint16_t, std::size_t{1} << kFastBits> fast_{};
  std::array<unsigned, kMaxCodeBits + 1> perLength_{};
  std::array<std::uint16_t, 288> inCodeOrder_{};
};

bool buildFixedTables(HuffmanTable& literals, HuffmanTable& distances) {
  std::array<std::uint8_t, 288> literalLengths{};
  for (unsigned symbol = 0; symbol < literalLengths.size(); ++symbol)
    literalLengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
  std::array<std::uint8_t, 30> distanceLengths{};
  distanceLengths.fill(5);
  return literals.build(literalLengths.data(), literalLengths.size()) &&
         distances.build(distanceLengths.data(), distanceLengths.size());
}

// A dynamic block's code lengths: `literalCount` literal/length codes, then the distance codes.
struct CodeLengths {
  std::array<std::uint8_t, 286 + 30> lengths{};
  unsigned literalCount = 0;
  unsigned distanceCount = 0;
};

bool readCodeLengths(BitReader& in, CodeLengths& codes) {
  const unsigned literalCount = codes.literalCount = in.take(5) + 257;
  const unsigned distanceCount = codes.distanceCount = in.take(5) + 1;
  const unsigned lengthCodeCount = in.take(4) + 4;
  static constexpr std::array<std::uint8_t, 19> kLengthCodeOrder = {
      16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  for (unsigned i = 0; i < lengthCodeCount; ++i)
    lengthCodeLengths[kLengthCodeOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  HuffmanTable lengthCode;
  if (literalCount > 286 || distanceCount > 30 ||
      !lengthCode.build(lengthCodeLengths.data(), lengthCodeLengths.size())) {
    return false;
  }
  std::array<std::uint8_t, 286 + 30>& lengths = codes.lengths;
  for (unsigned i = 0; i < literalCount + distanceCount;) {
    const std::optional<unsigned> symbol = lengthCode.decode(in);
    if (!symbol)
      return false;
    if (*symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times = 0;
    if (*symbol == 16) {
      if (i == 0)
        return false;
      repeated = lengths[i - 1];
      times = 3 + in.take(2);
    } else {
      times = *symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
    }
    if (i + times > literalCount + distanceCount)
      return false;
    for (; times > 0; --times)
      lengths[i++] = repeated;
  }
  return lengths[kEndOfBlock] != 0;
}

bool buildDynamicTables(const CodeLengths& codes, HuffmanTable& literals, HuffmanTable& distances) {
  return literals.build(codes.lengths.data(), codes.literalCount) &&
         distances.build(codes.lengths.data() + codes.literalCount, codes.distanceCount);
}

bool readDynamicTables(BitReader& in, HuffmanTable& literals, HuffmanTable& distances) {
  CodeLengths codes;
  return readCodeLengths(in, codes) && buildDynamicTables(codes, literals, distances);
}

// The end-of-block symbol's canonical code, in stream order (first bit lowest), and its length.
std::pair<std::uint32_t, int> endOfBlockCode(const CodeLengths& codes) {
  const int length = codes.lengths[kEndOfBlock];
  std::array<unsigned, kMaxCodeBits + 1> perLength{};
  for (unsigned symbol = 0; symbol < codes.literalCount; ++symbol)
    ++perLength[codes.lengths[symbol]];
  perLength[0] = 0;
  unsigned code = 0;
  for (int shorter = 1; shorter <= length; ++shorter)
    code = (code + perLength[shorter - 1]) << 1;
  for (unsigned symbol = 0; symbol < kEndOfBlock; ++symbol)
    code += codes.lengths[symbol] == length ? 1 : 0;
  return {reversedCode(code, length), length};
}

// Skips the symbols of one Huffman-coded block up to and including its end-of-block code.
bool skipCodedBlock(BitReader& in, const HuffmanTable& literals, const HuffmanTable& distances) {
  for (;;) {
    const std::optional<unsigned> symbol = literals.decode(in);
    if (!symbol || in.overran())
      return false;
    if (*symbol < kEndOfBlock)
      continue;
    if (*symbol == kEndOfBlock)
      return true;
    const unsigned lengthCode = *symbol - 257;
    if (lengthCode > 28)
      return false;
    if (lengthCode >= 8 && lengthCode < 28)
      in.skip(static_cast<int>(lengthCode / 4 - 1));
    const std::optional<unsigned> distanceCode = distances.decode(in);
    if (!distanceCode || *distanceCode > 29)
      return false;
    if (*distanceCode >= 4)
      in.skip(static_cast<int>(*distanceCode / 2 - 1));
  }
}

// `count` (at most 24) bits of `data` from bit `at` on, first bit lowest.
std::uint32_t bitsAt(const std::uint8_t* data, std::size_t at, int count) {
  std::uint32_t bits = 0;
  for (std::size_t byte = at / 8, shift = 0; shift < at % 8 + static_cast<unsigned>(count);
       ++byte, shift += 8)
    bits |= static_cast<std::uint32_t>(data[byte]) << shift;
  return bits >> at % 8 & ((1u << count) - 1);
}

// The end of a final block with dynamic codes whose code lengths `in` has just read, from the
// stream's last bits alone: the one place in its last byte where the end-of-block code is
// followed by zero padding. Empty when there is no such place or several.
std::optional<std::size_t> endFromLastBits(const std::uint8_t* data, std::size_t size,
                                           const CodeLengths& codes, std::size_t bodyBit) {
  const auto [code, length] = endOfBlockCode(codes);
  std::size_t endBit = 0;
  int candidates = 0;
  for (int padding = 0; padding < 8; ++padding) {
    const std::size_t at = size * 8 - static_cast<std::size_t>(padding);
    if (at >= bodyBit + static_cast<std::size_t>(length) && data[size - 1] >> (8 - padding) == 0 &&
        bitsAt(data, at - static_cast<std::size_t>(length), length) == code) {
      endBit = at;
      ++candidates;
    }
  }
  if (candidates != 1)
    return std::nullopt;
  return endBit;
}

// Skips the body of a block of `type` whose three header bits `in` has read.
bool skipBlock(BitReader& in, std::uint32_t type, HuffmanTable& literals, HuffmanTable& distances) {
  if (type == 0) {
    in.alignToByte();
    const std::uint32_t length = in.take(16);
    if ((in.take(16) ^ 0xFFFF) != length)
      return false;
    in.skipBytes(length);
    return true;
  }
  return type != 3 &&
         (type == 1 ? buildFixedTables(literals, distances)
                    : readDynamicTables(in, literals, distances)) &&
         skipCodedBlock(in, literals, distances);
}

// Walks the blocks of a raw deflate stream. With `readEndFromLastBits`, a final block with
// dynamic codes is not walked when its end can be read from the stream's last bits.
std::optional<DeflateLayout> walkBlocks(const std::uint8_t* data, std::size_t size,
                                        bool readEndFromLastBits) {
  BitReader in(data, size);
  HuffmanTable literals;
  HuffmanTable distances;
  for (;;) {
    const std::size_t headerBit = in.position();
    const bool final = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (final && type == 2 && readEndFromLastBits) {
      CodeLengths codes;
      if (!readCodeLengths(in, codes) || in.overran())
        return std::nullopt;
      if (const std::optional<std::size_t> endBit =
              endFromLastBits(data, size, codes, in.position())) {
        return DeflateLayout{headerBit, *endBit};
      }
      if (!buildDynamicTables(codes, literals, distances) ||
          !skipCodedBlock(in, literals, distances)) {
        return std::nullopt;
      }
    } else if (!skipBlock(in, type, literals, distances)) {
      return std::nullopt;
    }
    if (in.overran())
      return std::nullopt;
    if (final) {
      const std::size_t endBit = in.position();
      if ((endBit + 7) / 8 != size)
        return std::nullopt;
      return DeflateLayout{headerBit, endBit};
    }
  }
}

}  // namespace

std::optional<DeflateLayout> layoutOfCompressorOutput(const std::uint8_t* data, std::size_t size) {
  return walkBlocks(data, size, true);
}

std::optional<DeflateLayout> layoutOfDeflateStream(const std::uint8_t* data, std::size_t size) {
  return walkBlocks(data, size, false);
}

}  // namespace glimpse
