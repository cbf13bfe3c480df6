#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "dispatch/mutex.h"
#include "image/image.h"
#include "platform/geometry.h"

struct sd_bus;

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

  // The helper's panel `panel` above every window: made by its first placement, in top-left
  // coordinates, faded to `opacity`, stacked by `level`; its pixels (premultiplied BGRA) drawn
  // to its size. Sent without awaiting an answer, in order; false when the bus is lost.
  bool placePanel(std::uint32_t panel, const CaptureRect& frame, double opacity, int level);
  bool paintPanel(std::uint32_t panel, const Image& pixels);
  bool removePanel(std::uint32_t panel);

 private:
  explicit GnomeShellBridge(sd_bus* bus) : bus_(bus) {}
  Result<std::string> textCall(const char* method);
  // Sends the call that `append` fills in, asking for no reply.
  template <typename Append>
  bool send(const char* method, Append append);

  Mutex mutex_;
  sd_bus* const bus_;
};

}  // namespace glimpse
