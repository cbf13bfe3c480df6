#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/emitter.h"
#include "dispatch/queue.h"
#include "input/listener_installer.h"
#include "platform/events.h"
#include "platform/permissions.h"

namespace glimpse {

// Watches the keyboard's modifier changes through a passive tap and calls `onChord` once each
// time both Option keys come down together. Reports `ready` on the first successful installation
// and each distinct installation failure once; retries every 5 seconds until it is installed.
// Main queue only.
class OptionChordMonitor : public std::enable_shared_from_this<OptionChordMonitor> {
 public:
  static constexpr Duration kRetryInterval = std::chrono::seconds(5);

  // The seam areas the monitor uses; they outlive it.
  struct Seam {
    PermissionsPlatform& permissions;
    EventsPlatform& events;
  };
  struct Options {
    Seam seam;
    std::shared_ptr<Queue> mainQueue;
    Task onChord;
  };

  OptionChordMonitor(NDJSONEmitter& emitter, Options options);
  ~OptionChordMonitor();
  OptionChordMonitor(const OptionChordMonitor&) = delete;
  OptionChordMonitor& operator=(const OptionChordMonitor&) = delete;

  // Watch mode's share of start-up: install, and retry while that fails.
  void start();
  // True when a tap is installed (now or before). Safe to call repeatedly.
  bool installEventTap();
  // A repeating 5-second timer that calls installEventTap, holding the monitor weakly.
  void scheduleRetry();
  void handleEvent(const InputEvent& event);

  bool isInstalled() const { return eventTap_ != nullptr; }
  bool isRetrying() const { return retryTimer_.valid(); }

 private:
  NDJSONEmitter& emitter_;
  const Task onChord_;
  const std::shared_ptr<Queue> mainQueue_;
  const Seam seam_;
  std::shared_ptr<EventTap> eventTap_;
  TimerHandle retryTimer_;
  bool chordIsLatched_ = false;
  bool leftOptionIsDown_ = false;
  bool rightOptionIsDown_ = false;
  ListenerInstaller installer_;
  bool emittedReady_ = false;
};

}  // namespace glimpse
