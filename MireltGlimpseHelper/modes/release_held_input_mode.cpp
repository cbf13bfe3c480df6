#include "modes/release_held_input_mode.h"

#include "input/held_input_release.h"

namespace glimpse {

Result<void> runReleaseHeldInputMode(const ReleaseHeldInputMode&, ModeContext& context) {
  const HeldInputRelease release = releaseHeldInputEvents(context.area(context.platform.events));
  context.emitter.emitReleaseHeldInput(release.released, release.details, release.reason);
  return {};
}

}  // namespace glimpse
