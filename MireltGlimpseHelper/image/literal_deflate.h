#pragma once

#include <cstddef>
#include <cstdint>

namespace glimpse {

// Bytes that deflateLiterals may write for `size` bytes of input (including eight bytes of room
// for its last word-sized store).
std::size_t literalDeflateBound(std::size_t size);

// Writes `data` to `out` as raw deflate: one block of literals only, its Huffman codes fitted to
// the counts of the block's bytes, and returns the bytes written. On data with few repeated
// strings, as filtered photographs, that is about as small as a compressor searching for matches
// and several times faster. The block ends on a byte boundary: it is the final block when `last`,
// else an empty stored block follows it so that other blocks can be appended.
std::size_t deflateLiterals(const std::uint8_t* data, std::size_t size, bool last,
                            std::uint8_t* out);

}  // namespace glimpse
