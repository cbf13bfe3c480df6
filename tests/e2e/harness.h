#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The path of the helper binary under test (set by ctest).
std::string helperPath();

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // false: killed by `signal`
  int code = 0;
  int signal = 0;
};

// A child process with pipes on its standard streams.
class ChildProcess {
 public:
  struct Options {
    std::map<std::string, std::string> environment;  // added to (or replacing in) ours
    std::vector<std::string> unsetEnvironment;
    bool pipeStdin = true;
    bool captureStdout = true;
    bool captureStderr = true;
    // Runs the process as this user and group (with no supplementary groups) when set.
    std::optional<std::pair<uid_t, gid_t>> user;
  };

  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& bytes);
  void closeStdin();
  // Closes the reading end of the child's standard output, as a host that goes away does.
  void closeStdout();
  void signal(int signal);

  // The next line of standard output, or nothing when none arrives in time or output ended. The
  // helper's lines are checked against the protocol schema as they are read.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  // The lines of standard output up to and including `last`; fewer when output ends or no line
  // comes within `timeout`.
  std::vector<std::string> readLinesUntil(const std::string& last,
                                          std::chrono::milliseconds timeout = 3s);
  // The next standard output line parsed as JSON; fails the test on invalid JSON.
  std::optional<Json> readEvent(std::chrono::milliseconds timeout = 10s);
  // Reads events until one has "type" == `type`; the ones before it are appended to `skipped`.
  std::optional<Json> readEventOfType(const std::string& type,
                                      std::chrono::milliseconds timeout = 10s,
                                      std::vector<Json>* skipped = nullptr);
  // Everything written to standard error so far.
  std::string stderrText();

  std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = 10s);

 private:
  bool fillStdout(std::chrono::steady_clock::time_point deadline);

  // Set for the helper under test: every line it writes is checked against the protocol schema.
  std::optional<std::vector<std::string>> helperArguments_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string stdoutBuffer_;
  std::string stderrBuffer_;
  std::optional<ExitStatus> exit_;
};

// Runs a command to completion and returns its standard output (the test fails on a non-zero
// exit status unless `allowFailure`).
std::string runCommand(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& environment = {},
                       bool allowFailure = false);

// The mean colour of the image file `path`, or of its `crop` geometry (WxH+X+Y), as "r,g,b" in
// 0-255 (ImageMagick's convert).
std::string meanColour(const std::string& path, const std::string& crop = "");

// A memory figure of process `pid` in KiB, from /proc/<pid>/status ("VmRSS", "VmHWM",
// "VmSize"); -1 when it cannot be read.
long processMemoryKiB(pid_t pid, const std::string& field);

// A private Xvfb server on a free display, optionally with the openbox window manager.
class XServer {
 public:
  // `serverArguments` go after the defaults, e.g. {"-extension", "Composite"} to turn one off.
  explicit XServer(bool withWindowManager, const std::string& geometry = "1600x1000x24",
                   const std::vector<std::string>& serverArguments = {});
  // A server that `command` starts (a shell command line without -displayfd, e.g. a nested
  // "Xephyr -screen 1000x700" or "Xvfb -extension XTEST"), run with `serverEnvironment` added.
  XServer(const std::string& command, bool withWindowManager,
          const std::map<std::string, std::string>& serverEnvironment = {});
  ~XServer();

  const std::string& display() const { return display_; }
  // The Xvfb process (to stop and continue it).
  pid_t serverProcessId() const;
  // An X11 session, also when the tests run inside a Wayland desktop.
  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}};
  }
  // Starts an X client on this display (e.g. {"xlogo"}), kept until the server goes.
  ChildProcess& startClient(const std::vector<std::string>& argv);
  // Waits until a window whose WM_NAME is `name` is mapped; returns its id (0 on time-out).
  std::uint32_t waitForWindow(const std::string& name, std::chrono::milliseconds timeout = 10s);
  // Starts an xterm titled `title` at `geometry` (xterm's syntax) that reports mouse clicks
  // (a click writes ESC [ M, recorded as "^[[M") to the file `recording`; returns its window id.
  std::uint32_t startClickRecorder(const std::string& title, const std::string& geometry,
                                   const std::string& recording);
  // The output of a shell script run on this display, without its final line breaks (the test
  // fails when the script does).
  std::string shell(const std::string& script) const;
  // Writes what the screen shows to the PNG file `path` (xwd, then ImageMagick's convert).
  void screenshot(const std::string& path) const;

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

// A directory under /tmp that is removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls `condition` every 50 ms for up to `timeout`; whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

}  // namespace e2e
