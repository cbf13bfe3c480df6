#include "platform/x11/xsettings.h"

#include <algorithm>
#include <cctype>

namespace glimpse {

std::optional<XSetting> xsettingValue(std::string_view blob, std::string_view name) {
  if (blob.size() < 12)
    return std::nullopt;
  const bool bigEndian = blob[0] != 0;
  std::size_t at = 0;
  const auto read = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
    if (at + bytes > blob.size())
      return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<std::uint8_t>(blob[at + (bigEndian ? i : bytes - 1 - i)]);
      value = (value << 8) | byte;
    }
    at += bytes;
    return value;
  };
  const auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t{3}; };
  at = 8;
  const auto count = read(4);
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
      at += 8;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> readXSettings(X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  const std::string selection = "_XSETTINGS_S" + std::to_string(connection.screenNumber());
  const auto owner = takeReply(xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, connection.atom(selection)), nullptr));
  if (!owner || owner->owner == XCB_NONE)
    return std::nullopt;
  const xcb_atom_t settings = connection.atom("_XSETTINGS_SETTINGS");
  const auto value = takeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, owner->owner, settings, settings, 0, 1 << 16), nullptr));
  if (!value || value->format != 8)
    return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

bool xsettingsPreferDark(std::string_view blob) {
  const std::optional<XSetting> prefer = xsettingValue(blob, "Gtk/ApplicationPreferDarkTheme");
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

}  // namespace glimpse
