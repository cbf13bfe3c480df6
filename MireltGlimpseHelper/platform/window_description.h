#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"

namespace glimpse {

// The one reader of window descriptions: every component reads numbers, text and bounds out of
// a description through these, so "absent", "not a number" and "not a whole rectangle" mean the
// same everywhere.

inline const WindowValue* findValue(const WindowDescription& window, std::string_view key) {
  const auto entry = window.find(key);
  return entry == window.end() ? nullptr : &entry->second;
}

// The value under `key` when it is a number; absent and non-numbers alike give nothing.
inline std::optional<double> numberValue(const WindowDescription& window, std::string_view key) {
  const WindowValue* value = findValue(window, key);
  if (const double* number = value ? std::get_if<double>(value) : nullptr)
    return *number;
  return std::nullopt;
}

inline std::optional<std::string> textValue(const WindowDescription& window, std::string_view key) {
  const WindowValue* value = findValue(window, key);
  if (const std::string* text = value ? std::get_if<std::string>(value) : nullptr)
    return *text;
  return std::nullopt;
}

// A number read as an integer type, the way the window server's numbers convert: truncated
// toward zero, and out-of-range or not-a-number values wrap or read as 0.
template <typename Integer>
Integer integerValue(double value) {
  if (!std::isfinite(value))
    return 0;
  const double truncated = std::trunc(value);
  if (truncated >= -9.2e18 && truncated <= 9.2e18)
    return static_cast<Integer>(static_cast<std::int64_t>(truncated));
  return 0;
}

inline std::optional<std::int32_t> ownerPID(const WindowDescription& window) {
  const std::optional<double> pid = numberValue(window, window_key::ownerPID);
  if (!pid)
    return std::nullopt;
  return integerValue<std::int32_t>(*pid);
}

inline std::optional<std::uint32_t> windowNumber(const WindowDescription& window) {
  const std::optional<double> value = numberValue(window, window_key::number);
  if (!value)
    return std::nullopt;
  return integerValue<std::uint32_t>(*value);
}

// What a bounds key that is missing, or holds no number, means.
enum class MissingBoundsKey {
  refused,  // the bounds are not a rectangle
  zero,     // the key counts as 0
};

// The window's bounds when they are a dictionary, read as a rectangle of its four keys; nothing
// when there is no dictionary, or a key is missing and `missing` refuses that.
inline std::optional<CaptureRect> boundsValue(
    const WindowDescription& window, MissingBoundsKey missing = MissingBoundsKey::refused) {
  const WindowValue* value = findValue(window, window_key::bounds);
  const auto* dictionary = value ? std::get_if<WindowDictionary>(value) : nullptr;
  if (dictionary == nullptr)
    return std::nullopt;
  const auto field = [&](std::string_view key) -> std::optional<double> {
    const auto entry = dictionary->find(key);
    const double* number =
        entry == dictionary->end() ? nullptr : std::get_if<double>(&entry->second);
    if (number)
      return *number;
    return missing == MissingBoundsKey::zero ? std::optional<double>(0) : std::nullopt;
  };
  const auto x = field(bounds_key::x), y = field(bounds_key::y);
  const auto width = field(bounds_key::width), height = field(bounds_key::height);
  if (!x || !y || !width || !height)
    return std::nullopt;
  return CaptureRect{*x, *y, *width, *height};
}

// The description in `list` whose window number is `windowID`; nothing when there is none.
inline const WindowDescription* findWindow(const std::vector<WindowDescription>& list,
                                           std::uint32_t windowID) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const WindowDescription& window) {
    return windowNumber(window) == windowID;
  });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace glimpse
