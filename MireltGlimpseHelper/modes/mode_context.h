#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/emitter.h"
#include "core/lifecycle.h"
#include "dispatch/queue.h"
#include "platform/platform.h"

namespace glimpse {

// What a mode's start-up gets from process entry. Tests build one on virtual time with the
// simulated platform.
struct ModeContext {
  NDJSONEmitter& emitter;
  Dispatcher& dispatcher;
  Platform& platform;
  // Installs the SIGTERM source: `action` runs on the main queue when SIGTERM arrives.
  std::function<void(Task action)> installTerminationSource;
  // Waits in the main loop; in tests it returns at once and the test drives the queues.
  std::function<void()> waitInMainLoop;
  // How the parent-process monitor sees processes.
  ProcessProbe processProbe = ProcessProbe::system();
  // Where host commands arrive.
  int commandInputFd = STDIN_FILENO;
  // The mode's objects, kept for the life of the process.
  std::vector<std::shared_ptr<void>> objects;

  template <typename T>
  std::shared_ptr<T> keep(std::shared_ptr<T> object) {
    objects.push_back(object);
    return object;
  }
  // The platform's `area`, for a component's seam. The process builds the areas that
  // platformNeedsOf(mode) names; a platform that lacks one the mode uses stops here at once, not
  // on the first timer that reaches it.
  template <typename Area>
  static Area& area(const std::shared_ptr<Area>& area) {
    if (!area) {
      std::fputs("[mirelt-glimpse-helper] The platform lacks an area this mode uses.\n", stderr);
      std::abort();
    }
    return *area;
  }
  // Creates and starts a ParentProcessMonitor on the main queue.
  void startParentProcessMonitor() {
    keep(std::make_shared<ParentProcessMonitor>(dispatcher.mainQueue(), processProbe))->start();
  }
};

}  // namespace glimpse
