#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/huffman_code.h"

namespace glimpse {

// Raw deflate with string matches for filtered image rows, as screen content gives them: long
// runs of one byte (flat colour) are taken at distance 1 without a search, other strings are
// found on short hash chains, and every block gets Huffman codes fitted to its own symbols. It
// keeps its tables between calls, so one per thread saves allocating them for each band.
class MatchDeflater {
 public:
  MatchDeflater();

  // Bytes that deflate may write for `size` bytes of input (including eight bytes of room for
  // its last word-sized store).
  static std::size_t bound(std::size_t size);

  // Writes `data` to `out` as raw deflate and returns the bytes written. The stream ends on a
  // byte boundary: with the final block when `last`, else with an empty stored block so that
  // other blocks can be appended.
  std::size_t deflate(const std::uint8_t* data, std::size_t size, bool last, std::uint8_t* out);

 private:
  // Writes one block of up to 64 KiB and returns the writer after it.
  BitWriter deflateSegment(const std::uint8_t* data, std::size_t size, bool final, BitWriter out);

  std::vector<std::uint16_t> head_;
  std::vector<std::uint16_t> chain_;
  std::vector<std::uint32_t> tokens_;
};

}  // namespace glimpse
