#include "input/listener_installer.h"

#include "core/timestamp.h"
#include "core/trace.h"

namespace glimpse {

ListenerInstaller::ListenerInstaller(NDJSONEmitter& emitter, Seam seam, Messages messages,
                                     std::string traceArea)
    : emitter_(emitter),
      seam_(seam),
      messages_(std::move(messages)),
      traceArea_(std::move(traceArea)) {}

bool ListenerInstaller::permitted() {
  if (seam_.permissions.isGranted(GlimpsePermission::inputMonitoring))
    return true;
  reportFailure({"input-monitoring-required", messages_.permissionRequired});
  return false;
}

std::shared_ptr<EventTap> ListenerInstaller::install(EventMask mask, InputEventHandler handler,
                                                     std::shared_ptr<Queue> queue) {
  auto tap = seam_.events.createListenOnlyTap(mask, std::move(handler));
  if (!tap.ok()) {
    trace(traceArea_, "no listener: ", tap.failure().message);
    reportFailure({"event_tap_unavailable", messages_.notCreated});
    return nullptr;
  }
  if (Result<void> attached = (*tap)->attach(std::move(queue)); !attached.ok()) {
    trace(traceArea_, "listener not attached: ", attached.failure().message);
    (*tap)->invalidate();
    reportFailure({"event_tap_unavailable", messages_.notAttached});
    return nullptr;
  }
  lastReportedCode_.reset();
  (*tap)->setEnabled(true);
  return std::move(*tap);
}

void ListenerInstaller::reportFailure(const GlimpseFailure& failure) {
  if (lastReportedCode_ == failure.code)
    return;
  lastReportedCode_ = failure.code;
  emitter_.emitError(failure, timestampNow());
}

}  // namespace glimpse
