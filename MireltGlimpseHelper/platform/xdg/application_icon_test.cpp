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
    char pattern[] = "/tmp/glimpse-icon-XXXXXX";
    root = ::mkdtemp(pattern);
    share = root / "share";
    fs::create_directories(share / "applications");
  }
  ~ApplicationIconTest() override { fs::remove_all(root); }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A 2 × 1 icon: opaque red, then blue at half alpha.
  void writeIcon(const fs::path& path) {
    Image image = Image::make(2, 1);
    const std::uint8_t pixels[] = {0, 0, 255, 255, 128, 0, 0, 128};
    std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
    const Result<std::vector<std::uint8_t>> png = encodePNG(image);
    ASSERT_TRUE(png.ok());
    write(path, std::string(png->begin(), png->end()));
  }
  std::optional<fs::path> find(std::string_view appID) {
    return findApplicationIcon(appID, {share});
  }

  fs::path root;
  fs::path share;
};

TEST_F(ApplicationIconTest, TheEntrysIconInTheThemeNearestTheRenderedSize) {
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

TEST_F(ApplicationIconTest, NamesThatCouldLeaveTheFoldersAreRefused) {
  writeIcon(root / "outside.png");
  writeIcon(share / "icons/hicolor/64x64/apps/ok.png");
  for (const char* appID : {"../outside", "a/b", ".hidden", ""})
    EXPECT_EQ(find(appID), std::nullopt) << appID;
  write(share / "applications/relative.desktop", "[Desktop Entry]\nIcon=../../outside\n");
  EXPECT_EQ(find("relative"), std::nullopt);
  // An absolute icon path is the file the entry names.
  write(share / "applications/absolute.desktop",
        "[Desktop Entry]\nIcon=" + (root / "outside.png").string() + "\n");
  EXPECT_EQ(find("absolute"), root / "outside.png");
}

TEST_F(ApplicationIconTest, ReadsAPNGAsPremultipliedBGRAAndRefusesOtherFiles) {
  writeIcon(root / "icon.png");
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
