// Starts a program in a hostile process setting, for the reliability tests:
//   fault_launcher [--close FD]... [--nonblocking-stdout] [--ignore-sigpipe] -- PROGRAM ARGS...
// changes the launcher's own process and then becomes PROGRAM (same process id);
//   fault_launcher --orphan-under-subreaper -- PROGRAM ARGS...
// becomes a child subreaper, starts a short-lived host that starts PROGRAM and exits as soon as
// PROGRAM has opened a socket (its first connection), then waits for the orphaned PROGRAM, which
// it adopts, and exits with PROGRAM's exit status (or 128 + the signal that killed it).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool hasOpenSocket(pid_t pid) {
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* entries = ::opendir(directory.c_str());
  if (entries == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(entries)) {
    char target[256] = {};
    const std::string link = directory + "/" + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "socket:", 7) == 0) {
      found = true;
    }
  }
  ::closedir(entries);
  return found;
}

int orphanUnderSubreaper(char** program) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("prctl");
    return 120;
  }
  const pid_t host = ::fork();
  if (host == 0) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::execvp(program[0], program);
      _exit(127);
    }
    for (int attempt = 0; attempt < 10000 && !hasOpenSocket(helper); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _exit(0);
  }
  int status = 0;
  ::waitpid(host, &status, 0);
  // Whatever is left is the adopted program.
  const pid_t adopted = ::waitpid(-1, &status, 0);
  if (adopted < 0)
    return 121;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  int index = 1;
  bool orphan = false;
  for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
    const std::string option = argv[index];
    if (option == "--close" && index + 1 < argc) {
      ::close(std::atoi(argv[++index]));
    } else if (option == "--nonblocking-stdout") {
      ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    } else if (option == "--ignore-sigpipe") {
      ::signal(SIGPIPE, SIG_IGN);
    } else if (option == "--orphan-under-subreaper") {
      orphan = true;
    } else {
      std::fprintf(stderr, "fault_launcher: unknown option %s\n", option.c_str());
      return 122;
    }
  }
  if (index + 1 >= argc) {
    std::fprintf(stderr, "fault_launcher: no program\n");
    return 122;
  }
  char** program = argv + index + 1;
  if (orphan)
    return orphanUnderSubreaper(program);
  ::execvp(program[0], program);
  std::perror("execvp");
  return 127;
}
