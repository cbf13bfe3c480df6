#include "platform/gnome/gnome_shell_bridge.h"

#include <sys/auxv.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/trace.h"

namespace glimpse {

namespace {

constexpr char kService[] = "org.mirelt.GlimpseShell";
constexpr char kPath[] = "/org/mirelt/GlimpseShell";
constexpr char kInterface[] = "org.mirelt.GlimpseShell";
// The shell answers from its main loop; a window's pixels take one paint.
constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

// A method call's reply, or the error the extension or the bus answered.
class Reply {
 public:
  Reply(sd_bus* bus, const char* method)
      : status_(
            sd_bus_call_method(bus, kService, kPath, kInterface, method, &error_, &reply_, "")) {}
  Reply(sd_bus* bus, const char* method, std::uint32_t window)
      : status_(sd_bus_call_method(bus, kService, kPath, kInterface, method, &error_, &reply_, "u",
                                   window)) {}
  ~Reply() {
    sd_bus_message_unref(reply_);
    sd_bus_error_free(&error_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  sd_bus_message* message() const { return status_ >= 0 ? reply_ : nullptr; }
  GlimpseFailure failure() const {
    return {"", error_.message ? error_.message : std::strerror(-status_)};
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
  sd_bus_message* reply_ = nullptr;
  int status_ = 0;
};

}  // namespace

sd_bus* openSessionBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) >= 0)
    return bus;
  if (!::getauxval(AT_SECURE) || sd_bus_new(&bus) < 0)
    return nullptr;
  const std::string address = "unix:path=/run/user/" + std::to_string(::getuid()) + "/bus";
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

std::unique_ptr<GnomeShellBridge> GnomeShellBridge::open() {
  sd_bus* bus = openSessionBus();
  if (!bus)
    return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
  std::unique_ptr<GnomeShellBridge> bridge(new GnomeShellBridge(bus));
  // The extension answers only its allowed callers, so a listing tells that it answers us.
  const Result<std::string> displays = bridge->listDisplays();
  if (!displays) {
    trace("gnome", "the shell's extension does not answer: ", displays.failure().message);
    return nullptr;
  }
  return bridge;
}

GnomeShellBridge::~GnomeShellBridge() {
  sd_bus_flush_close_unref(bus_);
}

Result<std::string> GnomeShellBridge::textCall(const char* method) {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, method);
  const char* text = nullptr;
  if (!reply.message())
    return reply.failure();
  if (sd_bus_message_read(reply.message(), "s", &text) < 0)
    return GlimpseFailure{
        "", std::string("the shell's extension answered ") + method + " with no text"};
  return std::string(text);
}

Result<std::string> GnomeShellBridge::listWindows() {
  return textCall("ListWindows");
}

Result<std::string> GnomeShellBridge::listDisplays() {
  return textCall("ListDisplays");
}

Result<std::uint32_t> GnomeShellBridge::damageSerial(std::uint32_t window) {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, "DamageSerial", window);
  std::uint32_t serial = 0;
  if (!reply.message())
    return reply.failure();
  if (sd_bus_message_read(reply.message(), "u", &serial) < 0)
    return GlimpseFailure{"", "the shell's extension answered DamageSerial with no number"};
  return serial;
}

Result<Image> GnomeShellBridge::captureWindow(std::uint32_t window) {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, "CaptureWindow", window);
  if (!reply.message())
    return reply.failure();
  std::uint32_t width = 0, height = 0, stride = 0;
  const void* pixels = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read(reply.message(), "uuu", &width, &height, &stride) < 0 ||
      sd_bus_message_read_array(reply.message(), 'y', &pixels, &size) < 0 || width == 0 ||
      height == 0 || stride / 4 < width ||
      size < std::size_t{stride} * (height - 1) + std::size_t{width} * 4)
    return GlimpseFailure{"", "the shell's extension answered a window's pixels malformed"};
  // The shell's pixels are straight RGBA; the helper's are premultiplied BGRA.
  Image image = Image::make(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* source = static_cast<const std::uint8_t*>(pixels) + std::size_t{stride} * y;
    std::uint8_t* target = image.row(static_cast<int>(y));
    for (std::uint32_t x = 0; x < width; ++x, source += 4, target += 4) {
      const unsigned alpha = source[3];
      target[0] = static_cast<std::uint8_t>((source[2] * alpha + 127) / 255);
      target[1] = static_cast<std::uint8_t>((source[1] * alpha + 127) / 255);
      target[2] = static_cast<std::uint8_t>((source[0] * alpha + 127) / 255);
      target[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return image;
}

template <typename Append>
bool GnomeShellBridge::send(const char* method, Append append) {
  const MutexLock lock(mutex_);
  sd_bus_message* call = nullptr;
  const bool sent =
      sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, method) >= 0 &&
      append(call) && sd_bus_message_set_expect_reply(call, 0) >= 0 &&
      sd_bus_send(bus_, call, nullptr) >= 0 && sd_bus_flush(bus_) >= 0;
  sd_bus_message_unref(call);
  return sent;
}

bool GnomeShellBridge::placePanel(std::uint32_t panel, const CaptureRect& frame, double opacity,
                                  int level) {
  return send("PlacePanel", [&](sd_bus_message* call) {
    return sd_bus_message_append(call, "uiiiidi", panel, static_cast<int>(std::lround(frame.x)),
                                 static_cast<int>(std::lround(frame.y)),
                                 static_cast<int>(std::lround(frame.width)),
                                 static_cast<int>(std::lround(frame.height)), opacity, level) >= 0;
  });
}

bool GnomeShellBridge::paintPanel(std::uint32_t panel, const Image& pixels) {
  return send("PaintPanel", [&](sd_bus_message* call) {
    return sd_bus_message_append(call, "uuuu", panel, static_cast<std::uint32_t>(pixels.width),
                                 static_cast<std::uint32_t>(pixels.height),
                                 static_cast<std::uint32_t>(pixels.stride)) >= 0 &&
           sd_bus_message_append_array(call, 'y', pixels.pixels.data(), pixels.pixels.size()) >= 0;
  });
}

bool GnomeShellBridge::removePanel(std::uint32_t panel) {
  return send("RemovePanel",
              [&](sd_bus_message* call) { return sd_bus_message_append(call, "u", panel) >= 0; });
}

Result<std::unique_ptr<ShellSignalWatch>> ShellSignalWatch::start(
    const char* watch, const std::shared_ptr<Queue>& queue, Handler handler) {
  sd_bus* bus = openSessionBus();
  if (!bus)
    return GlimpseFailure{"", "the session bus cannot be reached"};
  std::unique_ptr<ShellSignalWatch> signals(new ShellSignalWatch(watch, bus, std::move(handler)));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const bool watching =
      sd_bus_match_signal(
          bus, nullptr, kService, kPath, kInterface, nullptr,
          [](sd_bus_message* message, void* data, sd_bus_error*) {
            static_cast<ShellSignalWatch*>(data)->handler_(message);
            return 0;
          },
          signals.get()) >= 0 &&
      sd_bus_call_method(bus, kService, kPath, kInterface, watch, &error, nullptr, "b", 1) >= 0;
  GlimpseFailure failure{"", error.message ? error.message : "the shell's extension refused"};
  sd_bus_error_free(&error);
  if (!watching)
    return failure;
  signals->readable_ = queue->watchReadable(sd_bus_get_fd(bus), [bus] {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
  });
  return signals;
}

ShellSignalWatch::~ShellSignalWatch() {
  readable_.reset();
  sd_bus_call_method(bus_, kService, kPath, kInterface, watch_, nullptr, nullptr, "b", 0);
  sd_bus_flush_close_unref(bus_);
}

}  // namespace glimpse
