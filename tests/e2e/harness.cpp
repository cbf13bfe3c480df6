/*
 * Runs programs for end-to-end tests and talks to them through pipes. ChildProcess is the base: it
 * forks, keeps the parent's pipe ends, splits standard output into lines or JSON events, and reaps
 * the process. runCommand wraps it for one-off commands, and the image, window and shell functions
 * are built on that. XServer starts a server, learns its display number, and passes that number
 * through environment() to the window manager, the clients and the tools it runs. A child's exit
 * status is collected once and then cached, so destructors know whether there is still something
 * to kill.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "harness_protocol.h"

extern char** environ;

namespace e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". Past the deadline it
// gives 0, which makes poll check once and return.
int remainingMilliseconds(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what is available on `fd` into `buffer`; false at end of file.
bool drain(int fd, std::string& buffer) {
  char chunk[65536];
  const ssize_t count = ::read(fd, chunk, sizeof chunk);
  // Zero bytes means end of file. EAGAIN only means the non-blocking pipe is empty for now, so it
  // counts as still open.
  if (count <= 0)
    return count < 0 && errno == EAGAIN;
  buffer.append(chunk, static_cast<std::size_t>(count));
  return true;
}

// Only one of code and signal is meaningful: exit status 3 gives {true, 3, 0}, death by SIGKILL
// gives {false, 0, 9}.
ExitStatus decode(int status) {
  if (WIFEXITED(status))
    return {true, WEXITSTATUS(status), 0};
  return {false, 0, WTERMSIG(status)};
}

}  // namespace

std::string helperPath() {
  const char* path = std::getenv("GLIMPSE_HELPER");
  if (path == nullptr)
    throw std::runtime_error("GLIMPSE_HELPER is not set");
  return path;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  // Protocol checking is switched on only when argv[0] is exactly the text of GLIMPSE_HELPER. A
  // helper started through sh is not checked. The arguments are kept without the program name, for
  // readLine to pass on with each line.
  const char* helper = std::getenv("GLIMPSE_HELPER");
  if (helper != nullptr && !argv.empty() && argv[0] == helper)
    helperArguments_ = std::vector<std::string>(argv.begin() + 1, argv.end());
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // With O_CLOEXEC the pipe ends vanish at exec, here and in children forked later. Only the dup2
  // copies on descriptors 0 to 2 survive, since dup2 clears that flag. A stray writing end in
  // another process would hold back end of file.
  if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.captureStdout && pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.captureStderr && pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");

  // Everything that allocates is done before the fork, as the child of a threaded process should
  // only make async-signal-safe calls before exec. Names are unset before the additions are
  // applied, so one given in both lists ends up set.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos)
      environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& name : options.unsetEnvironment)
    environment.erase(name);
  for (const auto& [name, value] : options.environment)
    environment[name] = value;
  std::vector<std::string> environmentText;
  for (const auto& [name, value] : environment)
    environmentText.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& text : environmentText)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  // args and envp hold pointers into these strings, so argvCopy and environmentText must stay
  // alive and unchanged until the exec.
  std::vector<std::string> argvCopy = argv;
  for (auto& text : argvCopy)
    args.push_back(text.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(options.pipeStdin ? in[0] : devNull, STDIN_FILENO);
    ::dup2(options.captureStdout ? out[1] : devNull, STDOUT_FILENO);
    ::dup2(options.captureStderr ? err[1] : devNull, STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    // The order matters: once setuid has dropped root, the process may no longer change its
    // groups.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                         ::setuid(options.user->first) != 0))
      _exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    // Reached only when execvpe fails. _exit avoids running the test program's exit handlers and
    // flushing its copied output buffers a second time. The caller sees an ordinary exit with code
    // 127.
    _exit(127);
  }
  if (options.pipeStdin) {
    ::close(in[0]);
    stdin_ = in[1];
  }
  // The parent must give up its copy of the writing end, or reading would never report end of file
  // after the child is gone. Non-blocking mode applies to the reading end alone, so the child's
  // writes still block normally.
  if (options.captureStdout) {
    ::close(out[1]);
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
  }
  if (options.captureStderr) {
    ::close(err[1]);
    stderr_ = err[0];
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
  }
}

ChildProcess::~ChildProcess() {
  // Without a cached status the process has not been reaped, so the pid is still its own and can
  // be signalled. The wait then collects it, so that no zombie is left.
  if (!exit_) {
    ::kill(pid_, SIGKILL);
    waitForExit(5s);
  }
  for (int fd : {stdin_, stdout_, stderr_}) {
    if (fd >= 0)
      ::close(fd);
  }
}

void ChildProcess::write(const std::string& bytes) {
  ASSERT_GE(stdin_, 0) << "standard input is closed";
  std::size_t done = 0;
  // A pipe may take only part of the bytes, so the loop goes on from where the last write stopped.
  // The ASSERT macros return from the function on failure, which is why it has to return void.
  while (done < bytes.size()) {
    const ssize_t count = ::write(stdin_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR)
      continue;
    ASSERT_GT(count, 0) << "write to the child failed";
    done += static_cast<std::size_t>(count);
  }
}

void ChildProcess::closeStdin() {
  if (stdin_ >= 0)
    ::close(stdin_);
  stdin_ = -1;
}

void ChildProcess::closeStdout() {
  if (stdout_ >= 0)
    ::close(stdout_);
  stdout_ = -1;
}

void ChildProcess::signal(int signal) {
  ::kill(pid_, signal);
}

// True means "look at the buffer again", not "bytes arrived": end of file also returns true after
// closing the descriptor, and the next call then returns false.
bool ChildProcess::fillStdout(SteadyClock::time_point deadline) {
  if (stdout_ < 0)
    return false;
  pollfd descriptor{stdout_, POLLIN, 0};
  if (::poll(&descriptor, 1, remainingMilliseconds(deadline)) <= 0)
    return false;
  if (!drain(stdout_, stdoutBuffer_)) {
    ::close(stdout_);
    stdout_ = -1;
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  // One deadline covers the whole line, however many pieces it arrives in. The buffer is searched
  // before waiting, so a line already read is returned even with a zero timeout. A last line
  // without a line break is never returned: from "a\nb" comes "a", then nothing.
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    const auto end = stdoutBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = stdoutBuffer_.substr(0, end);
      stdoutBuffer_.erase(0, end + 1);
      if (helperArguments_)
        expectProtocolLine(*helperArguments_, line);
      return line;
    }
    if (!fillStdout(deadline))
      return std::nullopt;
  }
}

std::vector<std::string> ChildProcess::readLinesUntil(const std::string& last,
                                                      std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  // The timeout starts anew for each line, so the whole call may take much longer than one
  // timeout.
  while (std::optional<std::string> line = readLine(timeout)) {
    lines.push_back(*line);
    if (*line == last)
      break;
  }
  return lines;
}

std::optional<Json> ChildProcess::readEvent(std::chrono::milliseconds timeout) {
  const auto line = readLine(timeout);
  if (!line)
    return std::nullopt;
  // Parsing without exceptions turns bad JSON into a discarded value, which the first check below
  // reports as a test failure.
  Json event = Json::parse(*line, nullptr, false);
  EXPECT_FALSE(event.is_discarded()) << "not JSON: " << *line;
  EXPECT_TRUE(event.is_object() && event.contains("type")) << "not an event: " << *line;
  return event;
}

std::optional<Json> ChildProcess::readEventOfType(const std::string& type,
                                                  std::chrono::milliseconds timeout,
                                                  std::vector<Json>* skipped) {
  // Skipped events share this deadline, so a steady stream of other events cannot prolong the
  // wait.
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    auto event = readEvent(std::chrono::milliseconds(remainingMilliseconds(deadline)));
    if (!event)
      return std::nullopt;
    if (event->value("type", "") == type)
      return event;
    if (skipped != nullptr)
      skipped->push_back(*event);
  }
}

std::string ChildProcess::stderrText() {
  while (stderr_ >= 0 && drain(stderr_, stderrBuffer_)) {
    if (errno == EAGAIN)
      break;
  }
  return stderrBuffer_;
}

std::optional<ExitStatus> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  // waitpid hands out a status only once, so later calls must answer from the cached one.
  if (exit_)
    return exit_;
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = decode(status);
      return exit_;
    }
    // Tested after waitpid, so a zero timeout still makes one check. Callers use that to ask
    // whether a process is still running.
    if (SteadyClock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string runCommand(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& environment, bool allowFailure) {
  ChildProcess child(argv, {.environment = environment, .pipeStdin = false});
  std::string output;
  // Only lines that end in a line break are collected, so commands have to finish their output
  // with one. The 60 seconds apply to each line, then again to the exit.
  while (auto line = child.readLine(60s))
    output += *line + "\n";
  const auto status = child.waitForExit(60s);
  if (!allowFailure) {
    EXPECT_TRUE(status && status->exited && status->code == 0)
        << argv[0] << " failed: " << child.stderrText();
  }
  return output;
}

std::string meanColour(const std::string& path, const std::string& crop) {
  std::vector<std::string> argv{"convert", path};
  if (!crop.empty())
    argv.insert(argv.end(), {"-crop", crop});
  // Shrinking to one pixel averages the image, and "!" drops the aspect ratio to get exactly 1x1.
  // Adding .5 rounds to nearest: a channel of 0.5 gives int(127.5 + .5) = 128. The final \n is
  // needed for runCommand to see the line.
  argv.insert(argv.end(),
              {"-resize", "1x1!", "-format",
               "%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]\\n", "info:"});
  const std::string output = runCommand(argv);
  return output.substr(0, output.find('\n'));
}

long processMemoryKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a field from matching a longer name. For "VmRSS:    1234 kB", stol skips the
    // blanks and stops before the unit, giving 1234.
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

namespace {

// The result is a shell command line, so arguments are split at spaces and not quoted. -noreset
// keeps the server from resetting when its last client disconnects.
std::string xvfbCommand(const std::string& geometry,
                        const std::vector<std::string>& serverArguments) {
  std::string command =
      "Xvfb -screen 0 " + geometry + " +extension Composite -nolisten tcp -noreset";
  for (const std::string& argument : serverArguments)
    command += " " + argument;
  return command;
}

}  // namespace

XServer::XServer(bool withWindowManager, const std::string& geometry,
                 const std::vector<std::string>& serverArguments)
    : XServer(xvfbCommand(geometry, serverArguments), withWindowManager) {}

XServer::XServer(const std::string& command, bool withWindowManager,
                 const std::map<std::string, std::string>& serverEnvironment) {
  // Plain pipe, without O_CLOEXEC, because the server has to inherit the writing end through the
  // fork and exec.
  int ready[2];
  if (pipe(ready) != 0)
    throw std::runtime_error("pipe");
  // The server writes the display number it chose to the descriptor given by -displayfd.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec " + command + " -displayfd " + std::to_string(ready[1])},
      ChildProcess::Options{
          .environment = serverEnvironment, .pipeStdin = false, .captureStdout = false});
  ::close(ready[1]);
  // With the parent's writing end closed, a server that dies early causes end of file here instead
  // of a full 20 second wait.
  std::string number;
  char c;
  pollfd descriptor{ready[0], POLLIN, 0};
  while (::poll(&descriptor, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(ready[0]);
  if (number.empty())
    throw std::runtime_error("the X server did not start: " + command);
  // Must be set before environment() is used below, since DISPLAY is taken from it.
  display_ = ":" + number;
  if (withWindowManager) {
    windowManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        ChildProcess::Options{.environment = environment(), .pipeStdin = false});
    // openbox is ready once it owns the window manager selection of screen 0.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (runCommand({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK || true"}, environment(),
                     true)
              .find("window id") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
}

// The start command uses exec, so this pid is the server's own and not that of the sh that
// launched it.
pid_t XServer::serverProcessId() const {
  return server_->pid();
}

XServer::~XServer() {
  // Clients and window manager go before the server they are connected to.
  clients_.clear();
  windowManager_.reset();
  server_.reset();
}

ChildProcess& XServer::startClient(const std::vector<std::string>& argv) {
  // Holding clients by pointer keeps the returned reference valid when the vector grows.
  clients_.push_back(std::make_unique<ChildProcess>(
      argv, ChildProcess::Options{.environment = environment(), .pipeStdin = false}));
  return *clients_.back();
}

std::uint32_t XServer::waitForWindow(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (SteadyClock::now() < deadline) {
    // The name is matched as a regular expression, anchored so that "log" does not find "xlogo".
    // It also sits inside single quotes, so it must not contain one.
    const std::string output =
        runCommand({"sh", "-c", "xdotool search --onlyvisible --name '^" + name + "$' | head -n 1"},
                   environment(), true);
    if (!output.empty())
      return static_cast<std::uint32_t>(std::stoul(output));
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

std::uint32_t XServer::startClickRecorder(const std::string& title, const std::string& geometry,
                                          const std::string& recording) {
  // The escape sequence turns on xterm's click reports. Raw mode delivers their bytes at once,
  // without waiting for a line break, and cat -v makes them printable.
  startClient({"xterm", "-geometry", geometry, "-T", title, "-e", "sh", "-c",
               "printf '\\033[?1000h'; stty raw -echo; exec cat -v > " + recording});
  return waitForWindow(title);
}

std::string XServer::shell(const std::string& script) const {
  // The echo runs only if the script succeeds, and it ends an unfinished last line that readLine
  // would otherwise hold back. "printf abc" thus arrives as "abc\n" and is returned as "abc".
  std::string output = runCommand({"sh", "-c", "{ " + script + "; } && echo"}, environment());
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

void XServer::screenshot(const std::string& path) const {
  // The path is passed as $0 instead of being pasted into the script, so spaces in it do no harm.
  runCommand({"sh", "-c", "xwd -root -silent | convert xwd:- \"$0\"", path}, environment());
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/glimpse-e2e-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr)
    throw std::runtime_error("mkdtemp");
  path_ = made;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace e2e
