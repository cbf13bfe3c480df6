#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "core/emitter.h"
#include "core/result.h"
#include "dispatch/queue.h"

namespace glimpse {

// Ends the process with `status`. Every exit of the helper goes through here so that tests can
// intercept it; without an interceptor it calls _exit, so no destructor runs while other threads
// still work.
void exitProcess(int status);

// While alive, exitProcess calls `onExit` instead of ending the process (tests only).
class ScopedExitInterceptor {
 public:
  explicit ScopedExitInterceptor(std::function<void(int)> onExit);
  ~ScopedExitInterceptor();
  ScopedExitInterceptor(const ScopedExitInterceptor&) = delete;
  ScopedExitInterceptor& operator=(const ScopedExitInterceptor&) = delete;
};

// Writes a start-up failure as one `error` event and returns the exit status for it: 64.
int reportStartupFailure(NDJSONEmitter& emitter, const GlimpseFailure& failure);
// The same for an error that is not a GlimpseFailure: code "helper_failed", status 1.
int reportUnexpectedError(NDJSONEmitter& emitter, const std::string& description);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no file
// or connection opened later takes one of their numbers (and is read as commands or written with
// events). Call first thing in main, before anything opens a file.
void reserveStandardDescriptors();

// Reads the parent process identifier for the monitor. Call first thing in main: a host that
// exits while the helper starts up must not leave the adoptive parent (a subreaper) recorded as
// the original parent.
void recordStartupParentProcess();

// How the monitor sees processes; replaced in tests.
struct ProcessProbe {
  std::function<pid_t()> parentProcessIdentifier;
  // True when `pid` no longer exists (the null signal fails with ESRCH).
  std::function<bool(pid_t)> processIsGone;
  // The parent that started this process; unset: the parent when the monitor is made.
  std::function<pid_t()> startupParentProcessIdentifier = nullptr;

  // The system's view; the original parent is the one recordStartupParentProcess() read.
  static ProcessProbe system();
};

// Ends a long-running helper with status 0 once the process that started it is gone: polls every
// half second on the main queue.
class ParentProcessMonitor : public std::enable_shared_from_this<ParentProcessMonitor> {
 public:
  explicit ParentProcessMonitor(std::shared_ptr<Queue> mainQueue,
                                ProcessProbe probe = ProcessProbe::system());
  void start();

  pid_t originalParentProcessIdentifier() const { return originalParentProcessIdentifier_; }

 private:
  void check() const;

  std::shared_ptr<Queue> mainQueue_;
  ProcessProbe probe_;
  pid_t originalParentProcessIdentifier_;
  TimerHandle timer_;
};

}  // namespace glimpse
