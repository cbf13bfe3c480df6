#include "modes/mode_index.h"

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
          [&](const CheckPermissionsMode&) { return modeUnavailable(); },
          [&](const RequestPermissionsMode&) { return modeUnavailable(); },
          [&](const PreparePermissionSetupMode&) { return modeUnavailable(); },
          [&](const PermissionGuideMode&) { return modeUnavailable(); },
          [&](const WatchMode&) { return modeUnavailable(); },
          [&](const ComputerFramesMode&) { return modeUnavailable(); },
          [&](const AudioLevelMode&) { return modeUnavailable(); },
          [&](const ReleaseHeldInputMode&) { return modeUnavailable(); },
          [&](const EscapeMonitorMode&) { return modeUnavailable(); },
          [&](const ShieldMode&) { return modeUnavailable(); },
          [&](const ListAudioInputsMode&) { return modeUnavailable(); },
      },
      mode);
}

}  // namespace glimpse
