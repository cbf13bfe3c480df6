/*
 * Exercises the themed icon lookup on real PNG files that each test writes into its own temporary
 * folder. The fixture makes the folder before the test body runs and deletes it afterwards. The
 * tests lay out theme/size/apps trees below it and pass their roots as the directories to search.
 * The square icons differ in size, so the width of the result tells which file was chosen.
 */
#include "platform/x11/icon_theme.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace glimpse {
namespace {

namespace fs = std::filesystem;

class IconThemeTest : public ::testing::Test {
 protected:
  IconThemeTest() {
    char pattern[] = "/tmp/glimpse-icons-XXXXXX";
    // mkdtemp() replaces the X's in place, so the pattern has to be a writable array and not a
    // literal.
    root = ::mkdtemp(pattern);
  }
  ~IconThemeTest() override { fs::remove_all(root); }

  // A square opaque red PNG of `side` pixels.
  void writeIcon(const fs::path& path, int side) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 1, 0, 0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  fs::path root;
};

TEST_F(IconThemeTest, PrefersTheThemeThenTheSizeNearestAbove32) {
  const fs::path user = root / "user", system = root / "system";
  writeIcon(system / "hicolor" / "16x16" / "apps" / "app.mirelt.png", 16);
  writeIcon(system / "hicolor" / "256x256" / "apps" / "app.mirelt.png", 256);
  writeIcon(user / "hicolor" / "48x48" / "apps" / "app.mirelt.png", 48);
  // Of 16, 48 and 256, 48 is the smallest that reaches 32.
  std::optional<Image> icon = themeApplicationIcon("app.mirelt", {}, {user, system});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48);
  // Pixels are BGRA in memory, so opaque red is 0, 0, 0xFF, 0xFF.
  const std::uint8_t red[] = {0, 0, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(red, red + 4, icon->row(0)));

  writeIcon(system / "Custom" / "16x16" / "apps" / "app.mirelt.png", 16);
  icon = themeApplicationIcon("app.mirelt", {"Custom"}, {user, system});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 16) << "the desktop's theme comes before hicolor";
  icon = themeApplicationIcon("app.mirelt", {"../hicolor"}, {user, system});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48) << "a theme name that leaves the folder is skipped";
}

TEST_F(IconThemeTest, FindsNothingForUnknownOrUnsafeNames) {
  writeIcon(root / "hicolor" / "32x32" / "apps" / "app.mirelt.png", 32);
  // Right name, right folder, but not decodable: the lookup has to give nothing.
  std::ofstream(root / "hicolor" / "32x32" / "apps" / "broken.png") << "not a PNG";
  EXPECT_FALSE(themeApplicationIcon("app.other", {}, {root}));
  EXPECT_FALSE(themeApplicationIcon("broken", {}, {root}));
  EXPECT_FALSE(themeApplicationIcon("../32x32/apps/app.mirelt", {}, {root / "hicolor"}));
  EXPECT_FALSE(themeApplicationIcon("", {}, {root}));
}

}  // namespace
}  // namespace glimpse
