#include "platform/x11/icon_theme.h"

#include <cstdlib>

#include "platform/xdg/application_icon.h"

namespace glimpse {

namespace {

// Sizes in the order they are tried: the tile shows icons at 16 points on screens of up to two
// pixels per point, so 32 and up first, then the larger sizes, then the smaller ones.
constexpr int kSizes[] = {32, 48, 64, 96, 128, 256, 512, 24, 22, 16};

}  // namespace

std::vector<std::filesystem::path> iconThemeDirectories() {
  std::vector<std::filesystem::path> directories;
  for (const std::filesystem::path& directory : dataDirectories())
    directories.push_back(directory / "icons");
  // ~/.icons after the user's data folder, which comes first whenever a home is known.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    directories.insert(directories.begin() + 1, std::filesystem::path(home) / ".icons");
  return directories;
}

std::optional<Image> themeApplicationIcon(const std::string& name,
                                          const std::vector<std::string>& themes,
                                          const std::vector<std::filesystem::path>& directories) {
  // A name is one file name: nothing that could lead out of the theme folders.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  std::vector<std::string> searched = themes;
  searched.push_back("hicolor");
  const std::string file = name + ".png";
  for (const std::string& theme : searched) {
    if (theme.empty() || theme.find('/') != std::string::npos || theme == "..")
      continue;
    for (const int size : kSizes) {
      const std::string folder = std::to_string(size) + "x" + std::to_string(size);
      for (const std::filesystem::path& directory : directories) {
        if (auto icon = readPNGFile(directory / theme / folder / "apps" / file))
          return icon;
      }
    }
  }
  return readPNGFile(std::filesystem::path("/usr/share/pixmaps") / file);
}

}  // namespace glimpse
