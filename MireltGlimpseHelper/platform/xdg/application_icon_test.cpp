/*
 * Checks how an application id leads to an icon file, and how that file is decoded into pixels.
 * The fixture builds a fresh folder tree under /tmp, where `share` plays the data directory and
 * `share/icons` holds the themes. The tests fill it with desktop entries and small PNGs, then look
 * icons up with those folders passed in explicitly. Some compare the path that is found; others
 * load the image and tell the candidates apart by width, so their icons are drawn at the size
 * their folder names.
 */
#include "platform/xdg/application_icon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "image/png_encoder.h"

namespace glimpse {
namespace {

namespace fs = std::filesystem;

class ApplicationIconTest : public ::testing::Test {
 protected:
  ApplicationIconTest() {
    // mkdtemp rewrites the six X characters in place, so this has to be a writable array; `root`
    // copies the text before the array goes away.
    char pattern[] = "/tmp/glimpse-icon-XXXXXX";
    root = ::mkdtemp(pattern);
    share = root / "share";
    fs::create_directories(share / "applications");
  }
  ~ApplicationIconTest() override { fs::remove_all(root); }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a lookup reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A square opaque red icon of `side` pixels.
  void writeIcon(const fs::path& path, int side) {
    Image image = Image::make(side, side);
    // A pixel is four bytes in the order blue, green, red, alpha, so offsets 2 and 3 make it
    // opaque red.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      image.pixels[i + 2] = 255;
      image.pixels[i + 3] = 255;
    }
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    write(path, std::string(png->begin(), png->end()));
  }
  // A 2 × 1 icon: opaque red, then blue at half alpha.
  void writeIcon(const fs::path& path) {
    Image image = Image::make(2, 1);
    // Colours are premultiplied: full blue at alpha 128 is stored as 255 * 128 / 255 = 128, hence
    // 128, 0, 0, 128.
    const std::uint8_t pixels[] = {0, 0, 255, 255, 128, 0, 0, 128};
    std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    write(path, std::string(png->begin(), png->end()));
  }
  std::optional<fs::path> find(std::string_view appID) {
    return findApplicationIcon(appID,
                               {.dataDirectories = {share}, .themeDirectories = {share / "icons"}});
  }

  fs::path root;
  fs::path share;
};

TEST_F(ApplicationIconTest, TheEntrysIconInTheThemeNearestTheRenderedSize) {
  // The entry holds two decoys: `Icon[de]` is a different key from `Icon`, and `Icon=other`
  // belongs to a second group. No file exists for either name, so using one would miss the
  // expected path.
  write(share / "applications/org.example.Editor.desktop",
        "[Desktop Entry]\nName=Editor\nIcon[de]=falsch\nIcon=editor-icon\n[Desktop Action x]\n"
        "Icon=other\n");
  writeIcon(share / "icons/hicolor/48x48/apps/editor-icon.png");
  writeIcon(share / "icons/hicolor/64x64/apps/editor-icon.png");
  EXPECT_EQ(find("org.example.Editor"), share / "icons/hicolor/64x64/apps/editor-icon.png");
  // Without an entry the app id names the icon; pixmaps come last.
  writeIcon(share / "pixmaps/plain.png");
  EXPECT_EQ(find("plain"), share / "pixmaps/plain.png");
  EXPECT_EQ(find("unknown"), std::nullopt);
}

// The files exist so that a refusal cannot be mistaken for a plain miss. From a folder directly
// under `share`, "../icons/hicolor/64x64/apps/ok" leads to a real PNG, and so does "../../outside"
// in the entry below. The name has to be refused whether it comes from the app id or from an
// `Icon` value.
TEST_F(ApplicationIconTest, NamesThatCouldLeaveTheFoldersAreRefused) {
  writeIcon(root / "outside.png");
  writeIcon(share / "icons/hicolor/64x64/apps/ok.png");
  for (const char* appID :
       {"../outside", "a/b", ".hidden", "", "..", "../icons/hicolor/64x64/apps/ok"})
    EXPECT_EQ(find(appID), std::nullopt) << appID;
  write(share / "applications/relative.desktop", "[Desktop Entry]\nIcon=../../outside\n");
  EXPECT_EQ(find("relative"), std::nullopt);
}

TEST_F(ApplicationIconTest, AnAbsoluteIconPathNamesAFileInTheIconFoldersOnly) {
  writeIcon(root / "outside.png");
  writeIcon(share / "icons/hicolor/64x64/apps/inside.png");
  writeIcon(share / "pixmaps/plain.png");
  writeIcon(root / "share-icons/other.png");
  struct Case {
    fs::path icon;
    std::optional<fs::path> found;
  };
  // The accepted paths come back as the entry spells them, "./" included. The refused ones leave
  // the icon folders once their ".." parts are resolved, or lie outside from the start.
  // `share-icons` begins with the same text as `share`, so comparing paths as plain string
  // prefixes would let it through.
  const Case cases[] = {
      {share / "icons/hicolor/64x64/apps/inside.png",
       share / "icons/hicolor/64x64/apps/inside.png"},
      {share / "pixmaps/plain.png", share / "pixmaps/plain.png"},
      {share / "pixmaps/./plain.png", share / "pixmaps/./plain.png"},
      {root / "outside.png", std::nullopt},
      {share / "icons/../../outside.png", std::nullopt},
      {share / "pixmaps/../icons/../../outside.png", std::nullopt},
      {root / "share-icons/other.png", std::nullopt},
      {share / "applications/../../outside.png", std::nullopt},
  };
  for (const Case& test : cases) {
    // The same entry file is overwritten in each round, so a lookup has to read it afresh.
    write(share / "applications/absolute.desktop",
          "[Desktop Entry]\nIcon=" + test.icon.string() + "\n");
    EXPECT_EQ(find("absolute"), test.found) << test.icon;
    // This lookup names no theme folders, yet the file under `share/icons` is still expected to
    // load. An absent result becomes an empty image, which lets one comparison cover both
    // outcomes.
    Image image = applicationIconImage("absolute", {.dataDirectories = {share}}).value_or(Image{});
    EXPECT_EQ(!image.empty(), test.found.has_value()) << test.icon;
  }
}

TEST_F(ApplicationIconTest, TheIconKeyFollowsTheDesktopEntryFormat) {
  writeIcon(share / "icons/hicolor/64x64/apps/spaced.png");
  writeIcon(share / "icons/hicolor/64x64/apps/first.png");
  const std::string cases[] = {
      "[Desktop Entry]\nIcon = spaced\n",
      "[Desktop Entry]\r\nIcon\t=spaced\r\n",
      "# comment\n[Desktop Entry]\n  Icon=spaced\nName=x\n",
  };
  for (const std::string& entry : cases) {
    write(share / "applications/format.desktop", entry);
    EXPECT_EQ(find("format"), share / "icons/hicolor/64x64/apps/spaced.png") << entry;
  }
  // A file that is no entry names no icon: the app id does.
  writeIcon(share / "icons/hicolor/64x64/apps/broken.png");
  // A repeated key makes the entry malformed. Icons exist for both values, so getting broken.png
  // shows that neither of them was used.
  write(share / "applications/broken.desktop", "[Desktop Entry]\nIcon=first\nIcon=spaced\n");
  EXPECT_EQ(find("broken"), share / "icons/hicolor/64x64/apps/broken.png");
}

// Widths identify which file was chosen. With 32 preferred, the candidates are 16, 48 and 256, and
// 48 is the smallest that is not below 32. With 512 nothing is large enough, so the largest, 256,
// is taken.
TEST_F(ApplicationIconTest, PrefersTheDesktopsThemeThenTheSizeNearestAboveThePreferredOne) {
  const fs::path user = root / "user", system = root / "system";
  writeIcon(system / "hicolor/16x16/apps/app.mirelt.png", 16);
  writeIcon(system / "hicolor/256x256/apps/app.mirelt.png", 256);
  writeIcon(user / "hicolor/48x48/apps/app.mirelt.png", 48);
  IconLookup lookup{
      .dataDirectories = {share}, .themeDirectories = {user, system}, .preferredSize = 32};
  std::optional<Image> icon = applicationIconImage("app.mirelt", lookup);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48);
  const std::uint8_t red[] = {0, 0, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(red, red + 4, icon->row(0)));
  lookup.preferredSize = 512;
  EXPECT_EQ(applicationIconImage("app.mirelt", lookup)->width, 256) << "else the largest";

  // The preferred size is still 512 here, so a 16 pixel icon can win over the 256 one only because
  // the theme is considered before the size.
  writeIcon(system / "Custom/16x16/apps/app.mirelt.png", 16);
  lookup.themes = {"Custom"};
  EXPECT_EQ(applicationIconImage("app.mirelt", lookup)->width, 16)
      << "the desktop's theme comes before hicolor";
  lookup.themes = {"../hicolor"};
  EXPECT_EQ(applicationIconImage("app.mirelt", lookup)->width, 256)
      << "a theme name that leaves the folder is skipped";

  // A file that is no PNG is passed over for the next one.
  write(system / "hicolor/32x32/apps/broken.png", "not a PNG");
  EXPECT_EQ(applicationIconImage("broken", lookup), std::nullopt);
  // With 512 still preferred, both files are too small and the larger one, 32x32, ranks first. It
  // does not decode, so the 16 pixel icon is the next choice.
  writeIcon(system / "hicolor/16x16/apps/broken.png", 16);
  EXPECT_EQ(applicationIconImage("broken", lookup)->width, 16);
}

TEST_F(ApplicationIconTest, ReadsAPNGAsPremultipliedBGRAAndRefusesOtherFiles) {
  writeIcon(root / "icon.png");
  // PNG stores colours that are not premultiplied, so the second pixel tests the conversion both
  // ways: 128 at alpha 128 becomes 255 in the file and 128 again after reading.
  const std::optional<Image> image = readPNGFile(root / "icon.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end()),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 128, 0, 0, 128}));
  write(root / "not.png", "not a png");
  EXPECT_EQ(readPNGFile(root / "not.png"), std::nullopt);
  EXPECT_EQ(readPNGFile(root / "missing.png"), std::nullopt);
}

}  // namespace
}  // namespace glimpse
