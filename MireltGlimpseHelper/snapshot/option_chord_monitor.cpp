/*
 * Turns modifier-key events into one callback per press of both Option keys. start installs the
 * tap or arms a repeating timer that tries again, and a successful install cancels that timer.
 * Events then reach handleEvent on the main queue, which derives the two key states from the
 * event's flags and uses a latch to fire once until a key is released. The tap and the timer hold
 * the monitor weakly, so it must be owned by a shared_ptr before start is called.
 */
#include "snapshot/option_chord_monitor.h"

#include "core/timestamp.h"
#include "core/trace.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

// A Wayland compositor shows a client only the input aimed at its own surfaces.
constexpr const char* kNoGlobalTap =
    "The compositor shows no application the input of others, so the passive Option-key "
    "listener cannot be created.";

}  // namespace

OptionChordMonitor::OptionChordMonitor(NDJSONEmitter& emitter, Options options)
    : emitter_(emitter),
      onChord_(std::move(options.onChord)),
      mainQueue_(std::move(options.mainQueue)),
      seam_(options.seam),
      installer_(
          emitter, {.permissions = seam_.permissions, .events = seam_.events},
          {.permissionRequired =
               "Input Monitoring permission is required to watch both Option keys.",
           .notCreated = "The desktop could not create the passive Option-key listener.",
           .notAttached = "The helper could not attach the Option-key listener to its event loop."},
          "option-chord") {}

OptionChordMonitor::~OptionChordMonitor() {
  retryTimer_.cancel();
  if (eventTap_)
    eventTap_->invalidate();
}

void OptionChordMonitor::start() {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  // A platform that gives no global tap never will: answer once, without retrying.
  if (!seam_.events.supportsGlobalKeyTap()) {
    trace("option-chord", "the platform gives no global input tap");
    installer_.reportFailure({"event_tap_unavailable", kNoGlobalTap});
    return;
  }
  // The timer check keeps a repeated start from arming a second timer beside the first.
  if (!installEventTap() && !retryTimer_.valid())
    scheduleRetry();
}

bool OptionChordMonitor::installEventTap() {
  if (eventTap_)
    return true;
  // Asked anew on each attempt, so a permission granted later is picked up by the next retry.
  // Without it no tap is created.
  if (!installer_.permitted())
    return false;
  eventTap_ =
      installer_.install(eventMaskBit(event_type::flagsChanged),
                         bindWeak(weak_from_this(), &OptionChordMonitor::handleEvent), mainQueue_);
  if (!eventTap_)
    return false;
  trace("option-chord", "listening for the Option chord");
  if (!emittedReady_) {
    emitter_.emitReady();
    emittedReady_ = true;
  }
  retryTimer_.cancel();
  // An empty handle makes isRetrying false. This also ends the retries when the timer itself made
  // the successful call.
  retryTimer_ = TimerHandle();
  return true;
}

void OptionChordMonitor::scheduleRetry() {
  retryTimer_ = mainQueue_->every(
      kRetryInterval, kRetryInterval,
      bindWeak(weak_from_this(), [](OptionChordMonitor& monitor) { monitor.installEventTap(); }));
}

void OptionChordMonitor::handleEvent(const InputEvent& event) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  if (event.type == event_type::tapDisabledByTimeout ||
      event.type == event_type::tapDisabledByUserInput) {
    // Key changes may have been missed while the tap was off, so the remembered state is dropped.
    // If both keys are still held, the next Option event fires again.
    leftOptionIsDown_ = false;
    rightOptionIsDown_ = false;
    chordIsLatched_ = false;
    if (eventTap_)
      eventTap_->setEnabled(true);
    emitter_.emitError({"event_tap_disabled",
                        "The desktop disabled the Option-key listener; the helper re-enabled it."},
                       timestampNow());
    return;
  }
  if (event.type != event_type::flagsChanged)
    return;
  // Events of other modifiers also carry the Option bits. Without this check, pressing Shift after
  // a reset could fire the chord.
  if (event.keyCode != key_code::leftOption && event.keyCode != key_code::rightOption)
    return;

  // Both states are read from the flags instead of being toggled by key code, so a missed event is
  // corrected by the next Option event.
  leftOptionIsDown_ = (event.flags & event_flag::deviceLeftOption) != 0;
  rightOptionIsDown_ = (event.flags & event_flag::deviceRightOption) != 0;
  // The general Option flag outranks the two device bits: when it is clear, both keys count as up.
  if ((event.flags & event_flag::option) == 0) {
    leftOptionIsDown_ = false;
    rightOptionIsDown_ = false;
    chordIsLatched_ = false;
  } else if (!leftOptionIsDown_ || !rightOptionIsDown_) {
    // Releasing one key is enough to arm the chord again. Left, both, left, both fires twice.
    chordIsLatched_ = false;
  } else if (!chordIsLatched_) {
    // Set before the call, so the latch already holds if onChord_ leads to another event.
    chordIsLatched_ = true;
    onChord_();
  }
}

}  // namespace glimpse
