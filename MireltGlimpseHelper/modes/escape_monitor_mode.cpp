#include "modes/escape_monitor_mode.h"

#include "core/timestamp.h"
#include "input/escape_command_listener.h"
#include "input/escape_kill_switch_monitor.h"
#include "platform/application.h"

namespace glimpse {

Result<void> runEscapeMonitorMode(const EscapeMonitorMode&, ModeContext& context) {
  context.platform.application->setAccessoryPolicy();
  context.startParentProcessMonitor();

  NDJSONEmitter& emitter = context.emitter;
  const std::shared_ptr<EscapeKillSwitchMonitor> monitor =
      context.keep(EscapeKillSwitchMonitor::make({
          .emitter = emitter,
          .onEscape = [&emitter] { emitter.emitEscape(timestampNow()); },
          .mainQueue = context.dispatcher.mainQueue(),
          .permissions = *context.platform.permissions,
          .events = *context.platform.events,
          .windows = *context.platform.windows,
          .workspace = *context.platform.workspace,
      }));
  monitor->start();

  std::weak_ptr<EscapeKillSwitchMonitor> weakMonitor = monitor;
  context
      .keep(std::make_shared<EscapeCommandListener>(EscapeCommandListenerOptions{
          .emitter = emitter,
          .onArmChange =
              [weakMonitor](bool armed) {
                if (auto monitor = weakMonitor.lock())
                  monitor->setArmed(armed);
              },
          .mainQueue = context.dispatcher.mainQueue(),
      }))
      ->start(context.commandInputFd);

  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
