#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wayland/wayland_handle.h"

struct wl_interface;

namespace glimpse {

// One connection to the compositor named by WAYLAND_DISPLAY, with the globals its registry
// announced. Used by one thread at a time; each adapter opens its own, so no event pump is
// shared between threads.
class WaylandConnection {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // A compositor that accepts the connection but does not answer the registry's round trip
  // within this time counts as absent.
  static constexpr std::chrono::milliseconds kDefaultDeadline{2000};

  // Nothing when no compositor answers within `deadline`.
  static std::unique_ptr<WaylandConnection> open(
      std::chrono::milliseconds deadline = kDefaultDeadline);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_registry* registry() const { return registry_; }
  const std::vector<Global>& globals() const { return globals_; }
  bool offers(std::string_view interface) const { return global(interface).has_value(); }
  std::optional<Global> global(std::string_view interface) const;

  // Binds the global of `interface` at the lower of its version and `maximumVersion`; null when
  // the compositor does not offer it.
  template <typename Proxy>
  Proxy* bind(const wl_interface& interface, std::uint32_t maximumVersion) {
    return static_cast<Proxy*>(bindGlobal(interface, maximumVersion));
  }

  // Sends what is queued and dispatches events until the compositor has answered everything
  // sent so far; false when the connection failed or `deadline` passed first.
  bool roundtrip(std::chrono::milliseconds deadline = kDefaultDeadline);
  // Dispatches events until `done()` holds; false on a failed connection or a passed deadline.
  template <typename Predicate>
  bool dispatchUntil(Predicate done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (!dispatchOnce(deadline))
        return false;
    }
    return true;
  }
  // Reads and dispatches one batch of events; false on a failed connection or when `deadline`
  // passes before any arrives.
  bool dispatchOnce(std::chrono::steady_clock::time_point deadline);
  // dispatchOnce in two halves, for a caller that waits on other descriptors too: prepareRead
  // dispatches what is queued, sends what is pending and returns the descriptor to wait on (-1
  // on a failed connection); finishRead reads and dispatches what arrived when `readable`, else
  // gives the read up. Every prepareRead is followed by one finishRead.
  int prepareRead(std::chrono::steady_clock::time_point deadline);
  bool finishRead(bool readable);

 private:
  explicit WaylandConnection(wl_display* display);
  void* bindGlobal(const wl_interface& interface, std::uint32_t maximumVersion);

  WaylandHandle<wl_display> display_;
  WaylandHandle<wl_registry> registry_;
  std::vector<Global> globals_;
};

}  // namespace glimpse
