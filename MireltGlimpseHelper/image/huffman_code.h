#pragma once

namespace glimpse {

// `code`'s low `length` bits in reverse order: a Huffman code in stream order (first bit lowest),
// as deflate sends it.
inline unsigned reversedCode(unsigned code, int length) {
  unsigned reversed = 0;
  for (int i = 0; i < length; ++i, code >>= 1)
    reversed = (reversed << 1) | (code & 1);
  return reversed;
}

}  // namespace glimpse
