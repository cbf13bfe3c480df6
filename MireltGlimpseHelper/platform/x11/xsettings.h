#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/x11/x11_connection.h"

namespace glimpse {

// One XSETTINGS value: an integer or a string (colours are not read).
using XSetting = std::variant<std::int32_t, std::string>;

// The setting `name` in an XSETTINGS blob (the _XSETTINGS_SETTINGS property); nothing when the
// blob does not hold it or is malformed.
std::optional<XSetting> xsettingValue(std::string_view blob, std::string_view name);

// The blob that the screen's XSETTINGS manager publishes; nothing when no manager runs.
std::optional<std::string> readXSettings(X11Connection& connection);

// Whether the desktop's appearance is dark: its GTK theme prefers dark, or the theme's name
// says so ("Adwaita-dark").
bool xsettingsPreferDark(std::string_view blob);

}  // namespace glimpse
