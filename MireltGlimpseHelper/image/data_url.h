#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace glimpse {

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);

// "data:" + `mediaType` + ";base64," + the Base64 of `bytes`.
std::string dataURL(std::string_view mediaType, std::span<const std::uint8_t> bytes);

}  // namespace glimpse
