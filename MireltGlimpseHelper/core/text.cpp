#include "core/text.h"

#include <utf8proc.h>

#include <limits>

namespace glimpse {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

UTF8Sequence decodeUTF8At(std::string_view bytes, std::size_t position) {
  const auto at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = at(position);
  if (lead < 0x80)
    return {lead, 1};

  std::size_t continuationCount;
  char32_t value;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuationCount = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuationCount = 2;
    value = lead & 0x0F;
    if (lead == 0xE0)
      secondLow = 0xA0;  // overlong
    if (lead == 0xED)
      secondHigh = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuationCount = 3;
    value = lead & 0x07;
    if (lead == 0xF0)
      secondLow = 0x90;  // overlong
    if (lead == 0xF4)
      secondHigh = 0x8F;  // above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }

  std::size_t length = 1;
  for (std::size_t index = 0; index < continuationCount; ++index) {
    const std::size_t next = position + length;
    const bool valid =
        next < bytes.size() &&
        (index == 0 ? isContinuation(at(next), secondLow, secondHigh) : isContinuation(at(next)));
    if (!valid)
      return {std::nullopt, length};
    value = (value << 6) | (at(next) & 0x3F);
    ++length;
  }
  return {value, length};
}

namespace {

// Calls `visit(begin, end)` with the byte range of each extended grapheme cluster, in order.
template <typename Visit>
void forEachGraphemeCluster(std::string_view text, Visit visit) {
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = 0;
  std::size_t clusterBegin = 0;
  for (std::size_t position = 0; position < text.size();) {
    const UTF8Sequence decoded = decodeUTF8At(text, position);
    const auto codePoint =
        static_cast<utf8proc_int32_t>(decoded.codePoint.value_or(replacementCharacter));
    if (position > 0 && utf8proc_grapheme_break_stateful(previous, codePoint, &state)) {
      if (!visit(clusterBegin, position))
        return;
      clusterBegin = position;
    }
    previous = codePoint;
    position += decoded.length;
  }
  if (!text.empty())
    visit(clusterBegin, text.size());
}

template <typename Integer>
std::optional<Integer> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // Accumulate the magnitude in the widest unsigned type; stop at the first overflow.
  constexpr std::uint64_t maximumPositive = std::numeric_limits<Integer>::max();
  constexpr std::uint64_t maximumNegative =
      std::numeric_limits<Integer>::is_signed ? maximumPositive + 1 : 0;
  const std::uint64_t limit = negative ? maximumNegative : maximumPositive;
  std::uint64_t magnitude = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9')
      return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
    if (magnitude > limit)
      return std::nullopt;
  }
  if (!negative)
    return static_cast<Integer>(magnitude);
  if (magnitude == 0)
    return Integer{0};
  return static_cast<Integer>(-static_cast<std::int64_t>(magnitude));
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  for (std::size_t position = 0; position < bytes.size();) {
    const UTF8Sequence decoded = decodeUTF8At(bytes, position);
    if (!decoded.codePoint)
      return false;
    position += decoded.length;
  }
  return true;
}

bool isWhitespaceOrNewline(char32_t codePoint) {
  if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85)
    return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  std::size_t contentBegin = text.size();
  std::size_t contentEnd = 0;
  for (std::size_t position = 0; position < text.size();) {
    const UTF8Sequence decoded = decodeUTF8At(text, position);
    if (!decoded.codePoint || !isWhitespaceOrNewline(*decoded.codePoint)) {
      if (contentBegin == text.size())
        contentBegin = position;
      contentEnd = position + decoded.length;
    }
    position += decoded.length;
  }
  if (contentBegin >= contentEnd)
    return {};
  return text.substr(contentBegin, contentEnd - contentBegin);
}

std::size_t graphemeClusterCount(std::string_view text) {
  std::size_t count = 0;
  forEachGraphemeCluster(text, [&](std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::vector<std::string_view> splitWords(std::string_view line, std::size_t maxSplits) {
  std::vector<std::string_view> words;
  if (maxSplits == 0) {
    if (!line.empty())
      words.push_back(line);
    return words;
  }
  std::size_t wordBegin = 0;
  forEachGraphemeCluster(line, [&](std::size_t begin, std::size_t end) {
    if (line.substr(begin, end - begin) != " ")
      return true;
    const bool tookWord = begin > wordBegin;
    if (tookWord)
      words.push_back(line.substr(wordBegin, begin - wordBegin));
    wordBegin = end;
    return !(tookWord && words.size() == maxSplits);
  });
  if (wordBegin < line.size())
    words.push_back(line.substr(wordBegin));
  return words;
}

std::optional<std::uint32_t> parseDecimalUInt32(std::string_view text) {
  return parseDecimal<std::uint32_t>(text);
}

std::optional<std::int32_t> parseDecimalInt32(std::string_view text) {
  return parseDecimal<std::int32_t>(text);
}

}  // namespace glimpse
