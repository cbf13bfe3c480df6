#include "platform/x11/x11_drag_source.h"

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/trace.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

constexpr std::uint32_t kProtocolVersion = 5;
// The oldest version whose messages this source speaks.
constexpr std::uint32_t kOldestVersion = 3;
constexpr char kURIListType[] = "text/uri-list";
constexpr char kFileURLType[] = "public.file-url";
// How deep below the root the search for an XDND-aware window goes.
constexpr int kMaximumDepth = 16;

}  // namespace

std::optional<std::string> xdndActionName(std::uint64_t operation) {
  if (operation & drag_operation::copy)
    return "XdndActionCopy";
  if (operation & drag_operation::move)
    return "XdndActionMove";
  if (operation & drag_operation::link)
    return "XdndActionLink";
  return std::nullopt;
}

std::uint64_t operationOfXdndAction(std::string_view actionName) {
  if (actionName == "XdndActionCopy")
    return drag_operation::copy;
  if (actionName == "XdndActionMove")
    return drag_operation::move;
  if (actionName == "XdndActionLink")
    return drag_operation::link;
  return drag_operation::none;
}

// What the pump thread hands over: a pointer or key event of the grab, an XDND message to the
// source window, or a request for the selection's data.
struct X11DragSource::Notice {
  std::uint8_t type = 0;
  // Pointer and key events: where the pointer is, the button or the key code.
  std::int16_t rootX = 0, rootY = 0;
  std::uint8_t button = 0;
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  // Client messages.
  xcb_atom_t messageType = XCB_NONE;
  std::array<std::uint32_t, 5> data{};
  // Selection requests.
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t selection = XCB_NONE, target = XCB_NONE, property = XCB_NONE;
};

std::shared_ptr<X11DragSource> X11DragSource::start(std::shared_ptr<X11Connection> connection,
                                                    std::shared_ptr<Queue> queue, PanelDrag drag,
                                                    Image image, int rootX, int rootY) {
  std::shared_ptr<X11DragSource> source(new X11DragSource(std::move(connection), std::move(queue),
                                                          std::move(drag), std::move(image)));
  if (!source->begin(rootX, rootY))
    return nullptr;
  return source;
}

X11DragSource::X11DragSource(std::shared_ptr<X11Connection> connection,
                             std::shared_ptr<Queue> queue, PanelDrag drag, Image image)
    : connection_(std::move(connection)),
      queue_(std::move(queue)),
      drag_(std::move(drag)),
      image_(std::move(image)) {}

X11DragSource::~X11DragSource() {
  timeout_.cancel();
  if (handlerId_ != 0)
    connection_->removeEventHandler(handlerId_);
  // A drag whose panel goes while the button is still down lets the pointer go with it.
  if (!ended_ && !released_)
    letGo(XCB_CURRENT_TIME);
  if (window_ != XCB_NONE) {
    xcb_destroy_window(connection_->get(), window_);
    xcb_flush(connection_->get());
  }
}

bool X11DragSource::begin(int rootX, int rootY) {
  xcb_connection_t* c = connection_->get();
  const std::optional<std::string> action = xdndActionName(drag_.allowedOperations);
  const auto failed = [&](const char* why) {
    trace("drag", "no drag: ", why);
    ended_ = true;
    if (drag_.onEnd)
      std::move(drag_.onEnd)(drag_operation::none);
    return false;
  };
  if (!action)
    return failed("the drag allows no action that XDND names");
  offeredAction_ = connection_->atom(*action);
  offeredOperation_ = operationOfXdndAction(*action);

  // An unmapped window owns the selection and receives the targets' messages.
  window_ = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_->root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_window_t window = window_;
  const xcb_window_t root = connection_->root();
  std::weak_ptr<X11DragSource> weakSelf = weak_from_this();
  std::shared_ptr<Queue> queue = queue_;
  handlerId_ = connection_->addEventHandler(
      [weakSelf, queue, window, root](const xcb_generic_event_t& event) {
        Notice notice;
        notice.type = event.response_type & 0x7f;
        switch (notice.type) {
          // Pointer and key events share one layout; `detail` is the button or the key code.
          case XCB_MOTION_NOTIFY:
          case XCB_BUTTON_RELEASE:
          case XCB_KEY_PRESS: {
            const auto& input = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (input.event != root)
              return;
            notice.rootX = input.root_x;
            notice.rootY = input.root_y;
            notice.button = input.detail;
            notice.time = input.time;
            break;
          }
          case XCB_CLIENT_MESSAGE: {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (message.window != window || message.format != 32)
              return;
            notice.messageType = message.type;
            std::memcpy(notice.data.data(), message.data.data32, sizeof notice.data);
            break;
          }
          case XCB_SELECTION_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
            if (request.owner != window)
              return;
            notice.requestor = request.requestor;
            notice.selection = request.selection;
            notice.target = request.target;
            notice.property = request.property;
            notice.time = request.time;
            break;
          }
          default:
            return;
        }
        queue->async(bindWeak(weakSelf, [notice](X11DragSource& self) { self.handle(notice); }));
      });

  xcb_set_selection_owner(c, window_, connection_->atom("XdndSelection"), XCB_CURRENT_TIME);
  const auto grab = takeReply(xcb_grab_pointer_reply(
      c,
      xcb_grab_pointer(c, 0, root,
                       XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                           XCB_EVENT_MASK_BUTTON_MOTION,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                       XCB_CURRENT_TIME),
      nullptr));
  if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS)
    return failed("the pointer could not be held");
  // Escape cancels the drag; without the keyboard the drag still works, only not cancelled so.
  std::free(xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  escapeKeycodes_ = escapeKeycodes();
  trace("drag", "started at ", rootX, ", ", rootY);
  if (drag_.onBegin)
    drag_.onBegin();
  moveTo(rootX, rootY, XCB_CURRENT_TIME);
  return true;
}

void X11DragSource::handle(const Notice& notice) {
  if (ended_)
    return;
  switch (notice.type) {
    case XCB_MOTION_NOTIFY:
      if (!released_)
        moveTo(notice.rootX, notice.rootY, notice.time);
      return;
    case XCB_BUTTON_RELEASE:
      if (!released_ && notice.button == XCB_BUTTON_INDEX_1) {
        moveTo(notice.rootX, notice.rootY, notice.time);
        release(notice.time);
      }
      return;
    case XCB_SELECTION_REQUEST:
      answerSelectionRequest(notice);
      return;
    case XCB_KEY_PRESS:
      if (!released_ && std::find(escapeKeycodes_.begin(), escapeKeycodes_.end(), notice.button) !=
                            escapeKeycodes_.end()) {
        trace("drag", "cancelled with Escape");
        released_ = true;
        letGo(notice.time);
        leaveTarget();
        end(drag_operation::none);
      }
      return;
    case XCB_CLIENT_MESSAGE:
      break;
    default:
      return;
  }
  const xcb_window_t from = notice.data[0];
  if (notice.messageType == connection_->atom("XdndStatus")) {
    statusArrived(from, (notice.data[1] & 1) != 0, notice.data[4]);
  } else if (notice.messageType == connection_->atom("XdndFinished") && dropped_ &&
             from == target_) {
    // Version 5 says whether the drop was taken, and with which action.
    const bool taken = targetVersion_ < 5 || (notice.data[1] & 1) != 0;
    const xcb_atom_t action = targetVersion_ < 5 ? offeredAction_ : notice.data[2];
    end(taken && action == offeredAction_ ? offeredOperation_ : drag_operation::none);
  }
}

void X11DragSource::moveTo(int rootX, int rootY, xcb_timestamp_t time) {
  rootX_ = rootX;
  rootY_ = rootY;
  if (time != XCB_CURRENT_TIME)
    time_ = time;
  if (image_.move)
    image_.move(rootX, rootY);
  const std::optional<std::pair<xcb_window_t, std::uint32_t>> found = targetAt(rootX, rootY);
  const xcb_window_t target = found ? found->first : XCB_NONE;
  if (target != target_) {
    leaveTarget();
    if (target != XCB_NONE) {
      target_ = target;
      targetVersion_ = std::min(found->second, kProtocolVersion);
      sendClientMessage(target_, "XdndEnter",
                        {window_, targetVersion_ << 24, connection_->atom(kURIListType), 0, 0});
    }
  }
  if (target_ == XCB_NONE)
    return;
  positionPending_ = true;
  if (!awaitingStatus_)
    sendPosition();
}

void X11DragSource::sendPosition() {
  positionPending_ = false;
  awaitingStatus_ = true;
  const auto packed = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(rootX_)) << 16) |
                      static_cast<std::uint16_t>(rootY_);
  sendClientMessage(target_, "XdndPosition", {window_, 0, packed, time_, offeredAction_});
}

void X11DragSource::statusArrived(xcb_window_t target, bool accepts, xcb_atom_t action) {
  if (target != target_ || dropped_)
    return;
  awaitingStatus_ = false;
  // Only the offered action counts: a target that would move or link gets nothing.
  accepted_ = accepts && action == offeredAction_;
  if (positionPending_ && !released_) {
    sendPosition();
  } else if (released_) {
    release(time_);
  }
}

void X11DragSource::release(xcb_timestamp_t time) {
  released_ = true;
  time_ = time;
  letGo(time);
  if (target_ != XCB_NONE && awaitingStatus_) {
    // The answer to the last position decides; a target that does not answer refuses.
    timeout_ = queue_->after(kStatusTimeout, bindWeak(weak_from_this(), [](X11DragSource& self) {
                               self.leaveTarget();
                               self.end(drag_operation::none);
                             }));
    return;
  }
  timeout_.cancel();
  if (target_ == XCB_NONE || !accepted_) {
    leaveTarget();
    end(drag_operation::none);
    return;
  }
  dropped_ = true;
  trace("drag", "dropped on window ", target_);
  sendClientMessage(target_, "XdndDrop", {window_, 0, time_, 0, 0});
  timeout_ = queue_->after(kFinishTimeout, bindWeak(weak_from_this(), [](X11DragSource& self) {
                             self.end(drag_operation::none);
                           }));
}

void X11DragSource::answerSelectionRequest(const Notice& notice) {
  xcb_connection_t* c = connection_->get();
  xcb_atom_t property = notice.property != XCB_NONE ? notice.property : notice.target;
  const xcb_atom_t uriList = connection_->atom(kURIListType);
  const xcb_atom_t targets = connection_->atom("TARGETS");
  if (notice.selection != connection_->atom("XdndSelection")) {
    property = XCB_NONE;
  } else if (notice.target == targets) {
    const xcb_atom_t offered[] = {targets, uriList};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, notice.requestor, property, XCB_ATOM_ATOM, 32, 2,
                        offered);
  } else if (std::optional<std::string> url; notice.target == uriList && drag_.provideData &&
                                             (url = drag_.provideData(kFileURLType))) {
    // A URI list is one URL per line, each ended by CR LF.
    const std::string list = *url + "\r\n";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, notice.requestor, property, uriList, 8,
                        static_cast<std::uint32_t>(list.size()), list.data());
  } else {
    property = XCB_NONE;
  }
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = notice.time;
  reply.requestor = notice.requestor;
  reply.selection = notice.selection;
  reply.target = notice.target;
  reply.property = property;
  xcb_send_event(c, 0, notice.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&reply));
  xcb_flush(c);
}

void X11DragSource::letGo(xcb_timestamp_t time) {
  xcb_ungrab_pointer(connection_->get(), time);
  xcb_ungrab_keyboard(connection_->get(), time);
  xcb_flush(connection_->get());
}

std::vector<xcb_keycode_t> X11DragSource::escapeKeycodes() {
  constexpr xcb_keysym_t kEscape = 0xff1b;
  const XcbKeySymbols symbols(xcb_key_symbols_alloc(connection_->get()));
  std::vector<xcb_keycode_t> codes;
  if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, kEscape)) {
    for (xcb_keycode_t* code = found; *code != XCB_NO_SYMBOL; ++code)
      codes.push_back(*code);
    std::free(found);
  }
  return codes;
}

void X11DragSource::leaveTarget() {
  if (target_ == XCB_NONE)
    return;
  sendClientMessage(target_, "XdndLeave", {window_, 0, 0, 0, 0});
  target_ = XCB_NONE;
  awaitingStatus_ = false;
  positionPending_ = false;
  accepted_ = false;
}

void X11DragSource::end(std::uint64_t operation) {
  if (ended_)
    return;
  ended_ = true;
  timeout_.cancel();
  if (!released_)
    letGo(XCB_CURRENT_TIME);
  trace("drag", "ended with operation ", operation);
  auto finished = [self = shared_from_this(), operation] {
    if (self->drag_.onEnd)
      std::move(self->drag_.onEnd)(operation);
  };
  if (image_.finish) {
    image_.finish(operation == drag_operation::none && drag_.slidesBackOnFailure, finished);
  } else {
    finished();
  }
}

std::optional<std::pair<xcb_window_t, std::uint32_t>> X11DragSource::targetAt(int rootX,
                                                                              int rootY) {
  xcb_connection_t* c = connection_->get();
  const xcb_window_t root = connection_->root();
  const xcb_atom_t aware = connection_->atom("XdndAware");
  const xcb_atom_t panelMarker = connection_->atom("_MIRELT_GLIMPSE_PANEL");
  xcb_window_t window = root;
  for (int depth = 0; depth < kMaximumDepth; ++depth) {
    // Windows with an empty input shape (the drag image, click-through panels) are passed over.
    const auto child = takeReply(xcb_translate_coordinates_reply(
        c,
        xcb_translate_coordinates(c, root, window, static_cast<std::int16_t>(rootX),
                                  static_cast<std::int16_t>(rootY)),
        nullptr));
    if (!child || child->child == XCB_NONE)
      return std::nullopt;
    window = child->child;
    const auto marker = takeReply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, panelMarker, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (marker && xcb_get_property_value_length(marker.get()) > 0)
      return std::nullopt;  // the helper's own panels take no drops
    const auto version = takeReply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, aware, XCB_ATOM_ATOM, 0, 1), nullptr));
    if (version && version->format == 32 && xcb_get_property_value_length(version.get()) >= 4) {
      const std::uint32_t value =
          *static_cast<const std::uint32_t*>(xcb_get_property_value(version.get()));
      if (value < kOldestVersion)
        return std::nullopt;
      return std::pair{window, value};
    }
  }
  return std::nullopt;
}

void X11DragSource::sendClientMessage(xcb_window_t target, const char* type,
                                      std::array<std::uint32_t, 5> data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = target;
  message.type = connection_->atom(type);
  std::memcpy(message.data.data32, data.data(), sizeof message.data.data32);
  xcb_send_event(connection_->get(), 0, target, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_->get());
}

}  // namespace glimpse
