/*
 * Answers questions about a desktop's XSETTINGS, a packed list of named values published as one X
 * property. xsettingValue walks that list from the start on each lookup, and the dark and scale
 * helpers are built on it. X11Settings fetches the property through its selection owner and caches
 * both the bytes and the scale, so its getters take the mutex and call refresh before they return
 * anything.
 */
#include "platform/x11/xsettings.h"

#include <algorithm>
#include <cctype>

namespace glimpse {

std::optional<XSetting> xsettingValue(std::string_view blob, std::string_view name) {
  if (blob.size() < 12)
    return std::nullopt;
  // The first byte gives the byte order of each number that follows, so it must be known before
  // anything is read.
  const bool bigEndian = blob[0] != 0;
  std::size_t at = 0;
  const auto read = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
    if (at + bytes > blob.size())
      return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      // The most significant byte is taken first in either order: little-endian bytes 34 12 are
      // visited as 12, then 34, giving 0x1234.
      const auto byte = static_cast<std::uint8_t>(blob[at + (bigEndian ? i : bytes - 1 - i)]);
      value = (value << 8) | byte;
    }
    at += bytes;
    return value;
  };
  // Names and strings fill up to a multiple of four bytes: 9 becomes 12, while 8 stays 8.
  const auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t{3}; };
  at = 8;
  const auto count = read(4);
  // A count larger than the data does no harm, as the first read past the end returns.
  for (std::uint32_t i = 0; count && i < *count; ++i) {
    const auto type = read(1);
    at += 1;
    const auto nameLength = read(2);
    if (!type || !nameLength || at + padded(*nameLength) > blob.size())
      return std::nullopt;
    const std::string_view settingName = blob.substr(at, *nameLength);
    at += padded(*nameLength) + 4;  // the name, then the serial of its last change
    if (*type == 0) {
      const auto value = read(4);
      if (!value)
        return std::nullopt;
      if (settingName == name)
        return static_cast<std::int32_t>(*value);
    } else if (*type == 1) {
      const auto length = read(4);
      if (!length || at + padded(*length) > blob.size())
        return std::nullopt;
      if (settingName == name)
        return std::string(blob.substr(at, *length));
      at += padded(*length);
    } else if (*type == 2) {
      // A colour is stepped over even when its name matches; its fixed eight bytes must still be
      // skipped to reach the next setting.
      at += 8;
    } else {
      // The length of an unknown type can't be told, so the next setting can't be found.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::shared_ptr<X11Settings> X11Settings::make(std::shared_ptr<X11Connection> connection) {
  return std::shared_ptr<X11Settings>(new X11Settings(std::move(connection)));
}

X11Settings::X11Settings(std::shared_ptr<X11Connection> connection)
    : connection_(connection),
      manager_(X11SelectionOwner::make(connection,
                                       "_XSETTINGS_S" + std::to_string(connection->screenNumber()),
                                       "_XSETTINGS_SETTINGS")) {}

std::optional<std::string> X11Settings::blob() {
  MutexLock lock(mutex_);
  refresh();
  return blob_;
}

double X11Settings::scale() {
  MutexLock lock(mutex_);
  refresh();
  return scale_;
}

void X11Settings::refresh() {
  const X11SelectionOwner::State manager = manager_->state();
  // readAt_ starts empty, so the first call reads whatever the change count is.
  if (readAt_ == manager.changes)
    return;
  readAt_ = manager.changes;
  // Both cached values are reset before the early return, so a departed manager leaves no stale
  // blob or scale behind.
  blob_.reset();
  scale_ = 1.0;
  if (manager.owner == XCB_NONE)
    return;
  xcb_connection_t* c = connection_->get();
  const xcb_atom_t settings = connection_->atom("_XSETTINGS_SETTINGS");
  // The length is in units of four bytes, so at most 256 KiB are read.
  const auto value = takeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, manager.owner, settings, settings, 0, 1 << 16), nullptr));
  if (value && value->format == 8) {
    blob_.emplace(static_cast<const char*>(xcb_get_property_value(value.get())),
                  static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
    scale_ = xsettingsScale(*blob_);
  }
}

bool xsettingsPreferDark(std::string_view blob) {
  const std::optional<XSetting> prefer = xsettingValue(blob, "Gtk/ApplicationPreferDarkTheme");
  // An integer preference decides alone, even when it is 0; the theme's name counts only without
  // one.
  if (prefer && std::holds_alternative<std::int32_t>(*prefer))
    return std::get<std::int32_t>(*prefer) != 0;
  const std::optional<XSetting> theme = xsettingValue(blob, "Net/ThemeName");
  if (!theme || !std::holds_alternative<std::string>(*theme))
    return false;
  std::string name = std::get<std::string>(*theme);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.ends_with("-dark") || name.ends_with(":dark") || name.ends_with("_dark");
}

double xsettingsScale(std::string_view blob) {
  const auto positive = [&](std::string_view name) -> std::optional<std::int32_t> {
    const std::optional<XSetting> value = xsettingValue(blob, name);
    if (!value || !std::holds_alternative<std::int32_t>(*value) ||
        std::get<std::int32_t>(*value) <= 0)
      return std::nullopt;
    return std::get<std::int32_t>(*value);
  };
  if (const std::optional<std::int32_t> factor = positive("Gdk/WindowScalingFactor"))
    return *factor;
  // For example, 147456 / 1024 is 144 dots per inch, and 144 / 96 gives 1.5.
  if (const std::optional<std::int32_t> dpi = positive("Xft/DPI"))
    return std::max(*dpi / 1024.0 / 96.0, 1.0);
  return 1.0;
}

}  // namespace glimpse
