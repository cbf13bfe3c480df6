/*
 * Puts the extension where GNOME Shell looks for it and switches it on through `gsettings`.
 * `installGnomeShellExtension` finds the helper's own path, copies the build that fits the shell's
 * version into the user's data folder unless a system folder already has the extension, and then
 * edits the list of enabled extensions. Both the version query and the settings go through child
 * processes, whose output and exit status decide how it continues. The first step that fails ends
 * the installation with a message.
 */
#include "platform/gnome/gnome_shell_setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/file_io.h"
#include "core/trace.h"
#include "platform/common/process.h"
#include "platform/xdg/application_icon.h"

extern char** environ;

namespace glimpse {

namespace {

namespace fs = std::filesystem;

// Names the extension's folder and also its entry in the enabled list, so both must stay the same
// text.
constexpr char kUUID[] = "mirelt-glimpse@mirelt.org";

// The standard output of `argv` (searched in PATH) when it exits with status 0.
std::optional<std::string> outputOf(const std::vector<std::string>& argv) {
  int pipe[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that `adddup2` makes
  // as its standard output. A leftover write end in the child's own processes could hold the pipe
  // open.
  if (::pipe2(pipe, O_CLOEXEC) != 0)
    return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  // The argument array has to end with a null pointer. The pointers borrow from `argv`, which
  // outlives the spawn.
  arguments.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char buffer[4096];
  // The parent's write end is closed before this loop, or `read` would never report the end of the
  // output. Reading comes before `waitpid`, since a child that fills the pipe would block and
  // never exit. A read interrupted by a signal is tried again.
  for (ssize_t got; spawned == 0 && (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      output.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  ::close(pipe[0]);
  int status = 0;
  // After a failed spawn there is no child to wait for, so that test comes first. A child killed
  // by a signal counts as a failure too.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return output;
}

// The running GNOME Shell's major version from `gnome-shell --version`; 0 when unknown.
int shellMajorVersion() {
  const std::optional<std::string> version = outputOf({"gnome-shell", "--version"});
  const std::size_t digits = version ? version->find_first_of("0123456789") : std::string::npos;
  // `atoi` stops at the first character that is no digit, so "46.2" gives 46.
  return digits == std::string::npos ? 0 : std::atoi(version->c_str() + digits);
}

// Whether an extension of the system's data folders (a system-wide install) has the UUID: then
// only enabling is left, as the user's copy would take its place.
bool installedForEveryone() {
  // The error code overload keeps an unreadable folder from throwing; it counts as not holding the
  // extension.
  return std::ranges::any_of(systemDataDirectories(), [](const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / "gnome-shell/extensions" / kUUID / "extension.js", error);
  });
}

}  // namespace

std::optional<std::string> extensionBuildFolder(const std::string& helperPath, int major) {
  // An unknown version is taken for a recent one.
  const char* format = major != 0 && major < 45 ? "legacy" : "modules";
  const fs::path folder = fs::path(helperPath).parent_path();
  // For a helper in /opt/bin the first base is /opt/share/mirelt-glimpse/gnome-shell-extension.
  // The installed layout wins when both hold the build.
  for (const fs::path& base : {folder / "../share/mirelt-glimpse/gnome-shell-extension",
                               folder / "../gnome-shell-extension"}) {
    const fs::path build = base / format / kUUID;
    std::error_code error;
    if (fs::exists(build / "extension.js", error))
      return fs::weakly_canonical(build).string();
  }
  return std::nullopt;
}

std::optional<std::string> withEnabledExtension(std::string_view enabled, std::string_view uuid) {
  // The quotes make the search match whole entries: 'e@x' is not found inside 'me@x'.
  const std::string quoted = "'" + std::string(uuid) + "'";
  if (enabled.find(quoted) != std::string_view::npos)
    return std::nullopt;
  // Only what lies between the outer brackets is kept, which drops the type prefix of "@as []" and
  // a trailing newline. Text without brackets yields a list of just this extension.
  const std::size_t open = enabled.find('['), close = enabled.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return "[" + quoted + "]";
  const std::string_view items = enabled.substr(open + 1, close - open - 1);
  const bool empty = items.find_first_not_of(" \t\n") == std::string_view::npos;
  return "[" + std::string(items) + (empty ? "" : ", ") + quoted + "]";
}

namespace {

// The user's copy of the extension, allowing only `helper` to call it.
Result<void> installForUser(const std::string& helper) {
  const std::optional<std::string> build = extensionBuildFolder(helper, shellMajorVersion());
  if (!build)
    return GlimpseFailure{"", "the helper's GNOME Shell extension is not installed beside it"};
  const std::optional<fs::path> data = userDataDirectory();
  if (!data)
    return GlimpseFailure{"", "neither XDG_DATA_HOME nor HOME names the user's data folder"};
  const fs::path target = *data / "gnome-shell/extensions" / kUUID;
  std::error_code error;
  fs::create_directories(target, error);
  // Once a copy fails, `error` stays set and skips the remaining file; the check below then
  // returns before the allow list is written.
  for (const char* file : {"extension.js", "metadata.json"})
    if (!error)
      fs::copy_file(fs::path(*build) / file, target / file, fs::copy_options::overwrite_existing,
                    error);
  const std::string allowed = helper + "\n";
  if (error || replaceFileAtomically(
                   target / "allowed-executables",
                   std::span(reinterpret_cast<const std::uint8_t*>(allowed.data()), allowed.size()),
                   0644, Durability::cached) != 0)
    return GlimpseFailure{"", "the extension could not be written to " + target.string()};
  trace("gnome", "installed the extension in ", target.string());
  return {};
}

}  // namespace

Result<void> installGnomeShellExtension() {
  const std::optional<std::string> helper = executablePath(::getpid());
  if (!helper)
    return GlimpseFailure{"", "the helper's own executable cannot be read"};
  if (!installedForEveryone()) {
    if (Result<void> installed = installForUser(*helper); !installed)
      return installed;
  }
  const std::optional<std::string> enabled =
      outputOf({"gsettings", "get", "org.gnome.shell", "enabled-extensions"});
  // Nothing here means either that the list could not be read or that it already holds the
  // extension; the condition below tells these apart through `enabled`.
  const std::optional<std::string> list =
      enabled ? withEnabledExtension(*enabled, kUUID) : std::nullopt;
  // A successful `set` that prints nothing still returns an engaged, empty string, so only its
  // exit status matters. The list is written only when it changes.
  if (!enabled ||
      !outputOf({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"}) ||
      (list && !outputOf({"gsettings", "set", "org.gnome.shell", "enabled-extensions", *list})))
    return GlimpseFailure{"", "gsettings could not enable the extension"};
  return {};
}

}  // namespace glimpse
