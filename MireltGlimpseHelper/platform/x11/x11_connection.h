#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/mutex.h"
#include "platform/common/owned_handle.h"

namespace glimpse {

// Owns a connection to the X server, also one that failed.
using XcbConnection = OwnedHandle<xcb_connection_t, DestroyWith<xcb_disconnect>>;

// The helper's one connection to the X server, shared by every X11 adapter. XCB is thread-safe,
// so adapters issue requests from whichever queue they run on. Events are read by one pump thread
// and handed to the registered handlers there; a handler hops to its own queue.
//
// A server that stops answering (stopped, hung, swapped out) must not hang the helper: the
// connection is made with a deadline, and a watchdog thread sends a round trip every
// kWatchdogInterval. When one is not answered within kRoundTripDeadline, the watchdog shuts the
// socket down: every request waiting for a reply then returns without one, and every area
// answers as it does for an X server that went away.
class X11Connection {
 public:
  using EventHandler = std::function<void(const xcb_generic_event_t& event)>;
  static constexpr std::chrono::milliseconds kConnectDeadline{3000};
  static constexpr std::chrono::milliseconds kRoundTripDeadline{3000};
  static constexpr std::chrono::milliseconds kWatchdogInterval{1000};

  // Connects to `display` (DISPLAY when null). Null when no X server can be reached, or when it
  // does not complete the connection setup within kConnectDeadline.
  static std::shared_ptr<X11Connection> open(const char* display = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  int screenNumber() const { return screenNumber_; }
  // The EWMH atoms, interned at the first call: most modes never read them.
  xcb_ewmh_connection_t& ewmh();

  // The atom for `name`, interned once and cached.
  xcb_atom_t atom(std::string_view name);
  // Adds `mask` to the events this client selects on the root window, keeping what the other
  // adapters selected there.
  void selectRootEvents(std::uint32_t mask);
  // The extension's data when the server offers it, else null.
  const xcb_query_extension_reply_t* extension(xcb_extension_t* id) const;

  // Registers a handler for every event and error the server sends; returns its id.
  int addEventHandler(EventHandler handler);
  void removeEventHandler(int id);

  // False once the server has closed the connection.
  bool alive() const { return !xcb_connection_has_error(connection_); }

 private:
  X11Connection(XcbConnection connection, int screenNumber);
  void pump();
  void watch();
  // True when the server answers one round trip within kRoundTripDeadline (or the connection is
  // already closed), false when the watchdog is stopped meanwhile or the server is silent.
  bool answersRoundTrip();

  XcbConnection connection_;
  int screenNumber_;
  xcb_screen_t* screen_ = nullptr;
  std::once_flag ewmhInterned_;
  xcb_ewmh_connection_t ewmh_{};
  // Made when the pump starts: the window that the destructor wakes the pump through.
  xcb_window_t wakeWindow_ = XCB_NONE;
  xcb_atom_t wakeAtom_ = XCB_NONE;

  Mutex rootEventsMutex_;
  Mutex atomsMutex_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_ GLIMPSE_GUARDED_BY(atomsMutex_);

  Mutex handlersMutex_;
  std::map<int, std::shared_ptr<EventHandler>> handlers_ GLIMPSE_GUARDED_BY(handlersMutex_);
  int nextHandlerId_ GLIMPSE_GUARDED_BY(handlersMutex_) = 1;

  std::atomic<bool> stopping_{false};
  std::thread pumpThread_;

  Mutex watchdogMutex_;
  ConditionVariable watchdogWake_;
  std::thread watchdogThread_;
};

// Owns a reply that XCB allocated with malloc.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> takeReply(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

// Owns a table of the keyboard's key symbols.
using XcbKeySymbols = OwnedHandle<xcb_key_symbols_t, DestroyWith<xcb_key_symbols_free>>;

}  // namespace glimpse
