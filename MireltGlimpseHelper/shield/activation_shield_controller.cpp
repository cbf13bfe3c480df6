/*
 * Turns engage and release requests into panels on the desktop, each paired with an expiry timer,
 * and reports the outcome through the emitter. panels_ decides whether an id is engaged, and
 * expiryTimers_ holds the matching timer under the same key. Expiry, Space and display changes and
 * Escape all end in release(), so the timer, the panel and the event are handled in one place. The
 * controller must already be held by a shared_ptr when start() or engage() runs, because the
 * callbacks are bound to weak_from_this().
 */
#include "shield/activation_shield_controller.h"

#include "core/timestamp.h"
#include "core/trace.h"
#include "dispatch/bind.h"
#include "shield/shield_content_view.h"

namespace glimpse {

std::string_view shieldReasonText(ShieldReason reason) {
  switch (reason) {
    case ShieldReason::shieldLimit:
      return "shield-limit";
    case ShieldReason::panelsUnavailable:
      return "panels-unavailable";
    case ShieldReason::explicitRelease:
      return "explicit";
    case ShieldReason::quit:
      return "quit";
    case ShieldReason::ttlExpired:
      return "ttl-expired";
    case ShieldReason::spaceChanged:
      return "space-changed";
    case ShieldReason::displayChanged:
      return "display-changed";
    case ShieldReason::operatorEscape:
      return "operator-escape";
    case ShieldReason::hostDisconnected:
      return "host-disconnected";
    case ShieldReason::alreadyGone:
      return "already-gone";
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return "";
}

PanelRect shieldPanelFrame(const std::vector<PanelScreen>& screens, const CaptureRect& frame) {
  return panelRectOf(frame, screens);
}

ActivationShieldController::ActivationShieldController(NDJSONEmitter& emitter, Options options)
    : emitter_(emitter), seam_(options.seam), mainQueue_(std::move(options.mainQueue)) {}

void ActivationShieldController::start() {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  if (started_)
    return;
  started_ = true;
  using Self = ActivationShieldController;
  // The hooks hold the controller weakly. A strong pointer inside callbacks whose tokens the
  // controller itself keeps could stop it from ever being destroyed.
  const std::weak_ptr<Self> weak = weak_from_this();
  observers_.push_back(seam_.workspace.observeActiveSpaceChanges(
      mainQueue_, bindWeak(weak, [](Self& self) { self.releaseAll(ShieldReason::spaceChanged); })));
  observers_.push_back(seam_.workspace.observeDisplayChanges(
      mainQueue_,
      bindWeak(weak, [](Self& self) { self.releaseAll(ShieldReason::displayChanged); })));
  escapeMonitor_ = seam_.events.addGlobalKeyDownMonitor(
      mainQueue_, bindWeak(weak, [](Self& self, std::uint16_t keyCode) {
        if (keyCode == key_code::escape)
          self.releaseAll(ShieldReason::operatorEscape);
      }));
  // A missing monitor is traced and not treated as a failure: the Space and display hooks and the
  // expiry timers still release shields.
  if (!escapeMonitor_)
    trace("shield", "no key monitor: Escape in another application releases nothing");
}

void ActivationShieldController::engage(const std::string& id, const CaptureRect& frame,
                                        const std::optional<std::string>& label) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  // A shield that would never reach the screen must not be reported as covering the window.
  if (!seam_.panels.supportsPanels()) {
    emit(id, "refused", ShieldReason::panelsUnavailable);
    return;
  }
  // Checked before the limit, so that an engaged id is answered "engaged" even when all eight
  // places are taken. The new frame and label are dropped and the running timer is not restarted.
  if (panels_.contains(id)) {
    emit(id, "engaged", std::nullopt);
    return;
  }
  if (panels_.size() >= kMaxShields) {
    emit(id, "refused", ShieldReason::shieldLimit);
    return;
  }
  const PanelRect panelFrame = shieldPanelFrame(seam_.panels.screens(), frame);
  // The view's rectangle has the panel's size but starts at (0, 0), not at the panel's place on
  // the screen. The content callback shares ownership of the view, which therefore outlives this
  // call.
  auto view = std::make_shared<const ShieldContentView>(
      PanelRect{0, 0, panelFrame.width, panelFrame.height}, label, seam_.panels);
  std::shared_ptr<Panel> panel = seam_.panels.createPanel(
      PanelConfiguration{
          .frame = panelFrame,
          .level = kPanelLevel,
          .collectionBehavior = kPanelCollectionBehavior,
          .ignoresMouseEvents = true,
          .hasShadow = false,
          .excludedFromCapture = false,
          .alpha = 1,
          .content = [view](PanelCanvas& canvas, double, double) { view->draw(canvas); }},
      mainQueue_);
  panels_[id] = panel;
  // The callback keeps its own copy of the id and only a weak reference to the controller.
  expiryTimers_[id] = mainQueue_->after(
      kShieldLifetime, bindWeak(weak_from_this(), [id](ActivationShieldController& self) {
        self.release(id, ShieldReason::ttlExpired);
      }));
  panel->orderFront();
  emit(id, "engaged", std::nullopt);
}

void ActivationShieldController::release(const std::string& id, ShieldReason reason) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  // The timer is cancelled whatever the cause. Left running, it would take down a later shield
  // engaged under the same id before that shield's own 30 seconds were over.
  if (auto timer = expiryTimers_.extract(id))
    timer.mapped().cancel();
  // The entry leaves the map first, so engagedCount() no longer includes this id when the event is
  // written.
  auto entry = panels_.extract(id);
  if (!entry) {
    emit(id, "released", ShieldReason::alreadyGone);
    return;
  }
  entry.mapped()->orderOut();
  entry.mapped().reset();
  emit(id, "released", reason);
}

void ActivationShieldController::releaseAll(ShieldReason reason) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  // The ids are copied because release() erases from panels_, which would invalidate the iterator
  // of a loop over the map. The map is sorted, so "a1" is released before "b2".
  std::vector<std::string> ids;
  for (const auto& entry : panels_)
    ids.push_back(entry.first);
  for (const std::string& id : ids)
    release(id, reason);
}

void ActivationShieldController::emit(const std::string& id, std::string_view state,
                                      std::optional<ShieldReason> reason) {
  trace("shield", id, ": ", state, reason ? " (" : "", reason ? shieldReasonText(*reason) : "",
        reason ? ")" : "");
  // Without a reason the event gets no value at all rather than an empty text.
  emitter_.emitShield(
      id, state, reason ? std::optional<std::string_view>(shieldReasonText(*reason)) : std::nullopt,
      timestampNow());
}

}  // namespace glimpse
