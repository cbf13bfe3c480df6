#include "platform/xdg/kwin_grant_entry.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/file_io.h"

extern char** environ;

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// How long the cache rebuild may take before the helper goes on without waiting for it.
constexpr auto kCacheRebuildDeadline = 10s;

// Runs kbuildsycoca5 and waits for it, up to the deadline; nothing where it is not installed
// (Plasma's own services then rebuild the cache when they see the folder change).
void rebuildServiceCache() {
  char program[] = "kbuildsycoca5";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
    return;
  const auto deadline = std::chrono::steady_clock::now() + kCacheRebuildDeadline;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

std::optional<std::string> kwinGrantEntryText(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (!executable.is_absolute() ||
      std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  // Exec's quoting: the program in double quotes, with ", `, $ and \ escaped by a backslash,
  // and every backslash doubled once more by the string escapes of the entry's values.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$')
      quoted += "\\\\";
    else if (c == '\\')
      quoted += "\\\\\\";
    quoted += c;
  }
  quoted += "\"";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Mirelt Glimpse Helper\n"
         "Exec=" +
         quoted +
         "\n"
         "NoDisplay=true\n"
         "X-KDE-Wayland-Interfaces=" +
         std::string(kKWinPrivilegedInterfaces) + "\n";
}

int writeKWinGrantEntry(const std::filesystem::path& applicationsDirectory) {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return error.value();
  const std::optional<std::string> text = kwinGrantEntryText(executable);
  if (!text)
    return EINVAL;
  if (const int failure = createPrivateDirectories(applicationsDirectory))
    return failure;
  if (const int failure = replaceFileAtomically(
          applicationsDirectory / "mirelt-glimpse-helper.desktop",
          std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), 0644,
          Durability::synced))
    return failure;
  rebuildServiceCache();
  return 0;
}

}  // namespace glimpse
