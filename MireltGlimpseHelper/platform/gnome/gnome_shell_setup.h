#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glimpse {

// The folder of the extension's build for GNOME Shell `major` among the helper's files: beside
// an installed helper (../share/mirelt-glimpse/gnome-shell-extension) or in a build tree
// (../gnome-shell-extension); nothing when neither holds it.
std::optional<std::string> extensionBuildFolder(const std::string& helperPath, int major);

// `enabled` (gsettings' text of a list of strings) with `uuid` added; nothing when it holds it.
std::optional<std::string> withEnabledExtension(std::string_view enabled, std::string_view uuid);

// Installs the helper's extension for this user, allowing only this executable to call it, and
// enables it. The shell takes it up at the next login.
Result<void> installGnomeShellExtension();

}  // namespace glimpse
