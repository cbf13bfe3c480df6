#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace glimpse {

// Where the blocks of a complete raw deflate stream lie: the bit offset (least significant bit
// first, as deflate counts) of the header of its final block, and the bit just after that block.
struct DeflateLayout {
  std::size_t finalBlockBit = 0;
  std::size_t endBit = 0;
};

// Walks the block structure of a raw deflate stream without producing its output, so that a
// stream compressed on its own can be spliced into a longer one. Empty when the data is not a
// valid deflate stream or holds bytes after its final block's last whole byte.
std::optional<DeflateLayout> layoutOfDeflateStream(const std::uint8_t* data, std::size_t size);

// The same for a stream that a compressor has just produced and that is therefore not checked:
// the blocks before the final one are walked, but of a final block with dynamic codes, as
// compressors end with, only the header and the stream's last bits are read (its end is the one
// place in its last byte where the end-of-block code is followed by zero padding; when there are
// several such places, that block is walked as well).
std::optional<DeflateLayout> layoutOfCompressorOutput(const std::uint8_t* data, std::size_t size);

}  // namespace glimpse
