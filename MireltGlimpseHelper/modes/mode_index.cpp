#include "modes/mode_index.h"

#include "modes/audio_level_mode.h"
#include "modes/computer_frames_mode.h"
#include "modes/list_audio_inputs_mode.h"
#include "modes/permission_modes.h"
#include "modes/watch_mode.h"

namespace glimpse {

namespace {

template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

Result<void> modeUnavailable() {
  return GlimpseFailure{"mode_unavailable", "This helper mode is not available yet."};
}

}  // namespace

Result<void> runMode(const GlimpseMode& mode, ModeContext& context) {
  (void)context;
  return std::visit(
      Overloaded{
          [&](const CheckPermissionsMode& mode) { return runCheckPermissionsMode(mode, context); },
          [&](const RequestPermissionsMode& mode) {
            return runRequestPermissionsMode(mode, context);
          },
          [&](const PreparePermissionSetupMode& mode) {
            return runPreparePermissionSetupMode(mode, context);
          },
          [&](const PermissionGuideMode&) { return modeUnavailable(); },
          [&](const WatchMode& watch) { return runWatchMode(watch, context); },
          [&](const ComputerFramesMode& mode) { return runComputerFramesMode(mode, context); },
          [&](const AudioLevelMode& mode) { return runAudioLevelMode(mode, context); },
          [&](const ReleaseHeldInputMode&) { return modeUnavailable(); },
          [&](const EscapeMonitorMode&) { return modeUnavailable(); },
          [&](const ShieldMode&) { return modeUnavailable(); },
          [&](const ListAudioInputsMode& mode) { return runListAudioInputsMode(mode, context); },
      },
      mode);
}

}  // namespace glimpse
