#include "core/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace glimpse {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(TextTest, ValidatesUTF8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  for (const Case& testCase : std::vector<Case>{
           {"", true},
           {"plain ascii", true},
           {std::string("nul\0inside", 10), true},
           {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
           {"\xEF\xBF\xBF", true},                          // a noncharacter is still valid
           {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
           {"\xFF", false},
           {"\x80", false},              // continuation without a lead byte
           {"\xC0\xAF", false},          // overlong "/"
           {"\xE0\x80\xAF", false},      // overlong three-byte form
           {"\xED\xA0\x80", false},      // a surrogate
           {"\xF4\x90\x80\x80", false},  // above U+10FFFF
           {"\xE2\x82", false},          // truncated
           {"ok\xC3", false},            // truncated at the end
           {"\xC3\xA9\xC3(", false},     // lead byte followed by ASCII
       }) {
    EXPECT_EQ(isValidUTF8(testCase.bytes), testCase.valid)
        << testing::PrintToString(testCase.bytes);
  }
}

TEST(TextTest, TrimsTheWhitespaceAndNewlineSet) {
  const std::string everyTrimmed =
      " \t\n\v\f\r"
      "\xC2\x85"       // next line
      "\xC2\xA0"       // no-break space
      "\xE1\x9A\x80"   // ogham space mark
      "\xE2\x80\x83"   // em space
      "\xE2\x80\xAF"   // narrow no-break space
      "\xE2\x81\x9F"   // medium mathematical space
      "\xE3\x80\x80"   // ideographic space
      "\xE2\x80\xA8"   // line separator
      "\xE2\x80\xA9";  // paragraph separator
  EXPECT_EQ(trimWhitespaceAndNewlines(everyTrimmed + "arm" + everyTrimmed), "arm");
  EXPECT_EQ(trimWhitespaceAndNewlines(everyTrimmed), "");
  EXPECT_EQ(trimWhitespaceAndNewlines("  engage a1  label\t two \r"), "engage a1  label\t two");
  // Zero-width space and the byte-order mark are format characters, not white space.
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE2\x80\x8B"
                                      "x"
                                      "\xEF\xBB\xBF"),
            "\xE2\x80\x8B"
            "x"
            "\xEF\xBB\xBF");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \xFF "), "\xFF");
}

TEST(TextTest, CountsGraphemeClusters) {
  EXPECT_EQ(graphemeClusterCount(""), 0u);
  EXPECT_EQ(graphemeClusterCount("abc"), 3u);
  EXPECT_EQ(graphemeClusterCount("e\xCC\x81"), 1u);                         // e + combining acute
  EXPECT_EQ(graphemeClusterCount("\r\n"), 1u);                              // CR LF
  EXPECT_EQ(graphemeClusterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // flag: two indicators
  EXPECT_EQ(graphemeClusterCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u);  // ZWJ
  EXPECT_EQ(graphemeClusterCount("\xED\x95\x9C\xEA\xB8\x80"), 2u);  // two precomposed Hangul
  EXPECT_EQ(graphemeClusterCount("a\xFF\xFE"
                                 "b"),
            4u);  // each invalid byte is one
  EXPECT_EQ(graphemeClusterCount("\xE2\x82"
                                 "a"),
            2u);  // a truncated sequence counts once
}

TEST(TextTest, SplitsWordsWithAMaximumNumberOfSplits) {
  EXPECT_THAT(splitWords("capture-window r2 4711", 2), ElementsAre("capture-window", "r2", "4711"));
  EXPECT_THAT(splitWords("capture-window  r2   4711", 2),
              ElementsAre("capture-window", "r2", "  4711"));
  EXPECT_THAT(splitWords("capture-window r2 12 34", 2),
              ElementsAre("capture-window", "r2", "12 34"));
  EXPECT_THAT(splitWords("  trigger", 2), ElementsAre("trigger"));
  EXPECT_THAT(splitWords("list-windows\tr1", 2), ElementsAre("list-windows\tr1"));
  EXPECT_THAT(splitWords("     ", 2), IsEmpty());
  EXPECT_THAT(splitWords("", 6), IsEmpty());
  EXPECT_THAT(splitWords("engage a1 1 2 3 4 two  words", 6),
              ElementsAre("engage", "a1", "1", "2", "3", "4", "two  words"));
  EXPECT_THAT(splitWords("engage a1 1 2 3 4   label", 6),
              ElementsAre("engage", "a1", "1", "2", "3", "4", "  label"));
  EXPECT_THAT(splitWords("a b c", 0), ElementsAre("a b c"));
  // A space that a combining mark extends is part of another character, not a separator.
  EXPECT_THAT(splitWords("a \xCC\x81"
                         "b c",
                         6),
              ElementsAre("a \xCC\x81"
                          "b",
                          "c"));
}

TEST(TextTest, ParsesDecimalNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> unsignedValue;
    std::optional<std::int32_t> signedValue;
  };
  for (const Case& testCase : std::vector<Case>{
           {"0", 0u, 0},
           {"-0", 0u, 0},
           {"+17", 17u, 17},
           {"0042", 42u, 42},
           {"-1", std::nullopt, -1},
           {"4294967295", 4294967295u, std::nullopt},
           {"4294967296", std::nullopt, std::nullopt},
           {"2147483647", 2147483647u, 2147483647},
           {"-2147483648", std::nullopt, -2147483647 - 1},
           {"-2147483649", std::nullopt, std::nullopt},
           {"99999999999999999999999", std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"+", std::nullopt, std::nullopt},
           {"-", std::nullopt, std::nullopt},
           {"+-1", std::nullopt, std::nullopt},
           {" 1", std::nullopt, std::nullopt},
           {"1 ", std::nullopt, std::nullopt},
           {"12a", std::nullopt, std::nullopt},
           {"1e3", std::nullopt, std::nullopt},
           {"\xD9\xA3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is not ASCII
       }) {
    EXPECT_EQ(parseDecimalUInt32(testCase.text), testCase.unsignedValue) << testCase.text;
    EXPECT_EQ(parseDecimalInt32(testCase.text), testCase.signedValue) << testCase.text;
  }
}

}  // namespace
}  // namespace glimpse
