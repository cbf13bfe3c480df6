#include "modes/permission_guide_mode.h"

#include "core/command_channel.h"
#include "permissions/grant_coach.h"
#include "permissions/setup_registration.h"
#include "platform/application.h"
#include "platform/panels.h"

namespace glimpse {

Result<void> runPermissionGuideMode(const PermissionGuideMode& options, ModeContext& context) {
  if (Result<void> registration =
          ensurePermissionSetupAppRegistration(options.appPath, *context.platform.appRegistry);
      !registration) {
    return registration;
  }
  PanelsPlatform& panels = context.area(context.platform.panels);
  // A guide nobody can see would leave the user waiting for it: the host hears so at once.
  if (!panels.supportsPanels())
    return GlimpseFailure{"panels_unavailable", "This desktop cannot show the permission guide."};
  context.platform.application->setAccessoryPolicy();
  const std::shared_ptr<Queue> mainQueue = context.dispatcher.mainQueue();
  const std::shared_ptr<GrantCoach> coach = context.keep(std::make_shared<GrantCoach>(
      GrantCoach::Options{.seam = {.permissions = context.area(context.platform.permissions),
                                   .windows = context.area(context.platform.windows),
                                   .panels = panels,
                                   .events = context.area(context.platform.events),
                                   .workspace = context.area(context.platform.workspace)},
                          .mainQueue = mainQueue,
                          .appName = options.appName,
                          .appPath = options.appPath,
                          .pane = options.pane}));
  context.startParentProcessMonitor();

  NDJSONEmitter& emitter = context.emitter;
  coach->present(
      [&emitter] {
        emitter.emitPermissionGuide("granted");
        exitProcess(0);
      },
      [&emitter] {
        emitter.emitPermissionGuide("closed");
        exitProcess(0);
      });

  std::weak_ptr<GrantCoach> weakCoach = coach;
  auto reader = context.keep(std::make_shared<GuideCommandReader>([mainQueue, weakCoach] {
    mainQueue->async([weakCoach] {
      if (auto coach = weakCoach.lock())
        coach->closeGuide();
    });
  }));
  reader->start(context.commandInputFd);
  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
