#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "modes/mode_context.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {

// A mode started on virtual time with the simulated desktop, its host commands read from a pipe
// that the test writes. The mode does not return to a main loop: the test drives the queues.
class ModeWithCommandsTest : public ::testing::Test {
 protected:
  ModeWithCommandsTest() {
    EXPECT_EQ(::pipe(commands), 0);
    context.commandInputFd = commands[0];
  }
  ~ModeWithCommandsTest() override {
    // The mode's command reader runs on its own thread: end it before its pipe is closed.
    context.objects.clear();
    for (int fd : commands) {
      if (fd >= 0)
        ::close(fd);
    }
  }

  void write(const std::string& bytes) {
    ASSERT_EQ(::write(commands[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The host closes its end: the mode reads the end of its commands.
  void closeCommands() {
    ::close(commands[1]);
    commands[1] = -1;
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  int commands[2] = {-1, -1};
  std::shared_ptr<SimApplication> application = std::make_shared<SimApplication>();
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimAppRegistry> registry = std::make_shared<SimAppRegistry>();
  std::shared_ptr<SimWorkspace> workspace = std::make_shared<SimWorkspace>();
  std::shared_ptr<SimEvents> events = std::make_shared<SimEvents>();
  std::shared_ptr<SimPanels> panels = std::make_shared<SimPanels>();
  Platform platform{.backend = "sim",
                    .application = application,
                    .permissions = permissions,
                    .appRegistry = registry,
                    .windows = std::make_shared<SimWindows>(),
                    .workspace = workspace,
                    .capture = std::make_shared<SimCapture>(),
                    .events = events,
                    .panels = panels};
  bool waited = false;
  ModeContext context{
      .emitter = recorder.emitter(),
      .dispatcher = scheduler,
      .platform = platform,
      .installTerminationSource = [](Task) { ADD_FAILURE() << "no SIGTERM source"; },
      .waitInMainLoop = [this] { waited = true; },
      .processProbe = {[] { return pid_t{4242}; }, [](pid_t) { return false; }}};
};

}  // namespace glimpse
