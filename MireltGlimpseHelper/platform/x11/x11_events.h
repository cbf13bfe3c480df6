#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/events.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// What a key's first keysym means in the host's vocabulary.
struct KeyTranslation {
  std::uint16_t keyCode = key_code::unknown;
  // The device bit of a modifier key (its side), 0 for other keys.
  std::uint64_t modifierDeviceFlag = 0;
  bool isCapsLock = false;
  bool isModifier() const { return modifierDeviceFlag != 0 || isCapsLock; }
};
KeyTranslation translateKeysym(xcb_keysym_t keysym);

// The side-independent modifier bits implied by a set of device bits.
std::uint64_t modifierFlagsForDeviceFlags(std::uint64_t deviceFlags);

class RawInputSource;

// Input on X11: XInput 2 raw events on the root window (delivered whoever has the focus or a
// grab), translated to the host's event types, key codes and flags; pointer events carry the
// pointer position read when the event arrives. Events from XTEST devices are synthesized input
// and carry a private source state, events from every other device the hardware state; XTEST
// also posts events. Positions are in the host's points, root pixels over the desktop's scale.
class X11Events : public EventsPlatform {
 public:
  X11Events(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Settings> settings);
  ~X11Events() override;

  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                        InputEventHandler handler) override;
  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override;
  std::optional<EventLocation> pointerLocation() override;
  void post(const std::vector<PostedEvent>& events) override;
  std::shared_ptr<void> addGlobalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<void(std::uint16_t keyCode)> onKeyDown) override;
  std::shared_ptr<void> addLocalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t keyCode)> onKeyDown) override;

 private:
  void releaseModifiersExcept(std::uint64_t keptDeviceFlags);

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<X11Settings> settings_;
  std::shared_ptr<RawInputSource> source_;
};

}  // namespace glimpse
