#include "modes/escape_monitor_mode.h"

#include "core/timestamp.h"
#include "dispatch/bind.h"
#include "input/escape_command_listener.h"
#include "input/escape_kill_switch_monitor.h"
#include "platform/application.h"

namespace glimpse {

Result<void> runEscapeMonitorMode(const EscapeMonitorMode&, ModeContext& context) {
  context.platform.application->setAccessoryPolicy();
  context.startParentProcessMonitor();

  NDJSONEmitter& emitter = context.emitter;
  const std::shared_ptr<EscapeKillSwitchMonitor> monitor =
      context.keep(EscapeKillSwitchMonitor::make(
          emitter, {.seam = {.permissions = context.area(context.platform.permissions),
                             .events = context.area(context.platform.events),
                             .windows = context.area(context.platform.windows),
                             .workspace = context.area(context.platform.workspace)},
                    .mainQueue = context.dispatcher.mainQueue(),
                    .onEscape = [&emitter] { emitter.emitEscape(timestampNow()); }}));
  monitor->start();

  context
      .keep(std::make_shared<EscapeCommandListener>(
          emitter,
          EscapeCommandListener::Options{
              .mainQueue = context.dispatcher.mainQueue(),
              .onArmChange = bindWeak(std::weak_ptr(monitor), &EscapeKillSwitchMonitor::setArmed)}))
      ->start(context.commandInputFd);

  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
