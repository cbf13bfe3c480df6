/*
 * Answers who owns a selection from a remembered value, going back to the server only when that
 * value may be stale. The first state() call looks up the atoms and subscribes to XFixes events;
 * later events reach handle(), which marks the owner unknown or just moves the change count. The
 * next state() call then reads the owner again and follows its property. Both sides meet under
 * mutex_.
 */
#include "platform/x11/x11_selection_owner.h"

#include <xcb/xfixes.h>

namespace glimpse {

std::shared_ptr<X11SelectionOwner> X11SelectionOwner::make(
    std::shared_ptr<X11Connection> connection, std::string selection, std::string property) {
  return std::shared_ptr<X11SelectionOwner>(
      new X11SelectionOwner(std::move(connection), std::move(selection), std::move(property)));
}

X11SelectionOwner::X11SelectionOwner(std::shared_ptr<X11Connection> connection,
                                     std::string selection, std::string property)
    : connection_(std::move(connection)),
      selectionName_(std::move(selection)),
      propertyName_(std::move(property)) {}

X11SelectionOwner::~X11SelectionOwner() {
  if (handlerId_ != 0)
    connection_->removeEventHandler(handlerId_);
}

X11SelectionOwner::State X11SelectionOwner::state() {
  MutexLock lock(mutex_);
  if (!started_) {
    started_ = true;
    startFollowing();
  }
  // With XFixes this runs only after an owner event: a first read makes the count 1, an event 2
  // and the read after it 3. Without XFixes known_ stays false, so each call reads and counts.
  if (!followed_ || !known_) {
    xcb_connection_t* c = connection_->get();
    const auto reply = takeReply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
    // A failed request counts as no owner, and is remembered like any other answer while events
    // are followed.
    owner_ = reply ? reply->owner : xcb_window_t{XCB_NONE};
    known_ = followed_;
    ++changes_;
    // The property is selected before state() returns, so a change made after the caller reads it
    // on this connection is still reported.
    if (followed_ && owner_ != XCB_NONE && property_ != XCB_NONE)
      followProperty(c);
  }
  return {owner_, changes_};
}

// Adds property changes to the events this connection selects on the owner's window (another
// client's window: what others select there stays as it is). Under the lock.
void X11SelectionOwner::followProperty(xcb_connection_t* c) {
  const auto attributes =
      takeReply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, owner_), nullptr));
  if (!attributes)
    return;
  // Setting the mask replaces this connection's earlier selection on the window, so the bits
  // already there are kept.
  const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, owner_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
}

// Called once, under the lock. The events are asked for before the owner is first read, so no
// change after that read goes unseen.
void X11SelectionOwner::startFollowing() {
  selection_ = connection_->atom(selectionName_);
  if (!propertyName_.empty())
    property_ = connection_->atom(propertyName_);
  const xcb_query_extension_reply_t* xfixes = connection_->extension(&xcb_xfixes_id);
  if (xfixes == nullptr)
    return;
  xcb_connection_t* c = connection_->get();
  // XFixes expects a client to announce its version before it makes other requests of the
  // extension.
  const auto version =
      takeReply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!version || version->major_version < 1)
    return;
  selectionNotify_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  // A weak pointer keeps the registered handler from extending this object's life. It is empty
  // during construction, which is why following starts from state().
  std::weak_ptr<X11SelectionOwner> weakSelf = weak_from_this();
  handlerId_ = connection_->addEventHandler([weakSelf](const xcb_generic_event_t& event) {
    if (auto self = weakSelf.lock())
      self->handle(event);
  });
  xcb_xfixes_select_selection_input(c, connection_->root(), selection_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  followed_ = true;
}

void X11SelectionOwner::handle(const xcb_generic_event_t& event) {
  // The top bit only marks events sent by another client, so it is masked off before comparing.
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == selectionNotify_) {
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    MutexLock lock(mutex_);
    if (notify.selection == selection_) {
      known_ = false;
      ++changes_;
    }
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    MutexLock lock(mutex_);
    // A former owner's window may still report property changes, so only the current owner's
    // count.
    if (property_ != XCB_NONE && notify.atom == property_ && notify.window == owner_)
      ++changes_;
  }
}

}  // namespace glimpse
