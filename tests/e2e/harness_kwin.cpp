/*
 * Builds a throwaway KDE session below one temporary directory and tears it down again. start()
 * lays out the folders, settles which account runs everything, then brings up the bus, PipeWire,
 * WirePlumber and KWin in that order, since later services connect to what earlier ones created.
 * Services and clients take their environment and account from clientOptions(), which reads
 * busAddress_ and user_, so both must be set before the processes that need them start. grant()
 * and entryOf() meet at the same desktop-entry file through entryPath().
 */
#include "harness_kwin.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

constexpr char kUser[] = "glimpse-kwin";
constexpr char kDisplay[] = "wayland-kwin";
// Joined by commas without spaces, since grant() writes the string as it stands as the value of
// one desktop-entry key.
constexpr char kPrivilegedInterfaces[] =
    "org_kde_plasma_window_management,zkde_screencast_unstable_v1,org_kde_kwin_fake_input";

}  // namespace

std::unique_ptr<KWinServer> KWinServer::start(std::string& whyNot, int scale) {
  const std::filesystem::path packaged = "/usr/bin/kwin_wayland";
  if (!std::filesystem::exists(packaged)) {
    whyNot = "kwin_wayland is not installed";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. From here on an early return
  // destroys the server, and its destructor stops whatever services are already running.
  std::unique_ptr<KWinServer> server(new KWinServer());
  const std::string& dir = server->directory_.path();
  for (const char* folder : {"/run", "/home", "/data/applications", "/config", "/bin"})
    std::filesystem::create_directories(dir + folder);
  ::chmod((dir + "/run").c_str(), 0700);
  std::filesystem::copy_file(packaged, dir + "/bin/kwin_wayland");
  if (::geteuid() == 0) {
    // Test binaries that start at once may both add the user: one of them fails, and the user
    // is there.
    if (::getpwnam(kUser) == nullptr)
      runCommand({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
                 {}, true);
    const passwd* entry = ::getpwnam(kUser);
    if (entry == nullptr) {
      whyNot = "no unprivileged user for KWin";
      return nullptr;
    }
    // Set before the first startService(), which passes user_ on through clientOptions(). The
    // ownership change below covers only what exists by now; folders made later need their own, as
    // in privateFolder().
    server->user_ = std::make_pair(entry->pw_uid, entry->pw_gid);
    ::chmod(dir.c_str(), 0755);
    for (const auto& path : std::filesystem::recursive_directory_iterator(dir))
      (void)!::chown(path.path().c_str(), entry->pw_uid, entry->pw_gid);
    (void)!::chown(dir.c_str(), entry->pw_uid, entry->pw_gid);
  }
  // The daemon prints its address on stdout, so the readLine() below also serves as the wait for
  // it to come up.
  ChildProcess& bus = *server->services_.emplace_back(
      server->startService({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--address=unix:path=" + dir + "/run/bus"}));
  const std::optional<std::string> address = bus.readLine();
  if (!address) {
    whyNot = "the private session bus did not start: " + bus.stderrText();
    return nullptr;
  }
  server->busAddress_ = *address;
  server->services_.push_back(server->startService({"pipewire"}));
  // WirePlumber is a client of PipeWire, so the socket is awaited before it starts.
  eventually([&] { return std::filesystem::exists(dir + "/run/pipewire-0"); });
  server->services_.push_back(server->startService({"wireplumber"}));
  // The display name is fixed, yet servers can run side by side, because the socket lies in each
  // server's own runtime folder.
  ChildProcess& kwin = *server->services_.emplace_back(server->startService(
      {dir + "/bin/kwin_wayland", "--virtual", "--socket", kDisplay, "--width", "1280", "--height",
       "720", "--scale", std::to_string(scale), "--no-lockscreen", "--no-global-shortcuts"}));
  if (!eventually([&] { return std::filesystem::exists(dir + "/run/" + kDisplay); }, 20s)) {
    kwin.signal(SIGTERM);
    kwin.waitForExit(5s);
    whyNot = "kwin_wayland did not start: " + kwin.stderrText();
    return nullptr;
  }
  return server;
}

// Clients end first, while their compositor still runs. setsid made each service the leader of its
// own process group, so the negated pid signals the service together with the children that stayed
// in its group.
KWinServer::~KWinServer() {
  clients_.clear();
  // The last started first: KWin, WirePlumber, PipeWire, the bus with what it started.
  while (!services_.empty()) {
    ::kill(-services_.back()->pid(), SIGTERM);
    if (!services_.back()->waitForExit(5s))
      ::kill(-services_.back()->pid(), SIGKILL);
    services_.pop_back();
  }
}

std::map<std::string, std::string> KWinServer::environment() const {
  const std::string& dir = directory_.path();
  return {{"WAYLAND_DISPLAY", kDisplay},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_RUNTIME_DIR", dir + "/run"},
          {"XDG_DATA_HOME", dir + "/data"},
          {"XDG_CONFIG_HOME", dir + "/config"},
          {"HOME", dir + "/home"},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
}

// The unset variables could lead a client to a desktop or a PipeWire outside this session. user_
// is empty unless start() ran as root.
ChildProcess::Options KWinServer::clientOptions() const {
  return {.environment = environment(),
          .unsetEnvironment = {"DISPLAY", "SWAYSOCK", "PIPEWIRE_REMOTE"},
          .user = user_};
}

std::unique_ptr<ChildProcess> KWinServer::startService(const std::vector<std::string>& argv) {
  // In a session of its own, so that what it starts ends with it.
  std::vector<std::string> command{"setsid"};
  command.insert(command.end(), argv.begin(), argv.end());
  ChildProcess::Options options = clientOptions();
  options.pipeStdin = false;
  if (busAddress_.empty())
    options.environment.erase("DBUS_SESSION_BUS_ADDRESS");
  // The display does not exist until KWin, which is itself started through here, creates it.
  options.environment.erase("WAYLAND_DISPLAY");
  return std::make_unique<ChildProcess>(command, options);
}

// Exec holds the canonical path because KWin compares it with the client's real executable, while
// the entry is named after `path` as given. A link /a/foo to /b/bar thus yields foo.desktop with
// Exec=/b/bar, and taking the grant back needs the name foo again. canonical() throws when the
// program does not exist, on removal too.
void KWinServer::grant(const std::string& path, bool granted) {
  const std::string program = std::filesystem::canonical(path);
  const std::string entry = entryPath(path);
  if (granted) {
    std::ofstream(entry, std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nName=" << std::filesystem::path(program).filename()
        << "\nExec=" << program
        << "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=" << kPrivilegedInterfaces << "\n";
    if (user_)
      (void)!::chown(entry.c_str(), user_->first, user_->second);
  } else {
    std::filesystem::remove(entry);
  }
  ChildProcess cache({"kbuildsycoca5", "--noincremental"}, clientOptions());
  cache.closeStdin();
  if (!cache.waitForExit(30s))
    throw std::runtime_error("kbuildsycoca5 did not finish");
}

// Only the last path component counts: /usr/bin/helper and /tmp/helper share helper.desktop, so a
// grant to one replaces the other's.
std::string KWinServer::entryPath(const std::string& path) const {
  return directory_.path() + "/data/applications/" +
         std::filesystem::path(path).filename().string() + ".desktop";
}

std::string KWinServer::entryOf(const std::string& path) const {
  std::ifstream in(entryPath(path));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates one level only. A folder that already exists is no error; its mode and owner are simply
// set again.
std::string KWinServer::privateFolder(const std::string& name) const {
  const std::string path = directory_.path() + "/" + name;
  std::filesystem::create_directory(path);
  ::chmod(path.c_str(), 0700);
  if (user_)
    (void)!::chown(path.c_str(), user_->first, user_->second);
  return path;
}

ChildProcess& KWinServer::startClient(const std::vector<std::string>& argv) {
  ChildProcess::Options options = clientOptions();
  options.pipeStdin = false;
  clients_.push_back(std::make_unique<ChildProcess>(argv, options));
  // The reference stays valid as clients_ grows, because the vector holds pointers and not the
  // processes themselves.
  return *clients_.back();
}

}  // namespace e2e
