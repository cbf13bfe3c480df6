/*
 * Starts headless Wayland compositors and runs clients inside them. Each gets a temporary home
 * with a runtime folder below it, handed over to an unprivileged user when there is one, and
 * counts as started once its socket shows up in that folder. Sway has its own start path, because
 * it must also yield an IPC socket and an X display and may need several launches. Mutter and
 * Weston share HeadlessCompositor and supply just the command line, display name and environment.
 * Clients go through one helper and end before their compositor.
 */
#include "harness_wayland.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

constexpr char kUser[] = "glimpse-wayland";

// A missing file and one that holds only newlines both read as empty. SwayServer::start() relies
// on this: echo writes a bare newline when DISPLAY is empty, and that must not pass for a display.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// Searches depth first and returns a copy of the first match, which stays usable after the tree is
// gone. Requiring a pid passes over workspaces and containers that carry the same name. A name can
// be null in sway's tree, so its type is checked before it is read.
std::optional<Json> findView(const Json& node, const std::string& title) {
  if (node.contains("pid") && node.value("name", Json()).is_string() &&
      node["name"].get<std::string>() == title)
    return node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key))
      continue;
    for (const Json& child : node[key])
      if (auto found = findView(child, title))
        return found;
  }
  return std::nullopt;
}

// setpriv changes the ids, then executes the command in its own place, so signals sent to the
// child reach the program itself. For user 998 and group 997, {"weston"} becomes setpriv
// --reuid=998 --regid=997 --clear-groups -- weston; the -- keeps setpriv from reading the
// program's options as its own.
std::vector<std::string> asUser(const CompositorUser& user, const std::vector<std::string>& argv) {
  if (!user)
    return argv;
  std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(user->first),
                                   "--regid=" + std::to_string(user->second), "--clear-groups",
                                   "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// The compositor's home and runtime folder `runtime` in it made the user's.
void handOver(const CompositorUser& user, const std::string& home, const std::string& runtime) {
  if (!user)
    return;
  ::chmod(home.c_str(), 0755);
  // Only the two folders change owner, not what they contain, so files written into them later by
  // root must be made readable separately.
  if (::chown(runtime.c_str(), user->first, user->second) != 0 ||
      ::chown(home.c_str(), user->first, user->second) != 0)
    throw std::runtime_error("chown");
}

// Starts `argv` as `user` with `home` in the session `environment`, kept in `clients`.
ChildProcess& startClientIn(std::vector<std::unique_ptr<ChildProcess>>& clients,
                            const CompositorUser& user, const std::string& home,
                            const std::map<std::string, std::string>& environment,
                            const std::vector<std::string>& argv) {
  // The sessions' environment() maps carry no HOME, so env adds it on the way to the client.
  std::vector<std::string> command{"env", "HOME=" + home};
  command.insert(command.end(), argv.begin(), argv.end());
  clients.push_back(std::make_unique<ChildProcess>(
      asUser(user, command),
      ChildProcess::Options{.environment = environment, .pipeStdin = false}));
  return *clients.back();
}

}  // namespace

// Gives no user unless the tests run as root; the compositor then runs under the tests' own
// account.
CompositorUser unprivilegedCompositorUser() {
  if (::geteuid() != 0)
    return std::nullopt;
  // Test binaries that start at once may both add the user: one of them fails, and the user is
  // there.
  if (::getpwnam(kUser) == nullptr)
    runCommand({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
               {}, true);
  const passwd* entry = ::getpwnam(kUser);
  if (entry == nullptr)
    throw std::runtime_error("no unprivileged user for the compositor");
  // getpwnam returns storage that a later call may overwrite, so the ids are copied out at once.
  return std::make_pair(entry->pw_uid, entry->pw_gid);
}

void WaylandCompositor::screenshot(const std::string& path) {
  runCommand({"grim", path}, environment());
}

SwayServer::SwayServer() {
  directory_ = std::make_unique<TemporaryDirectory>();
  const std::string& dir = directory_->path();
  runtimeDirectory_ = dir + "/run";
  ::mkdir(runtimeDirectory_.c_str(), 0700);
  user_ = unprivilegedCompositorUser();
  handOver(user_, dir, runtimeDirectory_);
  {
    // The enclosing braces close the stream, so the whole file is on disk before sway reads it.
    std::ofstream config(dir + "/sway.conf");
    // The X display number is not known in advance. Sway's exec runs a shell that writes DISPLAY
    // to x-display, where start() looks for it.
    config << "output HEADLESS-1 resolution 1280x720 position 0,0\n"
              "default_border none\n"
              "default_floating_border none\n"
              "focus_follows_mouse no\n"
              "exec echo \"$DISPLAY\" > "
           << dir << "/x-display\n";
  }
  ::chmod((dir + "/sway.conf").c_str(), 0644);
  // XWayland takes the first free X display of 33, and X servers that were killed leave socket
  // files behind that an unprivileged compositor cannot remove: under root, sway gets a private
  // socket folder (X clients reach XWayland through its abstract socket), and a start that still
  // finds no display is tried again.
  std::string log;
  for (int launch = 0; launch < 5; ++launch) {
    if (start())
      return;
    // Saved before the process object goes, so the final error carries the output of the last
    // launch.
    log = server_->stderrText();
    server_.reset();
    std::this_thread::sleep_for(1s);
  }
  throw std::runtime_error("headless sway did not start: " + log);
}

// Launches sway once and returns true when its IPC socket, X display and Wayland socket are all
// there, or false when sway ends early or time runs out. The constructor calls it again after a
// failure, so it begins by clearing what the previous launch left.
bool SwayServer::start() {
  const std::string& dir = directory_->path();
  swaySocket_.clear();
  // A stale display file would satisfy the wait below before the new sway has an X display.
  std::filesystem::remove(dir + "/x-display");
  std::vector<std::string> swayCommand{"env", "HOME=" + dir,
                                       "XDG_RUNTIME_DIR=" + runtimeDirectory_};
  for (const auto& [name, value] : headlessWlrootsEnvironment())
    swayCommand.push_back(name + "=" + value);
  swayCommand.insert(swayCommand.end(), {"sway", "-c", dir + "/sway.conf"});
  std::vector<std::string> command = asUser(user_, swayCommand);
  if (user_) {
    // Mounting needs root, so this wrapper goes around the setpriv command and not inside it. The
    // tmpfs hides the socket folder only within the new mount namespace. In the script "$0" is
    // setpriv and "$@" its arguments; if the mount fails, sway is not started.
    command.insert(command.begin(),
                   {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec \"$0\" \"$@\""});
  }
  server_ = std::make_unique<ChildProcess>(
      command, ChildProcess::Options{.unsetEnvironment = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"},
                                     .pipeStdin = false,
                                     .captureStdout = false});
  // waitForExit(0ms) merely polls, so a sway that has ended stops the loop at once. Otherwise 200
  // rounds of 50 ms allow about 10 s.
  for (int attempt = 0; attempt < 200 && !server_->waitForExit(0ms); ++attempt) {
    // The rest of the socket's name differs between runs, so it is found by its prefix and then
    // kept.
    if (swaySocket_.empty()) {
      for (const auto& entry : std::filesystem::directory_iterator(runtimeDirectory_))
        if (entry.path().filename().string().starts_with("sway-ipc."))
          swaySocket_ = entry.path();
    }
    xDisplay_ = readFile(dir + "/x-display");
    // environment() hands out all three, so none may be missing when clients start.
    if (!swaySocket_.empty() && !xDisplay_.empty() &&
        std::filesystem::exists(runtimeDirectory_ + "/wayland-1"))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

SwayServer::~SwayServer() {
  clients_.clear();
  // sway ends XWayland and what it started itself when it is asked to leave.
  server_->signal(SIGTERM);
  server_->waitForExit(5s);
}

std::map<std::string, std::string> SwayServer::environment() const {
  return {{"XDG_RUNTIME_DIR", runtimeDirectory_},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"SWAYSOCK", swaySocket_},
          {"DISPLAY", xDisplay_}};
}

ChildProcess& SwayServer::startClient(const std::vector<std::string>& argv) {
  return startClientIn(clients_, user_, directory_->path(), environment(), argv);
}

// -r asks swaymsg for raw JSON, and parse() throws when the output is anything else. An empty
// payload adds no argument, as for get_tree.
Json SwayServer::message(const std::string& type, const std::string& payload) {
  std::vector<std::string> argv{"swaymsg", "-s", swaySocket_, "-r", "-t", type};
  if (!payload.empty())
    argv.push_back(payload);
  return Json::parse(runCommand(argv, environment()));
}

// Fetches the whole tree anew each round, since the view may appear at any moment. The deadline is
// tested first, so a zero timeout returns nothing without asking sway.
std::optional<Json> SwayServer::waitForView(const std::string& title,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto view = findView(message("get_tree"), title))
      return view;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

namespace {

constexpr char kMutterDisplay[] = "glimpse-mutter";
constexpr char kWestonDisplay[] = "glimpse-weston";

}  // namespace

// The environment is taken by value because the private runtime folder and home are written into
// it, replacing any values the caller gave for them. The display name is moved into display_, so
// the body must use the member and not the parameter.
HeadlessCompositor::HeadlessCompositor(const std::vector<std::string>& argv, std::string display,
                                       std::map<std::string, std::string> environment,
                                       CompositorUser user)
    : runtimeDirectory_(directory_.path() + "/run"), display_(std::move(display)), user_(user) {
  ::mkdir(runtimeDirectory_.c_str(), 0700);
  handOver(user_, directory_.path(), runtimeDirectory_);
  environment["XDG_RUNTIME_DIR"] = runtimeDirectory_;
  environment["HOME"] = directory_.path();
  server_ = std::make_unique<ChildProcess>(
      asUser(user_, argv),
      ChildProcess::Options{.environment = std::move(environment),
                            .unsetEnvironment = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"},
                            .pipeStdin = false,
                            .captureStdout = false});
  const std::string socket = runtimeDirectory_ + "/" + display_;
  // The socket file is the only sign of readiness. A compositor that exits early ends the wait at
  // once; one that hangs is given about 10 s.
  for (int attempt = 0; attempt < 200 && !server_->waitForExit(0ms); ++attempt) {
    if (std::filesystem::exists(socket))
      return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("headless " + argv[0] + " did not start: " + server_->stderrText());
}

// Clients are ended while the compositor still serves them, then it gets 5 s to leave after
// SIGTERM.
HeadlessCompositor::~HeadlessCompositor() {
  clients_.clear();
  server_->signal(SIGTERM);
  server_->waitForExit(5s);
}

std::map<std::string, std::string> HeadlessCompositor::environment() const {
  return {{"XDG_RUNTIME_DIR", runtimeDirectory_}, {"WAYLAND_DISPLAY", display_}};
}

ChildProcess& HeadlessCompositor::startClient(const std::vector<std::string>& argv) {
  return startClientIn(clients_, user_, directory_.path(), environment(), argv);
}

// Lets a wlroots compositor run without a screen, input devices or a GPU: pixman renders in
// software.
std::map<std::string, std::string> headlessWlrootsEnvironment() {
  return {
      {"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}};
}

// The display name is passed twice, to mutter as the socket to create and to the base class as the
// file to wait for. X11 is off, which fits an environment() without DISPLAY.
MutterServer::MutterServer(const std::map<std::string, std::string>& environment)
    : HeadlessCompositor({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                          "1280x720", "--wayland-display", kMutterDisplay},
                         kMutterDisplay, environment) {}

// An idle time of 0 turns off Weston's idle timeout, so the output does not go blank during a long
// test.
WestonServer::WestonServer()
    : HeadlessCompositor(
          {"weston", "--backend=headless-backend.so", std::string("--socket=") + kWestonDisplay,
           "--width=1280", "--height=720", "--idle-time=0"},
          kWestonDisplay) {}

}  // namespace e2e
