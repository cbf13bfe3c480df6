#include "modes/shield_mode.h"

#include "platform/application.h"
#include "shield/activation_shield_controller.h"
#include "shield/shield_command_listener.h"

namespace glimpse {

Result<void> runShieldMode(const ShieldMode&, ModeContext& context) {
  context.platform.application->setAccessoryPolicy();
  const std::shared_ptr<ActivationShieldController> controller =
      context.keep(std::make_shared<ActivationShieldController>(
          context.emitter, ActivationShieldController::Options{
                               .seam = {.panels = context.area(context.platform.panels),
                                        .workspace = context.area(context.platform.workspace),
                                        .events = context.area(context.platform.events)},
                               .mainQueue = context.dispatcher.mainQueue()}));
  controller->start();
  const auto listener = context.keep(std::make_shared<ShieldCommandListener>(
      context.emitter, ShieldCommandListener::Options{
                           .controller = controller, .mainQueue = context.dispatcher.mainQueue()}));
  context.startParentProcessMonitor();
  listener->start(context.commandInputFd);
  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
