#include "modes/computer_frames_mode.h"

#include "platform/application.h"
#include "streaming/computer_frame_tap.h"

namespace glimpse {

Result<void> runComputerFramesMode(const ComputerFramesMode& options, ModeContext& context) {
  context.platform.application->setAccessoryPolicy();
  const std::shared_ptr<ComputerFrameTap> tap = context.keep(
      ComputerFrameTap::make(context.emitter, context.dispatcher,
                             {.seam = {.permissions = context.area(context.platform.permissions),
                                       .capture = context.area(context.platform.capture),
                                       .windows = context.area(context.platform.windows)},
                              .windowID = options.windowID,
                              .ownerPID = options.ownerPID,
                              .socketPath = options.socketPath}));
  context.startParentProcessMonitor();
  context.installTerminationSource([weak = std::weak_ptr(tap)] {
    if (auto running = weak.lock())
      running->finish(std::nullopt);
  });
  tap->start();
  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse
