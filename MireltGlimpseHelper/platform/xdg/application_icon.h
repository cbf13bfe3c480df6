#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace glimpse {

// The data folders in the freedesktop order: $XDG_DATA_HOME (or ~/.local/share), then
// $XDG_DATA_DIRS (or /usr/local/share and /usr/share).
std::vector<std::filesystem::path> dataDirectories();

// The PNG icon that menus show for the application whose desktop entry is named `appID`: the
// entry's Icon key (the app id itself where no entry exists), looked up in the hicolor theme,
// nearest to 64 pixels first, then among the pixmaps. An app id or icon name that could name
// another folder is refused. Nothing when no icon is found.
std::optional<std::filesystem::path> findApplicationIcon(
    std::string_view appID, const std::vector<std::filesystem::path>& directories);

// The image of a PNG file (premultiplied BGRA); nothing when the file is not a readable PNG
// of a sensible size.
std::optional<Image> readPNGFile(const std::filesystem::path& path);

}  // namespace glimpse
