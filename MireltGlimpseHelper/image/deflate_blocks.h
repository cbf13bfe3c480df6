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

}  // namespace glimpse
