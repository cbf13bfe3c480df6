#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace glimpse {

// The data folders in the freedesktop order: the user's, then the system's.
std::vector<std::filesystem::path> dataDirectories();
// $XDG_DATA_HOME, or ~/.local/share; nothing when neither is an absolute path.
std::optional<std::filesystem::path> userDataDirectory();
// $XDG_DATA_DIRS, or /usr/local/share and /usr/share; only absolute paths.
std::vector<std::filesystem::path> systemDataDirectories();

// Where application icons are looked for, and at which size.
struct IconLookup {
  // The data folders, whose applications/ hold the desktop entries and pixmaps/ the plain icons.
  std::vector<std::filesystem::path> dataDirectories;
  // The folders that icon themes live in.
  std::vector<std::filesystem::path> themeDirectories;
  // The desktop's icon themes, searched in this order before "hicolor", the theme that every
  // other one falls back to.
  std::vector<std::string> themes;
  // The size in pixels looked for first; then the larger sizes, nearest first, then the smaller.
  int preferredSize = 64;

  // The user's and the system's folders: the data folders, and as theme folders each one's
  // icons/ with ~/.icons after the user's own.
  static IconLookup ofSession(std::vector<std::string> themes, int preferredSize);
};

// The PNG icon of the application whose desktop entry is named `appID`: the entry's Icon key
// (the app id itself where no entry exists) as a PNG of the "apps" context in the themes, at
// the sizes in the order IconLookup says, then among the pixmaps; an absolute Icon path names
// its file when that lies in the icons/ or pixmaps/ folder of a data folder. An app id, icon or
// theme name that could name another folder is refused, as is any other absolute path. Nothing
// when no icon is found.
std::optional<std::filesystem::path> findApplicationIcon(std::string_view appID,
                                                         const IconLookup& lookup);

// The image of the first icon findApplicationIcon would give that is a readable PNG.
std::optional<Image> applicationIconImage(std::string_view appID, const IconLookup& lookup);

// The image of a PNG file (premultiplied BGRA); nothing when the file is not a readable PNG
// of a sensible size.
std::optional<Image> readPNGFile(const std::filesystem::path& path);

}  // namespace glimpse
