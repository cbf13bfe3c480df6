#include "platform/xdg/application_icon.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "platform/xdg/desktop_entry.h"

namespace glimpse {

namespace {

// Icons are files of a few kilobytes; a larger one is not read.
constexpr std::size_t kMaximumIconFileBytes = 4u << 20;
// Desktop entries are a few kilobytes too.
constexpr std::size_t kMaximumEntryFileBytes = 1u << 20;
constexpr std::uint32_t kMaximumIconSide = 1024;
// The sizes that themes provide, ascending.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};

// A single file-name component: no folder separators, not "." or "..", nothing hidden.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.size() < 256 && name.front() != '.' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Whether `path`, its "." and ".." resolved, lies in the icon or pixmap folder of one of the
// data folders: the only places an entry's absolute icon path may name. A link there is followed
// as the themes' links are: whoever can write a link into these folders can write an icon too.
bool inIconFolders(const std::filesystem::path& path, const IconLookup& lookup) {
  const std::filesystem::path normal = path.lexically_normal();
  for (const std::filesystem::path& directory : lookup.dataDirectories) {
    for (const char* folder : {"icons", "pixmaps"}) {
      const std::filesystem::path relative =
          normal.lexically_relative((directory / folder).lexically_normal());
      if (!relative.empty() && *relative.begin() != ".." && relative != ".")
        return true;
    }
  }
  return false;
}

// The icon name of `appID`: its desktop entry's Icon key, else the app id itself.
std::string iconName(std::string_view appID, const IconLookup& lookup) {
  for (const std::filesystem::path& directory : lookup.dataDirectories) {
    const std::filesystem::path entry =
        directory / "applications" / (std::string(appID) + ".desktop");
    std::error_code error;
    if (!std::filesystem::exists(entry, error))
      continue;
    const std::optional<std::string> text = readSmallFile(entry, kMaximumEntryFileBytes);
    const std::optional<DesktopEntryGroup> group =
        text ? DesktopEntryGroup::parse(*text) : std::nullopt;
    if (std::optional<std::string> icon = group ? group->value("Icon") : std::nullopt)
      return *icon;
    break;
  }
  return std::string(appID);
}

// The sizes in the order they are tried: `preferred` and larger ones ascending, then the
// smaller ones descending.
std::vector<int> sizesFrom(int preferred) {
  std::vector<int> sizes;
  for (const int size : kThemeSizes)
    if (size >= preferred)
      sizes.push_back(size);
  for (auto size = std::rbegin(kThemeSizes); size != std::rend(kThemeSizes); ++size)
    if (*size < preferred)
      sizes.push_back(*size);
  return sizes;
}

// The first of `appID`'s icon files, in the order of findApplicationIcon, for which `take`
// gives a value.
template <typename Take>
auto firstIcon(std::string_view appID, const IconLookup& lookup, Take take)
    -> decltype(take(std::filesystem::path())) {
  if (!isPlainName(appID))
    return std::nullopt;
  const std::string icon = iconName(appID, lookup);
  // An absolute icon path names its file, in the icon folders only; any other path is refused.
  if (icon.starts_with('/'))
    return icon.ends_with(".png") && inIconFolders(icon, lookup) ? take(icon) : std::nullopt;
  if (!isPlainName(icon))
    return std::nullopt;
  const std::string file = icon + ".png";
  std::vector<std::string> themes;
  for (const std::string& theme : lookup.themes)
    if (isPlainName(theme))
      themes.push_back(theme);
  themes.push_back("hicolor");
  const std::vector<int> sizes = sizesFrom(lookup.preferredSize);
  for (const std::string& theme : themes) {
    for (const int side : sizes) {
      const std::string folder = std::to_string(side) + "x" + std::to_string(side);
      for (const std::filesystem::path& directory : lookup.themeDirectories)
        if (auto found = take(directory / theme / folder / "apps" / file))
          return found;
    }
  }
  for (const std::filesystem::path& directory : lookup.dataDirectories)
    if (auto found = take(directory / "pixmaps" / file))
      return found;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userDataDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome == '/')
    return std::filesystem::path(dataHome);
  if (home && *home == '/')
    return std::filesystem::path(home) / ".local/share";
  return std::nullopt;
}

std::vector<std::filesystem::path> systemDataDirectories() {
  std::vector<std::filesystem::path> directories;
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start && list[start] == '/')
      directories.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

std::vector<std::filesystem::path> dataDirectories() {
  std::vector<std::filesystem::path> directories = systemDataDirectories();
  if (const std::optional<std::filesystem::path> user = userDataDirectory())
    directories.insert(directories.begin(), *user);
  return directories;
}

IconLookup IconLookup::ofSession(std::vector<std::string> themes, int preferredSize) {
  IconLookup lookup{.dataDirectories = glimpse::dataDirectories(),
                    .themes = std::move(themes),
                    .preferredSize = preferredSize};
  for (const std::filesystem::path& directory : lookup.dataDirectories)
    lookup.themeDirectories.push_back(directory / "icons");
  // ~/.icons after the user's data folder, which comes first whenever a home is known.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    lookup.themeDirectories.insert(lookup.themeDirectories.begin() + 1,
                                   std::filesystem::path(home) / ".icons");
  return lookup;
}

std::optional<std::filesystem::path> findApplicationIcon(std::string_view appID,
                                                         const IconLookup& lookup) {
  return firstIcon(appID, lookup,
                   [](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
                     std::error_code error;
                     if (std::filesystem::is_regular_file(path, error))
                       return path;
                     return std::nullopt;
                   });
}

std::optional<Image> applicationIconImage(std::string_view appID, const IconLookup& lookup) {
  return firstIcon(appID, lookup, readPNGFile);
}

std::optional<Image> readPNGFile(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = readSmallFile(path, kMaximumIconFileBytes);
  if (!bytes)
    return std::nullopt;
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context || spng_set_png_buffer(context.get(), bytes->data(), bytes->size()) != 0)
    return std::nullopt;
  spng_ihdr header{};
  if (spng_get_ihdr(context.get(), &header) != 0 || header.width == 0 || header.height == 0 ||
      header.width > kMaximumIconSide || header.height > kMaximumIconSide)
    return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  std::vector<std::uint8_t> rgba(size);
  if (spng_decode_image(context.get(), rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
    return std::nullopt;
  Image image = Image::make(static_cast<int>(header.width), static_cast<int>(header.height));
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    image.pixels[i] = static_cast<std::uint8_t>((rgba[i + 2] * alpha + 127) / 255);
    image.pixels[i + 1] = static_cast<std::uint8_t>((rgba[i + 1] * alpha + 127) / 255);
    image.pixels[i + 2] = static_cast<std::uint8_t>((rgba[i] * alpha + 127) / 255);
    image.pixels[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

}  // namespace glimpse
