#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace glimpse {

// The globals that KWin offers only to a program that a desktop entry grants them: its window
// list, its window casts and its fake input device.
inline constexpr char kKWinPrivilegedInterfaces[] =
    "org_kde_plasma_window_management,zkde_screencast_unstable_v1,org_kde_kwin_fake_input";

// The desktop entry by which KWin grants its privileged protocols to the program `executable`:
// KWin offers them to a client whose /proc/PID/exe is the program of the entry's Exec=. Absent
// for a path that an Exec line cannot carry (relative, or with a control character).
std::optional<std::string> kwinGrantEntryText(const std::filesystem::path& executable);

// Writes that entry for this process's program (/proc/self/exe) into `applicationsDirectory` as
// mirelt-glimpse-helper.desktop, atomically, replacing the grant of an earlier copy, then has
// KDE's desktop-entry cache rebuilt (kbuildsycoca5, where installed), which KWin reads when the
// next helper connects. 0, or an errno value describing the failure.
int writeKWinGrantEntry(const std::filesystem::path& applicationsDirectory);

}  // namespace glimpse
