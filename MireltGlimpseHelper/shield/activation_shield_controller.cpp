#include "shield/activation_shield_controller.h"

#include <cassert>

#include "core/timestamp.h"
#include "shield/shield_content_view.h"

namespace glimpse {

namespace {

// Runs `body(controller)` while the controller is alive.
template <class Body>
auto whileAlive(const std::weak_ptr<ActivationShieldController>& weak, Body body) {
  return [weak, body = std::move(body)](auto&&... arguments) {
    if (std::shared_ptr<ActivationShieldController> controller = weak.lock())
      body(*controller, std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace

std::string_view shieldReasonText(ShieldReason reason) {
  switch (reason) {
    case ShieldReason::shieldLimit:
      return "shield-limit";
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
  return "";
}

PanelRect shieldPanelFrame(const std::vector<PanelScreen>& screens, const CaptureRect& frame) {
  double top = frame.y + frame.height;
  const PanelScreen* primary = nullptr;
  for (const PanelScreen& screen : screens) {
    if (screen.frame.x == 0 && screen.frame.y == 0) {
      primary = &screen;
      break;
    }
  }
  if (primary == nullptr && !screens.empty())
    primary = &screens.front();
  if (primary != nullptr)
    top = primary->frame.maxY();
  return {frame.x, top - frame.y - frame.height, frame.width, frame.height};
}

ActivationShieldController::ActivationShieldController(Options options)
    : emitter_(options.emitter),
      panelsPlatform_(options.panels),
      workspace_(options.workspace),
      events_(options.events),
      mainQueue_(std::move(options.mainQueue)) {}

void ActivationShieldController::start() {
  if (started_)
    return;
  started_ = true;
  const std::weak_ptr<ActivationShieldController> weak = weak_from_this();
  observers_.push_back(workspace_.observeActiveSpaceChanges(
      mainQueue_, whileAlive(weak, [](ActivationShieldController& controller) {
        controller.releaseAll(ShieldReason::spaceChanged);
      })));
  observers_.push_back(workspace_.observeDisplayChanges(
      mainQueue_, whileAlive(weak, [](ActivationShieldController& controller) {
        controller.releaseAll(ShieldReason::displayChanged);
      })));
  escapeMonitor_ = events_.addGlobalKeyDownMonitor(
      mainQueue_,
      whileAlive(weak, [](ActivationShieldController& controller, std::uint16_t keyCode) {
        if (keyCode == key_code::escape)
          controller.releaseAll(ShieldReason::operatorEscape);
      }));
}

void ActivationShieldController::engage(const std::string& id, const CaptureRect& frame,
                                        const std::optional<std::string>& label) {
  assert(mainQueue_->isCurrent());
  if (panels_.contains(id)) {
    emit(id, "engaged", std::nullopt);
    return;
  }
  if (panels_.size() >= kMaxShields) {
    emit(id, "refused", ShieldReason::shieldLimit);
    return;
  }
  const PanelRect panelFrame = shieldPanelFrame(panelsPlatform_.screens(), frame);
  auto view = std::make_shared<const ShieldContentView>(
      PanelRect{0, 0, panelFrame.width, panelFrame.height}, label, panelsPlatform_);
  std::shared_ptr<Panel> panel = panelsPlatform_.createPanel(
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
  expiryTimers_[id] = mainQueue_->after(
      kShieldLifetime, whileAlive(weak_from_this(), [id](ActivationShieldController& controller) {
        controller.release(id, ShieldReason::ttlExpired);
      }));
  panel->orderFront();
  emit(id, "engaged", std::nullopt);
}

void ActivationShieldController::release(const std::string& id, ShieldReason reason) {
  assert(mainQueue_->isCurrent());
  if (auto timer = expiryTimers_.extract(id))
    timer.mapped().cancel();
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
  std::vector<std::string> ids;
  for (const auto& [id, panel] : panels_)
    ids.push_back(id);
  for (const std::string& id : ids)
    release(id, reason);
}

void ActivationShieldController::emit(const std::string& id, std::string_view state,
                                      std::optional<ShieldReason> reason) {
  emitter_.emitShield(
      id, state, reason ? std::optional<std::string_view>(shieldReasonText(*reason)) : std::nullopt,
      timestampNow());
}

}  // namespace glimpse
