#include "modes/mode_index.h"

#include "modes/audio_level_mode.h"
#include "modes/computer_frames_mode.h"
#include "modes/escape_monitor_mode.h"
#include "modes/list_audio_inputs_mode.h"
#include "modes/permission_guide_mode.h"
#include "modes/permission_modes.h"
#include "modes/release_held_input_mode.h"
#include "modes/shield_mode.h"
#include "modes/watch_mode.h"

namespace glimpse {

namespace {

template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

Result<void> runMode(const GlimpseMode& mode, ModeContext& context) {
  return std::visit(
      Overloaded{
          [&](const CheckPermissionsMode& options) {
            return runCheckPermissionsMode(options, context);
          },
          [&](const RequestPermissionsMode& options) {
            return runRequestPermissionsMode(options, context);
          },
          [&](const PreparePermissionSetupMode& options) {
            return runPreparePermissionSetupMode(options, context);
          },
          [&](const PermissionGuideMode& options) {
            return runPermissionGuideMode(options, context);
          },
          [&](const WatchMode& options) { return runWatchMode(options, context); },
          [&](const ComputerFramesMode& options) {
            return runComputerFramesMode(options, context);
          },
          [&](const AudioLevelMode& options) { return runAudioLevelMode(options, context); },
          [&](const ReleaseHeldInputMode& options) {
            return runReleaseHeldInputMode(options, context);
          },
          [&](const EscapeMonitorMode& options) { return runEscapeMonitorMode(options, context); },
          [&](const ShieldMode& options) { return runShieldMode(options, context); },
          [&](const ListAudioInputsMode& options) {
            return runListAudioInputsMode(options, context);
          },
      },
      mode);
}

PlatformNeeds platformNeedsOf(const GlimpseMode& mode) {
  const bool audioOnly = std::holds_alternative<AudioLevelMode>(mode) ||
                         std::holds_alternative<ListAudioInputsMode>(mode);
  const bool permissionsOnly = std::holds_alternative<CheckPermissionsMode>(mode) ||
                               std::holds_alternative<RequestPermissionsMode>(mode) ||
                               std::holds_alternative<PreparePermissionSetupMode>(mode);
  const bool drawsPanels = std::holds_alternative<WatchMode>(mode) ||
                           std::holds_alternative<PermissionGuideMode>(mode) ||
                           std::holds_alternative<ShieldMode>(mode);
  return {.display = !audioOnly,
          .audio = audioOnly,
          .windowsAndInput = !audioOnly && !permissionsOnly,
          .panels = drawsPanels,
          .awaitsDisplay = std::holds_alternative<EscapeMonitorMode>(mode)};
}

}  // namespace glimpse
