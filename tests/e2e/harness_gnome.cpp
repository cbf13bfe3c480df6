/*
 * Runs a headless GNOME Shell with the extension under test, apart from the user's own desktop.
 * The constructor works in a fixed order: a temporary home with the extension, two private D-Bus
 * daemons, the settings that enable the extension, then the shell, and it returns once the
 * extension's bus name has an owner. Screenshots and synthetic input go through gjs scripts that
 * call the shell over the private session bus. These tools share busEnvironment_, while clients
 * get environment(), which adds the Wayland display. Teardown goes the other way, with the buses
 * last.
 */
#include "harness_gnome.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

// A bare socket name, which Wayland looks up under XDG_RUNTIME_DIR. The shell is told to create it
// and environment() points clients to it, so both have to use this constant.
constexpr char kDisplay[] = "wayland-gnome";
// Serves as the name of the installed directory and as the entry in enabled-extensions. The shell
// finds the extension only if the two agree.
constexpr char kUUID[] = "mirelt-glimpse@mirelt.org";
constexpr char kExtensionBuild[] = GLIMPSE_GNOME_EXTENSION_DIR;

// A system bus that lets everyone do everything: the shell asks logind there and only needs an
// answer. A policy without receive_sender leaves it waiting for its Hello reply.
constexpr char kSystemBusPolicy[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Gives up as soon as the owner exits instead of waiting out the 10 seconds. As the wait can end
// for either reason, the file is checked once more for the answer.
bool waitForFile(const std::string& path, ChildProcess& owner) {
  return eventually(
             [&] { return std::filesystem::exists(path) || owner.waitForExit(0ms).has_value(); },
             10s) &&
         std::filesystem::exists(path);
}

// The extension's build for the running shell's major version: ES modules from 45 on.
std::string extensionFormat() {
  const std::string version = runCommand({"gnome-shell", "--version"});
  // stoi reads from the first digit up to the dot: "GNOME Shell 46.2" gives 46 and so "modules",
  // "GNOME Shell 3.38.5" gives 3 and so "legacy". Text without a digit also gives "legacy".
  const std::size_t digits = version.find_first_of("0123456789");
  return digits != std::string::npos && std::stoi(version.substr(digits)) >= 45 ? "modules"
                                                                                : "legacy";
}

}  // namespace

// runtimeDirectory_ is built from directory_, which therefore has to be declared before it. If the
// constructor throws, the destructor below does not run, but the members already built are
// destroyed, and that kills the processes started so far.
GnomeShellSession::GnomeShellSession() : runtimeDirectory_(directory_.path() + "/run") {
  // "|| true" keeps a missing gnome-shell from counting as a failed command in runCommand. The
  // empty output then leads to the exception.
  if (runCommand({"sh", "-c", "command -v gnome-shell || true"}).empty())
    throw std::runtime_error("gnome-shell is not installed");
  const std::string home = directory_.path() + "/home";
  const std::string extensions = home + "/.local/share/gnome-shell/extensions";
  // Creates the home directory along with the path below it. The runtime directory is made
  // separately with mode 0700, the access the XDG specification demands for it.
  std::filesystem::create_directories(extensions);
  ::mkdir(runtimeDirectory_.c_str(), 0700);
  // Without the recursive option, copy takes only the files directly inside the build directory.
  // An extension that gains subdirectories would need copy_options::recursive.
  std::filesystem::copy(std::string(kExtensionBuild) + "/" + extensionFormat() + "/" + kUUID,
                        extensions + "/" + kUUID);
  // canonical gives an absolute path with symbolic links resolved, and throws if the helper does
  // not exist. The temporary stream closes at the end of the statement, so the file is complete
  // before the shell starts.
  std::ofstream(extensions + "/" + kUUID + "/allowed-executables")
      << std::filesystem::canonical(helperPath()).string() << "\n";

  const std::string systemSocket = runtimeDirectory_ + "/system_bus_socket";
  const std::string sessionSocket = runtimeDirectory_ + "/bus";
  std::string policy = kSystemBusPolicy;
  // 8 is the length of "@SOCKET@". Only the first occurrence is replaced, so the policy may hold
  // the marker just once.
  policy.replace(policy.find("@SOCKET@"), 8, systemSocket);
  std::ofstream(directory_.path() + "/system.conf") << policy;
  // Moves every per-user directory into the temporary one, so the gsettings calls below do not
  // touch the user's own settings. Both bus addresses are set explicitly, which keeps tools from
  // reaching the real buses.
  busEnvironment_ = {{"XDG_RUNTIME_DIR", runtimeDirectory_},
                     {"HOME", home},
                     {"XDG_DATA_HOME", home + "/.local/share"},
                     {"XDG_CONFIG_HOME", home + "/.config"},
                     {"XDG_CACHE_HOME", home + "/.cache"},
                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + systemSocket},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sessionSocket}};
  // Nothing reads the output of these long-running processes, and a full pipe would block them, so
  // their streams go to /dev/null. The outer desktop's displays are removed from their
  // environment.
  const ChildProcess::Options quiet{.environment = busEnvironment_,
                                    .unsetEnvironment = {"WAYLAND_DISPLAY", "DISPLAY"},
                                    .pipeStdin = false,
                                    .captureStdout = false,
                                    .captureStderr = false};
  // --nofork keeps the daemon in the process that ChildProcess started. If it went into the
  // background, killing the recorded pid would leave it running.
  systemBus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + directory_.path() + "/system.conf",
                               "--nofork"},
      quiet);
  sessionBus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--address=unix:path=" + sessionSocket,
                               "--nofork"},
      quiet);
  // Both sockets must exist before the next steps, as gsettings and the shell connect to them.
  if (!waitForFile(systemSocket, *systemBus_) || !waitForFile(sessionSocket, *sessionBus_))
    throw std::runtime_error("the private buses did not start");
  // Written before the shell starts, so that it finds the extension enabled from the beginning.
  runCommand({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"},
             busEnvironment_);
  runCommand({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
              std::string("['") + kUUID + "']"},
             busEnvironment_);

  // The shell talks much; its words go to a file, read when it fails.
  const std::string log = directory_.path() + "/shell.log";
  // exec lets the destructor's SIGTERM reach gnome-shell and not a waiting sh. The log path is
  // passed as $0, and the redirection in the command overrides the /dev/null that quiet gives for
  // standard error.
  shell_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec gnome-shell --headless --wayland --no-x11 "
                               "--virtual-monitor " +
                                   std::to_string(kScreenWidth) + "x" +
                                   std::to_string(kScreenHeight) + " --wayland-display " +
                                   kDisplay + " 2>\"$0\"",
                               log},
      quiet);
  // The extension owns its name once the shell has enabled it.
  const bool answered = eventually(
      [&] {
        // The shell's exit also ends the wait, to avoid 30 useless seconds. gdbus prints "(true,)"
        // once the name has an owner. Failures of the call are allowed, since this is asked again
        // until the deadline.
        return shell_->waitForExit(0ms).has_value() ||
               runCommand({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                           "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                           "org.mirelt.GlimpseShell"},
                          busEnvironment_, true)
                       .find("true") != std::string::npos;
      },
      30s);
  // answered is also true when the shell has exited, so its exit has to be tested separately. The
  // exception carries the last 20 lines of the log.
  if (!answered || shell_->waitForExit(0ms))
    throw std::runtime_error("headless gnome-shell did not enable the extension: " +
                             runCommand({"tail", "-n", "20", log}, {}, true));
}

GnomeShellSession::~GnomeShellSession() {
  clients_.clear();
  // The shell may crash while it ends; that is no concern of the tests.
  shell_->signal(SIGTERM);
  // Gives the shell up to 5 seconds to end by itself. If it is still running then, the reset below
  // kills it. The buses stay up until it is gone.
  shell_->waitForExit(5s);
  shell_.reset();
  sessionBus_.reset();
  systemBus_.reset();
}

void GnomeShellSession::screenshot(const std::string& path) {
  // The shell's screenshot interface answers the names it trusts, and a name is anyone's to
  // claim while it is free: the script takes the screenshot tool's.
  const std::string script = R"(
    const {Gio, GLib} = imports.gi;
    const bus = Gio.DBus.session;
    bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'RequestName', new GLib.Variant('(su)', ['org.gnome.Screenshot', 4]), null, 0, 5000,
        null);
    const [taken] = bus.call_sync('org.gnome.Shell', '/org/gnome/Shell/Screenshot',
        'org.gnome.Shell.Screenshot', 'Screenshot',
        new GLib.Variant('(bbs)', [false, false, ARGV[0]]), null, 0, 5000, null).deepUnpack();
    if (!taken)
      throw new Error('no screenshot');
  )";
  // The path reaches the script as ARGV[0], so it needs no JavaScript quoting. An exception in the
  // script makes gjs exit with an error, which runCommand reports as a test failure.
  runCommand({"gjs", "-c", script, path}, busEnvironment_);
}

namespace {

// Runs the steps after its first argument on a new RemoteDesktop session; with "hold" first it
// then prints "held" and keeps the session until its standard input closes. Absolute motion
// needs a screen cast of the session; relative motion is exact and stops at the screen's edges,
// so the pointer goes to the bottom right corner first (the top left one opens the overview).
constexpr char kRemoteInputScript[] = R"(
  const {Gio, GLib} = imports.gi;
  const bus = Gio.DBus.session;
  const service = 'org.gnome.Mutter.RemoteDesktop';
  const [session] = bus.call_sync(service, '/org/gnome/Mutter/RemoteDesktop', service,
      'CreateSession', null, null, 0, 5000, null).deepUnpack();
  const call = (method, signature, values) => bus.call_sync(service, session,
      'org.gnome.Mutter.RemoteDesktop.Session', method,
      signature ? new GLib.Variant(signature, values) : null, null, 0, 5000, null);
  const move = (dx, dy) => call('NotifyPointerMotionRelative', '(dd)', [dx, dy]);
  call('Start');
  const [mode, ...steps] = ARGV;
  for (const step of steps) {
    const [what, a, b] = step.split(':');
    if (what === 'key')
      call('NotifyKeyboardKeysym', '(ub)', [Number(a), b === 'down']);
    else if (what === 'button')
      call('NotifyPointerButton', '(ib)', [Number(a), b === 'down']);
    else if (what === 'to') {
      move(1e5, 1e5);
      move(Number(a) - @RIGHT@, Number(b) - @BOTTOM@);
    } else if (what === 'move')
      move(Number(a), Number(b));
    else if (what === 'sleep')
      GLib.usleep(Number(a) * 1000);
    else
      throw new Error(`no such step: ${step}`);
  }
  if (mode === 'hold') {
    print('held');
    new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})}).read_bytes(1, null);
  }
  call('Stop');
)";

// Fills in the largest screen coordinates, one less than the size. A "to" step first pushes the
// pointer into the bottom right corner and then moves back from there: on a screen 1000 pixels
// wide, "to:10:..." moves by 10 - 999 = -989 and lands at x = 10.
std::vector<std::string> remoteInputCommand(const std::string& mode,
                                            const std::vector<std::string>& steps) {
  std::string source = kRemoteInputScript;
  // 7 and 8 are the lengths of the markers, and each may appear only once in the script, as only
  // the first is replaced.
  source.replace(source.find("@RIGHT@"), 7, std::to_string(GnomeShellSession::kScreenWidth - 1));
  source.replace(source.find("@BOTTOM@"), 8, std::to_string(GnomeShellSession::kScreenHeight - 1));
  std::vector<std::string> argv{"gjs", "-c", source, mode};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return argv;
}

}  // namespace

// Returns after all steps have been carried out and the session is stopped. Each call makes a new
// session, so keys or buttons that must stay pressed between calls need holdInput.
void GnomeShellSession::remoteInput(const std::vector<std::string>& steps) {
  runCommand(remoteInputCommand("run", steps), busEnvironment_);
}

// The caller owns the process, and the input lasts as long as it does. Standard input stays a pipe
// here, because the script waits on it: closeStdin lets the script stop the session in an orderly
// way, while destroying the holder kills it.
std::unique_ptr<ChildProcess> GnomeShellSession::holdInput(const std::vector<std::string>& steps) {
  auto holder = std::make_unique<ChildProcess>(
      remoteInputCommand("hold", steps), ChildProcess::Options{.environment = busEnvironment_});
  // "held" is printed after the last step, so the steps with their sleeps must fit in readLine's
  // 10 seconds. A timeout gives an empty optional, which also differs from "held".
  if (holder->readLine() != "held")
    throw std::runtime_error("RemoteDesktop did not hold the input");
  return holder;
}

void GnomeShellSession::tapKeys(const std::vector<std::vector<std::uint32_t>>& chords) {
  // A client binds the keyboard only once a device exists, so the first tap on a new device is
  // lost: Shift goes first, once the session's devices are there.
  constexpr std::uint32_t kShift = 0xffe1;
  std::vector<std::string> steps;
  // Keys go down in order and up in reverse, as fingers would do it. The chord {0xffe1, 0x61}
  // becomes key:65505:down, key:97:down, key:97:up, key:65505:up, and a pause of 200 ms then
  // separates it from the next chord.
  for (const std::vector<std::uint32_t>& chord : chords) {
    for (const std::uint32_t keysym : chord)
      steps.push_back("key:" + std::to_string(keysym) + ":down");
    for (auto keysym = chord.rbegin(); keysym != chord.rend(); ++keysym)
      steps.push_back("key:" + std::to_string(*keysym) + ":up");
    steps.push_back("sleep:200");
  }
  // All chords go into one session, so this single Shift tap at the front is enough for them.
  steps.insert(steps.begin(), {"sleep:200", "key:" + std::to_string(kShift) + ":down",
                               "key:" + std::to_string(kShift) + ":up", "sleep:200"});
  remoteInput(steps);
}

std::string GnomeShellSession::pixel(const std::string& path, int x, int y) {
  // A crop of one pixel makes the mean the pixel's own colour: x = 5, y = 7 gives the geometry
  // "1x1+5+7" and a result in the form "r,g,b".
  return meanColour(path, "1x1+" + std::to_string(x) + "+" + std::to_string(y));
}

std::map<std::string, std::string> GnomeShellSession::environment() const {
  // Works on a copy, so the Wayland variables reach clients only and not the tools that run with
  // busEnvironment_.
  std::map<std::string, std::string> environment = busEnvironment_;
  environment["WAYLAND_DISPLAY"] = kDisplay;
  environment["XDG_SESSION_TYPE"] = "wayland";
  environment["XDG_CURRENT_DESKTOP"] = "GNOME";
  return environment;
}

ChildProcess& GnomeShellSession::startClient(const std::vector<std::string>& argv) {
  // DISPLAY is removed so that a client cannot fall back to an X server outside this session.
  // Output is not captured, so readLine on the returned process yields nothing. The reference
  // stays valid until the session is destroyed.
  clients_.push_back(
      std::make_unique<ChildProcess>(argv, ChildProcess::Options{.environment = environment(),
                                                                 .unsetEnvironment = {"DISPLAY"},
                                                                 .pipeStdin = false,
                                                                 .captureStdout = false,
                                                                 .captureStderr = false}));
  return *clients_.back();
}

}  // namespace e2e
