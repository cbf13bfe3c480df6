#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace glimpse {

// One UTF-8 sequence read at a position: its code point, or nothing when the bytes there are not
// valid UTF-8; `length` is the bytes the sequence takes, or for an invalid one its longest prefix
// that could have begun a valid sequence (at least one byte), the usual unit of replacement.
struct UTF8Sequence {
  std::optional<char32_t> codePoint;
  std::size_t length;
};
// `position` must be inside `bytes`.
UTF8Sequence decodeUTF8At(std::string_view bytes, std::size_t position);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// White space and line breaks as trimming treats them: tab, line feed, vertical tab, form feed,
// carriage return, next line (U+0085) and every Unicode space, line and paragraph separator
// (general categories Zs, Zl, Zp: space, no-break space, the en/em spaces, U+2028, U+2029, ...).
bool isWhitespaceOrNewline(char32_t codePoint);

// `text` without white space and line breaks at either end; inner white space is kept. Bytes that
// are not valid UTF-8 are never white space.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The number of characters as a reader perceives them (extended grapheme clusters). Each invalid
// UTF-8 sequence counts as one replacement character.
std::size_t graphemeClusterCount(std::string_view text);

// Splits `line` at the space character (U+0020) from the left. Runs of spaces count as one
// separator and empty words are dropped, until `maxSplits` words have been cut off: the rest of the
// line after the space that ended the last of them is then one more word, exactly as it stands
// (leading spaces included). A space that a combining mark extends into another character is not
// a separator. The words are views into `line`.
std::vector<std::string_view> splitWords(std::string_view line, std::size_t maxSplits);

// Decimal numbers as the command line and commands write them: an optional "+" or "-", then one
// or more ASCII digits and nothing else, with a value that fits the type ("-0" is 0 even for an
// unsigned type). Anything else yields nothing.
std::optional<std::uint32_t> parseDecimalUInt32(std::string_view text);
std::optional<std::int32_t> parseDecimalInt32(std::string_view text);

}  // namespace glimpse
