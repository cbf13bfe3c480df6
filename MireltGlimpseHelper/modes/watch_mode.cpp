#include "modes/watch_mode.h"

#include <sys/stat.h>

#include "platform/application.h"
#include "snapshot/capture_coordinator.h"
#include "snapshot/image_output.h"
#include "snapshot/option_chord_monitor.h"
#include "snapshot/watch_command_listener.h"

namespace glimpse {

Result<void> runWatchMode(const WatchMode& options, ModeContext& context) {
  // Everything the helper creates from here on is private to the user.
  ::umask(077);
  if (Result<void> prepared = preparePrivateOutputDirectory(options.outputDirectory);
      !prepared.ok()) {
    return prepared;
  }
  context.platform.application->setAccessoryPolicy();
  const std::shared_ptr<GlimpseCaptureCoordinator> coordinator =
      context.keep(GlimpseCaptureCoordinator::make(
          context.emitter, context.dispatcher,
          {.seam = {.permissions = context.area(context.platform.permissions),
                    .capture = context.area(context.platform.capture),
                    .windows = context.area(context.platform.windows),
                    .workspace = context.area(context.platform.workspace),
                    .panels = context.area(context.platform.panels)},
           .outputDirectory = options.outputDirectory,
           .excludedBundleIdentifier = options.excludedBundleIdentifier}));
  context.startParentProcessMonitor();

  std::weak_ptr<GlimpseCaptureCoordinator> weakCoordinator = coordinator;
  auto listener = context.keep(std::make_shared<WatchCommandListener>(
      context.emitter,
      WatchCommandListener::Options{
          .emitsReady = options.externalTrigger,
          .onTrigger =
              [weakCoordinator] {
                if (auto coordinator = weakCoordinator.lock())
                  coordinator->handleGesture();
              },
          .onListWindows =
              [weakCoordinator](const std::string& requestId) {
                if (auto coordinator = weakCoordinator.lock())
                  coordinator->handleListWindows(requestId);
              },
          .onCaptureWindow =
              [weakCoordinator](const std::string& requestId, std::uint32_t windowID) {
                if (auto coordinator = weakCoordinator.lock())
                  coordinator->handleCaptureWindow(windowID, requestId);
              },
          .mainQueue = context.dispatcher.mainQueue()}));
  listener->start(context.commandInputFd);

  if (!options.externalTrigger) {
    auto monitor = context.keep(std::make_shared<OptionChordMonitor>(
        context.emitter, OptionChordMonitor::Options{
                             .seam = {.permissions = context.area(context.platform.permissions),
                                      .events = context.area(context.platform.events)},
                             .mainQueue = context.dispatcher.mainQueue(),
                             .onChord = [weakCoordinator] {
                               if (auto coordinator = weakCoordinator.lock())
                                 coordinator->handleGesture();
                             }}));
    monitor->start();
  }
  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
