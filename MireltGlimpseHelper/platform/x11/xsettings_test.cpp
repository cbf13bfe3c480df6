/*
 * Checks the XSETTINGS parser and the dark and scale rules on blobs built in memory, so no X
 * server is needed. BlobWriter appends settings through chained calls, counts them, and writes the
 * total into the header when finish is called. The tests then pass the resulting bytes to the free
 * functions and compare the answers.
 */
#include "platform/x11/xsettings.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

// An XSETTINGS blob in the given byte order, built the way managers publish it.
class BlobWriter {
 public:
  // The header is 12 bytes: the byte order, three bytes of padding, the serial and the count. The
  // byte order member is set before the body runs, as number depends on it.
  explicit BlobWriter(bool bigEndian) : bigEndian_(bigEndian) {
    blob_ += bigEndian ? '\1' : '\0';
    blob_.append(3, '\0');
    number(0, 4);  // serial
    number(0, 4);  // count, patched by finish
  }
  BlobWriter& integer(std::string_view name, std::int32_t value) {
    header(0, name);
    number(static_cast<std::uint32_t>(value), 4);
    return *this;
  }
  BlobWriter& text(std::string_view name, std::string_view value) {
    header(1, name);
    // The length written is that of the text without its padding, so a reader has to round it up
    // itself to find the next setting.
    number(static_cast<std::uint32_t>(value.size()), 4);
    padded(value);
    return *this;
  }
  BlobWriter& colour(std::string_view name) {
    header(2, name);
    // The value is arbitrary filler; what matters is that it takes eight bytes, which the parser
    // has to step over.
    blob_.append(8, '\x7f');
    return *this;
  }
  // Patches a copy, at offset 8 where the count lies, and leaves the writer itself unchanged. The
  // result owns its bytes, so it outlives the temporary writer of a chained call.
  std::string finish() const { return std::string(blob_).replace(8, 4, encoded(count_, 4)); }

 private:
  void header(std::uint8_t type, std::string_view name) {
    ++count_;
    blob_ += static_cast<char>(type);
    blob_ += '\0';
    number(static_cast<std::uint32_t>(name.size()), 2);
    padded(name);
    // Not zero, so a parser that failed to skip the serial would read 7 in place of the value or
    // length behind it.
    number(7, 4);  // last-change serial
  }
  void padded(std::string_view bytes) {
    blob_ += bytes;
    // The outer remainder turns a padding of 4 into 0: 7 bytes get one more, 8 bytes get none.
    blob_.append((4 - bytes.size() % 4) % 4, '\0');
  }
  void number(std::uint32_t value, int bytes) { blob_ += encoded(value, bytes); }
  std::string encoded(std::uint32_t value, int bytes) const {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
      // For two bytes the shifts are 8 then 0 in big-endian order, and 0 then 8 in little-endian
      // order.
      const int shift = 8 * (bigEndian_ ? bytes - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
  }
  bool bigEndian_;
  std::string blob_;
  std::uint32_t count_ = 0;
};

// The colour comes first, so each later lookup succeeds only if its eight bytes were skipped
// correctly. The names have 9, 13, 20 and 7 characters, which covers both padded and unpadded
// ones, and -5 shows that the sign survives the unsigned encoding.
TEST(XSettings, ReadsIntegersAndStringsInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    const std::string blob = BlobWriter(bigEndian)
                                 .colour("Gtk/Color")
                                 .text("Net/ThemeName", "Adwaita")
                                 .integer("Gtk/EnableAnimations", 0)
                                 .integer("Xft/DPI", -5)
                                 .finish();
    EXPECT_EQ(xsettingValue(blob, "Net/ThemeName"), XSetting{"Adwaita"});
    EXPECT_EQ(xsettingValue(blob, "Gtk/EnableAnimations"), XSetting{0});
    EXPECT_EQ(xsettingValue(blob, "Xft/DPI"), XSetting{-5});
    EXPECT_EQ(xsettingValue(blob, "Net/IconThemeName"), std::nullopt);
    // Cut short anywhere, the blob holds nothing past the cut.
    EXPECT_EQ(xsettingValue(blob.substr(0, blob.size() - 2), "Xft/DPI"), std::nullopt);
  }
  // An empty blob is shorter than the 12-byte header and must be refused before its first byte is
  // looked at.
  EXPECT_EQ(xsettingValue("", "Net/ThemeName"), std::nullopt);
}

TEST(XSettings, TellsADarkAppearance) {
  struct Case {
    std::string blob;
    bool dark;
  };
  // The empty blob falls through to light, and "Arc-Dark" matches only because the name is lowered
  // before its ending is compared.
  const Case cases[] = {
      {BlobWriter(false).finish(), false},
      {BlobWriter(false).text("Net/ThemeName", "Adwaita").finish(), false},
      {BlobWriter(false).text("Net/ThemeName", "Adwaita-dark").finish(), true},
      {BlobWriter(false).text("Net/ThemeName", "Arc-Dark").finish(), true},
      {BlobWriter(false).integer("Gtk/ApplicationPreferDarkTheme", 1).finish(), true},
      // An explicit preference wins over the theme's name.
      {BlobWriter(false)
           .text("Net/ThemeName", "Adwaita-dark")
           .integer("Gtk/ApplicationPreferDarkTheme", 0)
           .finish(),
       false},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(xsettingsPreferDark(testCase.blob), testCase.dark);
}

TEST(XSettings, TakesTheScaleFromTheWindowFactorElseTheFontResolution) {
  constexpr std::int32_t kDPI = 1024;  // Xft/DPI counts 1024ths of a dot per inch
  struct Case {
    std::string blob;
    double scale;
  };
  // The cut blob ends after 20 bytes, four bytes into the 23-character name, so the lookup fails
  // and the default of 1 remains. The factor given as text is passed over for the same reason as a
  // missing one: only a positive integer counts.
  const Case cases[] = {
      {BlobWriter(false).finish(), 1},
      {BlobWriter(true).integer("Gdk/WindowScalingFactor", 2).finish(), 2},
      {BlobWriter(false).integer("Xft/DPI", 192 * kDPI).finish(), 2},
      {BlobWriter(false).integer("Xft/DPI", 144 * kDPI).finish(), 1.5},
      {BlobWriter(false).integer("Xft/DPI", 96 * kDPI).finish(), 1},
      // The window factor wins, also over fonts enlarged on their own.
      {BlobWriter(false)
           .integer("Xft/DPI", 144 * kDPI)
           .integer("Gdk/WindowScalingFactor", 1)
           .finish(),
       1},
      {BlobWriter(false)
           .integer("Gdk/WindowScalingFactor", 3)
           .integer("Xft/DPI", 96 * kDPI)
           .finish(),
       3},
      // Unset (-1), zero, text, or a resolution below 96: no smaller points than pixels.
      {BlobWriter(false).integer("Xft/DPI", -1).integer("Gdk/WindowScalingFactor", 0).finish(), 1},
      {BlobWriter(false)
           .text("Gdk/WindowScalingFactor", "2")
           .integer("Xft/DPI", 192 * kDPI)
           .finish(),
       2},
      {BlobWriter(false).integer("Xft/DPI", 72 * kDPI).finish(), 1},
      // A malformed blob says nothing.
      {BlobWriter(false).integer("Gdk/WindowScalingFactor", 2).finish().substr(0, 20), 1},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(xsettingsScale(testCase.blob), testCase.scale);
}

}  // namespace
}  // namespace glimpse
