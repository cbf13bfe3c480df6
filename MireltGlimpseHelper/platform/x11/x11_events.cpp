#include "platform/x11/x11_events.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "core/trace.h"
#include "dispatch/mutex.h"

namespace glimpse {

namespace {

// X keysyms used below (from the X protocol's keysym table).
namespace keysym {
constexpr xcb_keysym_t backSpace = 0xff08, tab = 0xff09, returnKey = 0xff0d, escape = 0xff1b;
constexpr xcb_keysym_t home = 0xff50, left = 0xff51, up = 0xff52, right = 0xff53, down = 0xff54;
constexpr xcb_keysym_t pageUp = 0xff55, pageDown = 0xff56, end = 0xff57, deleteKey = 0xffff;
constexpr xcb_keysym_t keypadEnter = 0xff8d, f1 = 0xffbe;
constexpr xcb_keysym_t shiftL = 0xffe1, shiftR = 0xffe2, controlL = 0xffe3, controlR = 0xffe4;
constexpr xcb_keysym_t capsLock = 0xffe5, metaL = 0xffe7, metaR = 0xffe8, altL = 0xffe9;
constexpr xcb_keysym_t altR = 0xffea, superL = 0xffeb, superR = 0xffec;
constexpr xcb_keysym_t isoLevel3Shift = 0xfe03, modeSwitch = 0xff7e;
}  // namespace keysym

// Letters, digits and punctuation of the US layout → their key positions.
std::uint16_t printableKeyCode(xcb_keysym_t sym) {
  static const std::map<xcb_keysym_t, std::uint16_t> codes = {
      {'a', 0},   {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},   {'z', 6},  {'x', 7},
      {'c', 8},   {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14},  {'r', 15}, {'y', 16},
      {'t', 17},  {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22},  {'5', 23}, {'=', 24},
      {'9', 25},  {'7', 26}, {'-', 27}, {'8', 28}, {'0', 29}, {']', 30},  {'o', 31}, {'u', 32},
      {'[', 33},  {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41},
      {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46}, {'.', 47},  {' ', 49}, {'`', 50}};
  if (sym >= 'A' && sym <= 'Z')
    sym += 'a' - 'A';
  auto found = codes.find(sym);
  return found == codes.end() ? key_code::unknown : found->second;
}

std::uint16_t functionKeyCode(int number) {
  static constexpr std::uint16_t codes[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
  return codes[number - 1];
}

constexpr std::uint16_t kMouseButtonLeft = 1, kMouseButtonMiddle = 2, kMouseButtonRight = 3;

// Where the pointer of a query is, in points of `scale` root pixels.
EventLocation locationOf(const xcb_query_pointer_reply_t& pointer, double scale) {
  return {pointer.root_x / scale, pointer.root_y / scale};
}

// Buttons 4 to 7 are one wheel notch each (up, down, left, right). A device that scrolls
// smoothly reports scroll valuators instead, and the server emulates one press of these buttons
// for each notch of them (flagged as emulated), so the presses alone count every notch once.
bool isScrollButton(std::uint32_t button) {
  return button >= 4 && button <= 7;
}

std::uint32_t buttonEventType(std::uint32_t button, bool press) {
  if (isScrollButton(button))
    return press ? event_type::scrollWheel : 0;
  if (button == kMouseButtonLeft)
    return press ? event_type::leftMouseDown : event_type::leftMouseUp;
  if (button == kMouseButtonRight) {
    return press ? event_type::rightMouseDown : event_type::rightMouseUp;
  }
  return press ? event_type::otherMouseDown : event_type::otherMouseUp;
}

bool isPointerType(std::uint32_t type) {
  return type != event_type::keyDown && type != event_type::keyUp &&
         type != event_type::flagsChanged;
}

// The first item of a device property, whatever its format.
std::uint32_t firstPropertyItem(const xcb_input_xi_get_property_reply_t& property) {
  const void* items = xcb_input_xi_get_property_items(&property);
  switch (property.format) {
    case 8:
      return *static_cast<const std::uint8_t*>(items);
    case 16:
      return *static_cast<const std::uint16_t*>(items);
    case 32:
      return *static_cast<const std::uint32_t*>(items);
    default:
      return 0;
  }
}

constexpr EventMask kMotionTypes =
    eventMaskBit(event_type::mouseMoved) | eventMaskBit(event_type::leftMouseDragged) |
    eventMaskBit(event_type::rightMouseDragged) | eventMaskBit(event_type::otherMouseDragged);

}  // namespace

KeyTranslation translateKeysym(xcb_keysym_t sym) {
  using namespace keysym;
  switch (sym) {
    case shiftL:
      return {key_code::leftShift, event_flag::deviceLeftShift};
    case shiftR:
      return {key_code::rightShift, event_flag::deviceRightShift};
    case controlL:
      return {key_code::leftControl, event_flag::deviceLeftControl};
    case controlR:
      return {key_code::rightControl, event_flag::deviceRightControl};
    case altL:
    case metaL:
      return {key_code::leftOption, event_flag::deviceLeftOption};
    case altR:
    case metaR:
    case isoLevel3Shift:
    case modeSwitch:
      return {key_code::rightOption, event_flag::deviceRightOption};
    case superL:
      return {key_code::leftCommand, event_flag::deviceLeftCommand};
    case superR:
      return {key_code::rightCommand, event_flag::deviceRightCommand};
    case keysym::capsLock:
      return {key_code::capsLock, 0, true};
    case escape:
      return {key_code::escape};
    case returnKey:
      return {key_code::returnKey};
    case keypadEnter:
      return {76};
    case tab:
      return {key_code::tab};
    case backSpace:
      return {key_code::deleteKey};
    case deleteKey:
      return {117};
    case home:
      return {115};
    case end:
      return {119};
    case pageUp:
      return {116};
    case pageDown:
      return {121};
    case left:
      return {123};
    case right:
      return {124};
    case down:
      return {125};
    case up:
      return {126};
    default:
      break;
  }
  if (sym >= f1 && sym < f1 + 12)
    return {functionKeyCode(static_cast<int>(sym - f1) + 1)};
  return {printableKeyCode(sym)};
}

std::uint64_t modifierFlagsForDeviceFlags(std::uint64_t deviceFlags) {
  std::uint64_t flags = deviceFlags;
  if (deviceFlags & (event_flag::deviceLeftShift | event_flag::deviceRightShift)) {
    flags |= event_flag::shift;
  }
  if (deviceFlags & (event_flag::deviceLeftControl | event_flag::deviceRightControl)) {
    flags |= event_flag::control;
  }
  if (deviceFlags & (event_flag::deviceLeftOption | event_flag::deviceRightOption)) {
    flags |= event_flag::option;
  }
  if (deviceFlags & (event_flag::deviceLeftCommand | event_flag::deviceRightCommand)) {
    flags |= event_flag::command;
  }
  return flags;
}

// One listener of the raw input stream: a tap or a key monitor.
struct RawInputSubscriber {
  EventMask mask = 0;
  InputEventHandler handler;
  std::shared_ptr<Queue> queue;
  std::atomic<bool> enabled{false};
  std::atomic<bool> live{true};
};

// The XInput 2 raw event stream of the root window, shared by every tap of one connection.
// Translation state (held modifier keys and buttons, XTEST devices) lives under one lock:
// events arrive on the connection's pump thread, subscriptions on the callers' threads.
class RawInputSource : public std::enable_shared_from_this<RawInputSource> {
 public:
  RawInputSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Settings> settings)
      : connection_(std::move(connection)),
        settings_(std::move(settings)),
        symbols_(xcb_key_symbols_alloc(connection_->get())) {}

  ~RawInputSource() {
    if (handlerId_ != 0)
      connection_->removeEventHandler(handlerId_);
  }

  Result<void> available() {
    if (connection_->extension(&xcb_input_id) == nullptr) {
      return GlimpseFailure{"xinput_unavailable", "The X server has no XInput extension."};
    }
    auto version = takeReply(xcb_input_xi_query_version_reply(
        connection_->get(), xcb_input_xi_query_version(connection_->get(), 2, 2), nullptr));
    if (!version || version->major_version < 2) {
      return GlimpseFailure{"xinput_unavailable", "The X server does not offer XInput 2."};
    }
    return {};
  }

  Result<void> subscribe(const std::shared_ptr<RawInputSubscriber>& subscriber) {
    MutexLock lock(mutex_);
    bool wantsMotion = selectedMotion_ || (subscriber->mask & kMotionTypes) != 0;
    if (handlerId_ == 0 || wantsMotion != selectedMotion_) {
      if (Result<void> selected = select(wantsMotion); !selected.ok())
        return selected;
      selectedMotion_ = wantsMotion;
    }
    if (handlerId_ == 0) {
      readInitialKeyboardState();
      std::weak_ptr<RawInputSource> weakSelf = weak_from_this();
      handlerId_ = connection_->addEventHandler([weakSelf](const xcb_generic_event_t& event) {
        if (auto self = weakSelf.lock())
          self->handle(event);
      });
    }
    subscribers_.push_back(subscriber);
    return {};
  }

 private:
  Result<void> select(bool withMotion) {
    struct {
      xcb_input_event_mask_t header;
      std::uint32_t bits;
    } masks[2] = {
        {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
             (withMotion ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u)},
        {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY}};
    xcb_generic_error_t* error = xcb_request_check(
        connection_->get(), xcb_input_xi_select_events_checked(
                                connection_->get(), connection_->root(), 2, &masks[0].header));
    if (error != nullptr) {
      std::free(error);
      return GlimpseFailure{"xinput_select_failed",
                            "The X server refused the XInput 2 raw event selection."};
    }
    return {};
  }

  // Whether input from the slave device `deviceid` comes from hardware. The X server marks the
  // devices through which clients synthesize input (XTEST) with the "XTEST Device" property, which
  // no client can change, and names them "... XTEST keyboard/pointer"; every other device is
  // hardware. Nothing when the server cannot tell now: the event is then not taken as physical,
  // and the next event of the device asks again.
  std::optional<bool> isHardwareDevice(std::uint16_t deviceid) GLIMPSE_REQUIRES(mutex_) {
    if (auto known = hardwareDevices_.find(deviceid); known != hardwareDevices_.end())
      return known->second;
    xcb_connection_t* c = connection_->get();
    const auto propertyCookie = xcb_input_xi_get_property(
        c, deviceid, 0, connection_->atom("XTEST Device"), XCB_ATOM_ANY, 0, 1);
    const auto deviceCookie = xcb_input_xi_query_device(c, deviceid);
    xcb_generic_error_t* propertyError = nullptr;
    xcb_generic_error_t* deviceError = nullptr;
    const auto property =
        takeReply(xcb_input_xi_get_property_reply(c, propertyCookie, &propertyError));
    const auto device = takeReply(xcb_input_xi_query_device_reply(c, deviceCookie, &deviceError));
    std::free(propertyError);
    std::free(deviceError);
    if (!property || !device)
      return std::nullopt;
    bool xtest =
        property->type != XCB_NONE && property->num_items > 0 && firstPropertyItem(*property) != 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(device.get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
      std::string_view name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
      xtest = xtest || name.find("XTEST") != std::string_view::npos;
    }
    hardwareDevices_[deviceid] = !xtest;
    return !xtest;
  }

  void readInitialKeyboardState() GLIMPSE_REQUIRES(mutex_) {
    xcb_connection_t* c = connection_->get();
    auto keymap = takeReply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (keymap) {
      for (int keycode = 8; keycode < 256; ++keycode) {
        if ((keymap->keys[keycode / 8] & (1 << (keycode % 8))) == 0)
          continue;
        KeyTranslation key = translateKeysym(
            xcb_key_symbols_get_keysym(symbols_, static_cast<xcb_keycode_t>(keycode), 0));
        if (key.modifierDeviceFlag != 0)
          heldModifiers_[static_cast<xcb_keycode_t>(keycode)] = key;
      }
    }
    auto pointer =
        takeReply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (pointer)
      capsLockOn_ = (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
  }

  // Raw events carry no position: a pointer event takes the pointer's position read as the event
  // arrives here, which is where it happened unless the pointer has moved on in the meantime.
  EventLocation queryPointerLocation() {
    xcb_connection_t* c = connection_->get();
    auto pointer =
        takeReply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (pointer)
      lastLocation_ = locationOf(*pointer, settings_->scale());
    return lastLocation_;
  }

  std::uint64_t currentFlags() const GLIMPSE_REQUIRES(mutex_) {
    std::uint64_t deviceFlags = 0;
    for (const auto& [keycode, key] : heldModifiers_)
      deviceFlags |= key.modifierDeviceFlag;
    return modifierFlagsForDeviceFlags(deviceFlags) | (capsLockOn_ ? event_flag::capsLock : 0);
  }

  // Runs on the pump thread.
  void handle(const xcb_generic_event_t& event) {
    MutexLock lock(mutex_);
    const std::uint8_t kind = event.response_type & 0x7f;
    if (kind == XCB_MAPPING_NOTIFY) {
      xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(
                                                 const_cast<xcb_generic_event_t*>(&event)));
      return;
    }
    const auto* input = connection_->extension(&xcb_input_id);
    if (kind != XCB_GE_GENERIC || input == nullptr)
      return;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != input->major_opcode)
      return;
    if (generic.event_type == XCB_INPUT_HIERARCHY) {
      hardwareDevices_.clear();
      return;
    }
    // The raw key, button and motion events share one layout.
    const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
    std::optional<InputEvent> translated = translate(raw);
    if (!translated)
      return;
    translated->sourceStateID = isHardwareDevice(raw.sourceid).value_or(false)
                                    ? source_state::hidSystem
                                    : source_state::privateState;
    deliver(*translated);
  }

  std::optional<InputEvent> translate(const xcb_input_raw_button_press_event_t& raw)
      GLIMPSE_REQUIRES(mutex_) {
    InputEvent event;
    switch (raw.event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        const bool press = raw.event_type == XCB_INPUT_RAW_KEY_PRESS;
        const auto keycode = static_cast<xcb_keycode_t>(raw.detail);
        KeyTranslation key = translateKeysym(xcb_key_symbols_get_keysym(symbols_, keycode, 0));
        if (key.isCapsLock && press)
          capsLockOn_ = !capsLockOn_;
        // A release ends what the press began, even when the keymap changed in between.
        if (auto held = heldModifiers_.find(keycode); !press && held != heldModifiers_.end()) {
          key = held->second;
          heldModifiers_.erase(held);
        } else if (press && key.modifierDeviceFlag != 0) {
          heldModifiers_[keycode] = key;
        }
        event.type = key.isModifier() ? event_type::flagsChanged
                                      : (press ? event_type::keyDown : event_type::keyUp);
        event.keyCode = key.keyCode;
        event.location = lastLocation_;
        break;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        const bool press = raw.event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        if (!isScrollButton(raw.detail) && raw.detail < 32) {
          if (press) {
            heldButtons_ |= 1u << raw.detail;
          } else {
            heldButtons_ &= ~(1u << raw.detail);
          }
        }
        event.type = buttonEventType(raw.detail, press);
        if (event.type == 0)
          return std::nullopt;
        break;
      }
      case XCB_INPUT_RAW_MOTION:
        if (heldButtons_ & (1u << kMouseButtonLeft)) {
          event.type = event_type::leftMouseDragged;
        } else if (heldButtons_ & (1u << kMouseButtonRight)) {
          event.type = event_type::rightMouseDragged;
        } else if (heldButtons_ != 0) {
          event.type = event_type::otherMouseDragged;
        } else {
          event.type = event_type::mouseMoved;
        }
        break;
      default:
        return std::nullopt;
    }
    event.flags = currentFlags();
    if (isPointerType(event.type) && anySubscriberWants(event.type)) {
      event.location = queryPointerLocation();
    }
    return event;
  }

  bool anySubscriberWants(std::uint32_t type) const GLIMPSE_REQUIRES(mutex_) {
    for (const auto& weak : subscribers_) {
      auto subscriber = weak.lock();
      if (subscriber && subscriber->live && eventMaskContains(subscriber->mask, type))
        return true;
    }
    return false;
  }

  void deliver(const InputEvent& event) GLIMPSE_REQUIRES(mutex_) {
    std::erase_if(subscribers_, [](const auto& weak) {
      auto subscriber = weak.lock();
      return !subscriber || !subscriber->live;
    });
    for (const auto& weak : subscribers_) {
      auto subscriber = weak.lock();
      if (!subscriber || !subscriber->enabled || !eventMaskContains(subscriber->mask, event.type)) {
        continue;
      }
      subscriber->queue->async([subscriber, event] {
        if (subscriber->live)
          subscriber->handler(event);
      });
    }
  }

  const std::shared_ptr<X11Connection> connection_;
  const std::shared_ptr<X11Settings> settings_;
  Mutex mutex_;
  XcbKeySymbols symbols_ GLIMPSE_GUARDED_BY(mutex_);
  int handlerId_ = 0;
  bool selectedMotion_ GLIMPSE_GUARDED_BY(mutex_) = false;
  std::vector<std::weak_ptr<RawInputSubscriber>> subscribers_ GLIMPSE_GUARDED_BY(mutex_);
  // Slave device → whether it is hardware, until the device hierarchy changes.
  std::map<std::uint16_t, bool> hardwareDevices_ GLIMPSE_GUARDED_BY(mutex_);
  // The modifier keys held now, as they were translated when pressed.
  std::map<xcb_keycode_t, KeyTranslation> heldModifiers_ GLIMPSE_GUARDED_BY(mutex_);
  bool capsLockOn_ GLIMPSE_GUARDED_BY(mutex_) = false;
  std::uint32_t heldButtons_ = 0;
  EventLocation lastLocation_;
};

namespace {

class X11EventTap : public EventTap {
 public:
  X11EventTap(std::shared_ptr<X11Connection> connection, std::shared_ptr<RawInputSource> source,
              EventMask mask, InputEventHandler handler)
      : connection_(std::move(connection)),
        source_(std::move(source)),
        subscriber_(std::make_shared<RawInputSubscriber>()) {
    subscriber_->mask = mask;
    subscriber_->handler = std::move(handler);
  }
  ~X11EventTap() override { invalidate(); }

  Result<void> attach(std::shared_ptr<Queue> queue) override {
    subscriber_->queue = std::move(queue);
    return source_->subscribe(subscriber_);
  }
  void setEnabled(bool enabled) override { subscriber_->enabled = enabled; }
  bool isEnabled() const override {
    return subscriber_->enabled && subscriber_->live && connection_->alive();
  }
  void invalidate() override { subscriber_->live = false; }

 private:
  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<RawInputSource> source_;
  std::shared_ptr<RawInputSubscriber> subscriber_;
};

}  // namespace

X11Events::X11Events(std::shared_ptr<X11Connection> connection,
                     std::shared_ptr<X11Settings> settings)
    : connection_(std::move(connection)),
      settings_(settings),
      source_(std::make_shared<RawInputSource>(connection_, std::move(settings))) {}

X11Events::~X11Events() = default;

Result<std::shared_ptr<EventTap>> X11Events::createListenOnlyTap(EventMask mask,
                                                                 InputEventHandler handler) {
  if (Result<void> available = source_->available(); !available.ok())
    return available.failure();
  return std::shared_ptr<EventTap>(
      std::make_shared<X11EventTap>(connection_, source_, mask, std::move(handler)));
}

Result<PostedEvent> X11Events::makeEvent(std::uint32_t type, int mouseButton,
                                         EventLocation location) {
  if (connection_->extension(&xcb_test_id) == nullptr) {
    return GlimpseFailure{"xtest_unavailable", "The X server has no XTEST extension."};
  }
  return PostedEvent{.type = type, .mouseButton = mouseButton, .location = location};
}

std::optional<EventLocation> X11Events::pointerLocation() {
  xcb_connection_t* c = connection_->get();
  auto pointer =
      takeReply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
  if (!pointer)
    return std::nullopt;
  return locationOf(*pointer, settings_->scale());
}

void X11Events::post(const std::vector<PostedEvent>& events) {
  xcb_connection_t* c = connection_->get();
  static constexpr std::uint8_t kXButtons[] = {kMouseButtonLeft, kMouseButtonRight,
                                               kMouseButtonMiddle};
  for (const PostedEvent& event : events) {
    switch (event.type) {
      case event_type::leftMouseUp:
      case event_type::rightMouseUp:
      case event_type::otherMouseUp:
        if (event.mouseButton >= 0 && event.mouseButton <= 2) {
          xcb_test_fake_input(c, XCB_BUTTON_RELEASE, kXButtons[event.mouseButton], XCB_CURRENT_TIME,
                              XCB_NONE, 0, 0, 0);
        }
        break;
      case event_type::flagsChanged:
        releaseModifiersExcept(event.flags);
        break;
      default:
        break;
    }
  }
  // One round trip, so that the server has acted on the events when this returns: the release
  // mode ends the process right after posting.
  takeReply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

namespace {

// The modifier device bit of the first level of `keycode` whose keysym is a modifier: a key
// whose first level is empty and whose second is Alt_L holds Mod1 as much as Alt_L itself.
std::uint64_t modifierDeviceFlagOfKeycode(xcb_key_symbols_t* symbols, xcb_keycode_t keycode) {
  constexpr int kLevels = 4;
  for (int level = 0; level < kLevels; ++level) {
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, keycode, level);
    if (const std::uint64_t flag = translateKeysym(keysym).modifierDeviceFlag)
      return flag;
  }
  return 0;
}

}  // namespace

// A modifier change on X11 is the press or release of modifier keys: release every held key of
// the server's modifier map, and every held key with a modifier keysym on any level, unless its
// device bit is in `keptDeviceFlags`. The keymap is read again afterwards and what the server
// still holds is released once more (a key released while its mapping changed).
void X11Events::releaseModifiersExcept(std::uint64_t keptDeviceFlags) {
  xcb_connection_t* c = connection_->get();
  const auto modifiersCookie = xcb_get_modifier_mapping(c);
  auto modifiers = takeReply(xcb_get_modifier_mapping_reply(c, modifiersCookie, nullptr));
  std::set<xcb_keycode_t> modifierKeys;
  if (modifiers) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    modifierKeys.insert(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.get()));
    modifierKeys.erase(0);
  }
  const XcbKeySymbols symbols(xcb_key_symbols_alloc(c));
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    auto keymap = takeReply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (!keymap)
      break;
    int released = 0;
    for (int keycode = 8; keycode < 256; ++keycode) {
      if ((keymap->keys[keycode / 8] & (1 << (keycode % 8))) == 0)
        continue;
      const auto code = static_cast<xcb_keycode_t>(keycode);
      const std::uint64_t deviceFlag = modifierDeviceFlagOfKeycode(symbols, code);
      const bool modifier = deviceFlag != 0 || modifierKeys.contains(code);
      if (modifier && (deviceFlag & keptDeviceFlags) == 0) {
        xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        ++released;
      }
    }
    if (released == 0)
      break;
    trace("held-input", "round ", round + 1, " released ", released, " modifier keys");
  }
}

std::shared_ptr<void> X11Events::addGlobalKeyDownMonitor(
    std::shared_ptr<Queue> queue, std::function<void(std::uint16_t keyCode)> onKeyDown) {
  // The helper's own windows never take the keyboard focus, so every key press goes to another
  // application.
  auto subscriber = std::make_shared<RawInputSubscriber>();
  subscriber->mask = eventMaskBit(event_type::keyDown);
  subscriber->handler = [onKeyDown = std::move(onKeyDown)](const InputEvent& event) {
    onKeyDown(event.keyCode);
  };
  subscriber->queue = std::move(queue);
  subscriber->enabled = true;
  if (!source_->available().ok() || !source_->subscribe(subscriber).ok())
    return nullptr;
  return std::shared_ptr<void>(subscriber.get(), [subscriber](void*) { subscriber->live = false; });
}

namespace {

// Core key presses: only the helper's own panels select them, so every one that this client
// receives on a window other than the root went to a window of the helper. No other part of the
// helper takes keys, so a key that the monitor passes on goes no further.
class LocalKeyMonitor {
 public:
  LocalKeyMonitor(std::shared_ptr<X11Connection> connection, std::shared_ptr<Queue> queue,
                  std::function<bool(std::uint16_t)> onKeyDown)
      : connection_(std::move(connection)),
        queue_(std::move(queue)),
        onKeyDown_(std::move(onKeyDown)),
        symbols_(xcb_key_symbols_alloc(connection_->get())) {}
  ~LocalKeyMonitor() { connection_->removeEventHandler(handlerId_); }

  void start(const std::shared_ptr<LocalKeyMonitor>& self) {
    std::weak_ptr<LocalKeyMonitor> weakSelf = self;
    std::shared_ptr<Queue> queue = queue_;
    handlerId_ = connection_->addEventHandler([weakSelf, queue](const xcb_generic_event_t& event) {
      if ((event.response_type & 0x7f) != XCB_KEY_PRESS)
        return;
      const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
      // Keys reported on the root come from a keyboard grab (a drag under way), not a panel.
      if (press.event == press.root)
        return;
      const xcb_keycode_t keycode = press.detail;
      queue->async([weakSelf, keycode] {
        if (auto self = weakSelf.lock())
          self->onKeyDown_(
              translateKeysym(xcb_key_symbols_get_keysym(self->symbols_, keycode, 0)).keyCode);
      });
    });
  }

 private:
  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<Queue> queue_;
  std::function<bool(std::uint16_t)> onKeyDown_;
  XcbKeySymbols symbols_;
  int handlerId_ = 0;
};

}  // namespace

std::shared_ptr<void> X11Events::addLocalKeyDownMonitor(
    std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t keyCode)> onKeyDown) {
  auto monitor =
      std::make_shared<LocalKeyMonitor>(connection_, std::move(queue), std::move(onKeyDown));
  monitor->start(monitor);
  return monitor;
}

}  // namespace glimpse
