#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dispatch/mutex.h"
#include "platform/x11/x11_connection.h"

namespace glimpse {

// Who owns a selection (the XSETTINGS manager, the compositor), asked once and then followed
// through XFixes selection events rather than asked on every call. A property of the owner's
// window (the XSETTINGS blob) may be followed as well. Callable from any thread.
class X11SelectionOwner : public std::enable_shared_from_this<X11SelectionOwner> {
 public:
  // `property` names the owner's property whose changes count; empty: none.
  static std::shared_ptr<X11SelectionOwner> make(std::shared_ptr<X11Connection> connection,
                                                 std::string selection, std::string property = {});
  ~X11SelectionOwner();

  struct State {
    // XCB_NONE when nobody owns the selection.
    xcb_window_t owner = XCB_NONE;
    // Moves whenever the owner changes or changes the followed property, so a value read from
    // the owner stays right until it moves.
    std::uint64_t changes = 0;
  };
  // The owner now; the first call starts following it. Without XFixes nothing reports a new
  // owner, so every call asks the server and counts as a change.
  State state();

 private:
  X11SelectionOwner(std::shared_ptr<X11Connection> connection, std::string selection,
                    std::string property);
  void startFollowing() GLIMPSE_REQUIRES(mutex_);
  void followProperty(xcb_connection_t* connection) GLIMPSE_REQUIRES(mutex_);
  void handle(const xcb_generic_event_t& event);

  std::shared_ptr<X11Connection> connection_;
  const std::string selectionName_;
  const std::string propertyName_;
  Mutex mutex_;
  bool started_ GLIMPSE_GUARDED_BY(mutex_) = false;
  // XFixes reports the selection's owner changes.
  bool followed_ GLIMPSE_GUARDED_BY(mutex_) = false;
  std::uint8_t selectionNotify_ = 0;
  xcb_atom_t selection_ GLIMPSE_GUARDED_BY(mutex_) = XCB_NONE;
  xcb_atom_t property_ GLIMPSE_GUARDED_BY(mutex_) = XCB_NONE;
  // owner_ is current until an event says otherwise.
  bool known_ GLIMPSE_GUARDED_BY(mutex_) = false;
  xcb_window_t owner_ GLIMPSE_GUARDED_BY(mutex_) = XCB_NONE;
  std::uint64_t changes_ GLIMPSE_GUARDED_BY(mutex_) = 0;
  int handlerId_ = 0;
};

}  // namespace glimpse
