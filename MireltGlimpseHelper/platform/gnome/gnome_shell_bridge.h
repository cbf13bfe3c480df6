#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "dispatch/mutex.h"
#include "dispatch/queue.h"
#include "image/image.h"
#include "platform/geometry.h"

struct sd_bus;
struct sd_bus_message;

namespace glimpse {

// A new connection to the session bus; null when it cannot be reached. A setgid helper (the
// system-wide install) is not told the bus by its environment, which sd-bus then ignores: it
// takes the login session's own socket, /run/user/UID/bus.
sd_bus* openSessionBus();

// The helper's extension inside GNOME Shell, on the session bus through sd-bus. The extension
// answers only the helper's executable. Callable from any thread: calls take turns on one
// connection.
class GnomeShellBridge {
 public:
  // The extension when it answers this process on the session bus, else nothing.
  static std::unique_ptr<GnomeShellBridge> open();
  ~GnomeShellBridge();
  GnomeShellBridge(const GnomeShellBridge&) = delete;
  GnomeShellBridge& operator=(const GnomeShellBridge&) = delete;

  // The shell's windows, frontmost first, and its monitors, each as the extension's JSON text.
  Result<std::string> listWindows();
  Result<std::string> listDisplays();
  // The pixels of window `window` alone, whatever covers it (premultiplied BGRA).
  Result<Image> captureWindow(std::uint32_t window);
  // A number that changes each time the shell redraws part of window `window`.
  Result<std::uint32_t> damageSerial(std::uint32_t window);
  // The pointer buttons held now, by any device, as bits of Clutter's modifier mask, and whether
  // releaseModifiers() can let go of the modifiers (the shell has applied a keymap).
  struct HeldInput {
    std::uint32_t buttons = 0;
    bool modifiersReleasable = false;
  };
  Result<HeldInput> heldInput();
  // Lets go of every modifier held, by any device, for the shell and the focused window (the
  // shell builds its keymap again); the device's key stays down for the shell.
  Result<void> releaseModifiers();

  // The helper's panel `panel` above every window: made by its first placement, in top-left
  // coordinates, faded to `opacity`, stacked by `level`, click-through unless `interactive` (then
  // its pointer events are this connection's PanelPointer signals); its pixels (premultiplied
  // BGRA) drawn to its size. Sent without awaiting an answer, in order; false when the bus is
  // lost.
  bool placePanel(std::uint32_t panel, const CaptureRect& frame, double opacity, int level,
                  bool interactive);
  bool paintPanel(std::uint32_t panel, const Image& pixels);
  bool removePanel(std::uint32_t panel);

  // The extension's signals to this connection, each handed to `handler` on `queue` (a message
  // that lives during the call), until the result is released on `queue`, before the bridge;
  // null when the bus refuses the match.
  using SignalHandler = std::function<void(sd_bus_message* signal)>;
  std::shared_ptr<void> deliverSignals(const std::shared_ptr<Queue>& queue, SignalHandler handler);

 private:
  friend class ShellSignalWatch;
  explicit GnomeShellBridge(sd_bus* bus) : bus_(bus) {}
  // A connection of its own that has not yet asked the extension anything.
  static std::unique_ptr<GnomeShellBridge> connect();
  Result<std::string> textCall(const char* method);
  // Sends the call that `append` fills in, asking for no reply.
  template <typename Append>
  bool send(const char* method, Append append);

  Mutex mutex_;
  sd_bus* const bus_;
};

// One of the extension's watch methods, its argument's D-Bus type ("b" or "u") and what it is
// asked to watch (true, or bits); 0 ends the watch.
struct ShellWatch {
  const char* method;
  const char* type;
  std::uint32_t watched;
};

// The extension's signals to this process, on a connection of its own, read on the queue that
// was named, from the extension's watch method called with what is watched until the watch is
// released (which calls it with 0).
class ShellSignalWatch {
 public:
  static Result<std::unique_ptr<ShellSignalWatch>> start(ShellWatch watch,
                                                         const std::shared_ptr<Queue>& queue,
                                                         GnomeShellBridge::SignalHandler handler);
  ~ShellSignalWatch();
  ShellSignalWatch(const ShellSignalWatch&) = delete;
  ShellSignalWatch& operator=(const ShellSignalWatch&) = delete;

 private:
  ShellSignalWatch(ShellWatch watch, std::unique_ptr<GnomeShellBridge> bridge)
      : watch_(watch), bridge_(std::move(bridge)) {}

  const ShellWatch watch_;
  const std::unique_ptr<GnomeShellBridge> bridge_;
  std::shared_ptr<void> signals_;
};

}  // namespace glimpse
