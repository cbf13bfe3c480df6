#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

namespace glimpse {

// The folders that icon themes live in: $XDG_DATA_HOME/icons (else ~/.local/share/icons),
// ~/.icons, each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share) with /icons.
std::vector<std::filesystem::path> iconThemeDirectories();

// The application icon `name` as an icon theme has it: a PNG of the "apps" context in `themes`
// (then "hicolor", the theme that every other one falls back to) under `directories`, at the
// size nearest 32 pixels from above, else the largest one; then a PNG of that name in
// /usr/share/pixmaps. Nothing when none can be read.
std::optional<Image> themeApplicationIcon(const std::string& name,
                                          const std::vector<std::string>& themes,
                                          const std::vector<std::filesystem::path>& directories);

}  // namespace glimpse
