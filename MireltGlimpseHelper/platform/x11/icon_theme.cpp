#include "platform/x11/icon_theme.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace glimpse {

namespace {

// Sizes in the order they are tried: the tile shows icons at 16 points on screens of up to two
// pixels per point, so 32 and up first, then the larger sizes, then the smaller ones.
constexpr int kSizes[] = {32, 48, 64, 96, 128, 256, 512, 24, 22, 16};

std::optional<std::filesystem::path> absoluteDirectory(const char* value) {
  if (value == nullptr || *value == '\0' || value[0] != '/')
    return std::nullopt;
  return std::filesystem::path(value);
}

// The PNG at `path` as premultiplied BGRA; cairo's ARGB32 is that on this byte order.
std::optional<Image> readPNG(const std::filesystem::path& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  std::optional<Image> image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
       cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24)) {
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    image = Image::make(cairo_image_surface_get_width(surface),
                        cairo_image_surface_get_height(surface));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    for (int y = 0; y < image->height; ++y) {
      std::memcpy(image->row(y), data + stride * static_cast<std::size_t>(y),
                  static_cast<std::size_t>(image->width) * 4);
      if (opaque) {
        for (int x = 0; x < image->width; ++x)
          image->row(y)[x * 4 + 3] = 0xFF;
      }
    }
  }
  cairo_surface_destroy(surface);
  if (image && image->empty())
    return std::nullopt;
  return image;
}

}  // namespace

std::vector<std::filesystem::path> iconThemeDirectories() {
  std::vector<std::filesystem::path> directories;
  const std::optional<std::filesystem::path> home = absoluteDirectory(std::getenv("HOME"));
  if (auto dataHome = absoluteDirectory(std::getenv("XDG_DATA_HOME"))) {
    directories.push_back(*dataHome / "icons");
  } else if (home) {
    directories.push_back(*home / ".local" / "share" / "icons");
  }
  if (home)
    directories.push_back(*home / ".icons");
  const char* dataDirectories = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dataDirectories != nullptr && *dataDirectories != '\0'
                              ? dataDirectories
                              : "/usr/local/share:/usr/share");
  for (std::string entry; std::getline(list, entry, ':');) {
    if (auto directory = absoluteDirectory(entry.c_str()))
      directories.push_back(*directory / "icons");
  }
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
        if (auto icon = readPNG(directory / theme / folder / "apps" / file))
          return icon;
      }
    }
  }
  return readPNG(std::filesystem::path("/usr/share/pixmaps") / file);
}

}  // namespace glimpse
