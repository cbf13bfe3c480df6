/*
 * Handles the process's start and end: startup bookkeeping, failure reports with their exit
 * statuses, and exiting once the parent process is gone. recordStartupParentProcess stores the
 * parent that ProcessProbe::system later hands to ParentProcessMonitor, so it must run before the
 * monitor is built. The monitor then polls on the main queue and ends the process through
 * exitProcess, which a ScopedExitInterceptor can redirect.
 */
#include "core/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/timestamp.h"
#include "dispatch/mutex.h"

namespace glimpse {

namespace {

Mutex interceptorMutex;
std::function<void(int)> interceptor GLIMPSE_GUARDED_BY(interceptorMutex);

// Written once at the start of main, before any other thread exists.
pid_t recordedStartupParent = -1;

}  // namespace

void exitProcess(int status) {
  // Copied under the lock and called after its release, so the callback may itself create or
  // destroy a ScopedExitInterceptor, which takes the same mutex.
  std::function<void(int)> onExit;
  {
    MutexLock lock(interceptorMutex);
    onExit = interceptor;
  }
  if (onExit) {
    // With an interceptor set, exitProcess returns, so callers must not rely on it to stop them.
    onExit(status);
    return;
  }
  _exit(status);
}

ScopedExitInterceptor::ScopedExitInterceptor(std::function<void(int)> onExit) {
  MutexLock lock(interceptorMutex);
  interceptor = std::move(onExit);
}

ScopedExitInterceptor::~ScopedExitInterceptor() {
  MutexLock lock(interceptorMutex);
  // Clears the single slot without restoring an earlier callback, so interceptors must not be
  // nested.
  interceptor = nullptr;
}

int reportStartupFailure(NDJSONEmitter& emitter, const GlimpseFailure& failure) {
  emitter.emitError(failure, timestampNow());
  return 64;
}

int reportUnexpectedError(NDJSONEmitter& emitter, const std::string& description) {
  emitter.emitError({"helper_failed", description}, timestampNow());
  return 1;
}

void reserveStandardDescriptors() {
  // Going upwards keeps every lower number occupied, which the open below relies on. A number left
  // free would go to the next file opened, and standard output could then land in it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open() returns the lowest free number, which is `fd` itself.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd)
      ::close(opened);
  }
}

void recordStartupParentProcess() {
  recordedStartupParent = getppid();
}

ProcessProbe ProcessProbe::system() {
  // Signal 0 only tests for existence. Only ESRCH counts as gone; EPERM means the process exists
  // but belongs to someone else.
  return {[] { return getppid(); }, [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; },
          [] { return recordedStartupParent >= 0 ? recordedStartupParent : getppid(); }};
}

ParentProcessMonitor::ParentProcessMonitor(std::shared_ptr<Queue> mainQueue, ProcessProbe probe)
    : mainQueue_(std::move(mainQueue)),
      probe_(std::move(probe)),
      originalParentProcessIdentifier_(probe_.startupParentProcessIdentifier
                                           ? probe_.startupParentProcessIdentifier()
                                           : probe_.parentProcessIdentifier()) {}

void ParentProcessMonitor::start() {
  // A parent of 1 means the process was already adopted by init, so there is nothing left to
  // watch.
  if (originalParentProcessIdentifier_ < 2) {
    exitProcess(0);
    return;
  }
  // The timer holds only a weak pointer, so it does not keep the monitor alive. The monitor must
  // be owned by a shared_ptr, or every tick would find nothing.
  std::weak_ptr<ParentProcessMonitor> weak = weak_from_this();
  constexpr auto interval = std::chrono::milliseconds(500);
  timer_ = mainQueue_->every(interval, interval, [weak] {
    if (auto monitor = weak.lock())
      monitor->check();
  });
  // Checks at once instead of leaving the first 500 ms uncovered.
  check();
}

void ParentProcessMonitor::check() const {
  // When the parent dies the process is adopted by another, so getppid changes, for example from
  // 4321 to 1.
  if (probe_.parentProcessIdentifier() != originalParentProcessIdentifier_ ||
      probe_.processIsGone(originalParentProcessIdentifier_)) {
    exitProcess(0);
  }
}

}  // namespace glimpse
