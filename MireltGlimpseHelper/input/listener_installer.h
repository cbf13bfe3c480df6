#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/emitter.h"
#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/events.h"
#include "platform/permissions.h"

namespace glimpse {

// The installation of a monitor's passive listener (a listen-only tap), which needs Input
// Monitoring: the permission check, then the tap made, attached to the monitor's queue and
// enabled. Each step that fails is reported as an `error` event, each distinct failure once
// until an installation succeeds. Used on the monitor's queue only.
class ListenerInstaller {
 public:
  struct Seam {
    PermissionsPlatform& permissions;
    EventsPlatform& events;
  };
  // The messages of the failures, naming the monitor's listener.
  struct Messages {
    std::string permissionRequired;
    std::string notCreated;
    std::string notAttached;
  };

  ListenerInstaller(NDJSONEmitter& emitter, Seam seam, Messages messages, std::string traceArea);

  // Whether Input Monitoring is granted; reports "input-monitoring-required" when it is not.
  bool permitted();
  // The tap for `mask`, delivering to `handler` on `queue`, enabled; nothing, reported as
  // "event_tap_unavailable", when it cannot be made or attached.
  std::shared_ptr<EventTap> install(EventMask mask, InputEventHandler handler,
                                    std::shared_ptr<Queue> queue);
  // Reports `failure` unless it was the last one reported.
  void reportFailure(const GlimpseFailure& failure);
  // The next failure is reported even when it repeats the last one.
  void forgetReportedFailure() { lastReportedCode_.reset(); }

 private:
  NDJSONEmitter& emitter_;
  const Seam seam_;
  const Messages messages_;
  const std::string traceArea_;
  std::optional<std::string> lastReportedCode_;
};

}  // namespace glimpse
