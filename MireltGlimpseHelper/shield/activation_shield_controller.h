#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/emitter.h"
#include "dispatch/queue.h"
#include "platform/capture.h"
#include "platform/events.h"
#include "platform/panels.h"
#include "platform/workspace.h"

namespace glimpse {

// Why a shield was released or refused, as the `shield` event's `reason` names it.
enum class ShieldReason {
  shieldLimit,
  panelsUnavailable,
  explicitRelease,
  quit,
  ttlExpired,
  spaceChanged,
  displayChanged,
  operatorEscape,
  hostDisconnected,
  alreadyGone,
};
std::string_view shieldReasonText(ShieldReason reason);

// The shield panel's rectangle in the panels' bottom-left-origin coordinates for `frame` in the
// host's top-left-origin coordinates, flipped against the height of the primary display (the
// first screen whose frame starts at (0, 0), else the first screen). Without any screen the
// rectangle's own bottom edge is the reference, which puts the panel's bottom edge at 0. Nothing
// is clamped, rounded or intersected.
PanelRect shieldPanelFrame(const std::vector<PanelScreen>& screens, const CaptureRect& frame);

// Owns the translucent, labelled, click-through shields over the windows that the assistant
// operates: at most 8 at once, each released after 30 seconds at the latest, all of them when
// the active Space or the displays change or Escape is pressed in another application. Every
// outcome is one `shield` event. Main queue only.
class ActivationShieldController : public std::enable_shared_from_this<ActivationShieldController> {
 public:
  static constexpr std::size_t kMaxShields = 8;
  static constexpr Duration kShieldLifetime = std::chrono::seconds(30);
  static constexpr int kPanelLevel = 25;
  // Ignored by window cycling, beside full-screen windows.
  static constexpr std::uint64_t kPanelCollectionBehavior = 320;

  // The seam areas the controller uses; they outlive it.
  struct Seam {
    PanelsPlatform& panels;
    WorkspacePlatform& workspace;
    EventsPlatform& events;
  };
  struct Options {
    Seam seam;
    std::shared_ptr<Queue> mainQueue;
  };

  ActivationShieldController(NDJSONEmitter& emitter, Options options);

  // Observes Space and display changes and Escape presses in other applications. Runs once.
  void start();
  // Shows a shield over `frame` (host coordinates: points, top-left origin of the primary
  // display) unless `id` is engaged already, the limit is reached or the desktop shows no
  // panels; one event either way.
  void engage(const std::string& id, const CaptureRect& frame,
              const std::optional<std::string>& label);
  // One "released" event: with `reason` when `id` was engaged, else with "already-gone".
  void release(const std::string& id, ShieldReason reason);
  // Releases every engaged shield with `reason`; no event when none is engaged.
  void releaseAll(ShieldReason reason);

  std::size_t engagedCount() const { return panels_.size(); }

 private:
  void emit(const std::string& id, std::string_view state, std::optional<ShieldReason> reason);

  NDJSONEmitter& emitter_;
  const Seam seam_;
  const std::shared_ptr<Queue> mainQueue_;

  std::map<std::string, std::shared_ptr<Panel>> panels_;
  std::map<std::string, TimerHandle> expiryTimers_;
  std::vector<ObservationToken> observers_;
  std::shared_ptr<void> escapeMonitor_;
  bool started_ = false;
};

}  // namespace glimpse
