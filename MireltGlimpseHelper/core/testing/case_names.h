#pragma once

#include <cctype>
#include <string>

namespace glimpse {

// A GoogleTest name for a table row named in words: every character that is not a letter or
// digit becomes an underscore.
inline std::string caseName(std::string words) {
  for (char& c : words)
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return words;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over rows with a `name` field.
struct CaseNameOfRow {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return caseName(info.param.name);
  }
};

}  // namespace glimpse
