#include "platform/gnome/gnome_shell_bridge.h"

#include <sys/auxv.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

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
  template <typename... Arguments>
  Reply(sd_bus* bus, const char* method, const char* types, Arguments... arguments)
      : status_(sd_bus_call_method(bus, kService, kPath, kInterface, method, &error_, &reply_,
                                   types, arguments...)) {}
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

// The signals matched on a connection, kept while it is read so that the handler runs outside its
// lock.
struct SignalDelivery {
  explicit SignalDelivery(GnomeShellBridge::SignalHandler handler) : handler(std::move(handler)) {}
  ~SignalDelivery() {
    readable.reset();
    sd_bus_slot_unref(match);
    for (sd_bus_message* signal : received)
      sd_bus_message_unref(signal);
  }

  const GnomeShellBridge::SignalHandler handler;
  sd_bus_slot* match = nullptr;
  std::vector<sd_bus_message*> received;
  std::shared_ptr<void> readable;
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

std::unique_ptr<GnomeShellBridge> GnomeShellBridge::connect() {
  sd_bus* bus = openSessionBus();
  if (!bus)
    return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
  return std::unique_ptr<GnomeShellBridge>(new GnomeShellBridge(bus));
}

std::unique_ptr<GnomeShellBridge> GnomeShellBridge::open() {
  std::unique_ptr<GnomeShellBridge> bridge = connect();
  if (!bridge)
    return nullptr;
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
  const Reply reply(bus_, method, "");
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
  const Reply reply(bus_, "DamageSerial", "u", window);
  std::uint32_t serial = 0;
  if (!reply.message())
    return reply.failure();
  if (sd_bus_message_read(reply.message(), "u", &serial) < 0)
    return GlimpseFailure{"", "the shell's extension answered DamageSerial with no number"};
  return serial;
}

Result<GnomeShellBridge::HeldInput> GnomeShellBridge::heldInput() {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, "HeldInput", "");
  HeldInput held;
  int releasable = 0;
  if (!reply.message())
    return reply.failure();
  if (sd_bus_message_read(reply.message(), "ub", &held.buttons, &releasable) < 0)
    return GlimpseFailure{"", "the shell's extension answered HeldInput malformed"};
  held.modifiersReleasable = releasable != 0;
  return held;
}

Result<void> GnomeShellBridge::releaseModifiers() {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, "ReleaseModifiers", "");
  if (!reply.message())
    return reply.failure();
  return {};
}

Result<Image> GnomeShellBridge::captureWindow(std::uint32_t window) {
  const MutexLock lock(mutex_);
  const Reply reply(bus_, "CaptureWindow", "u", window);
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
                                  int level, bool interactive) {
  return send("PlacePanel", [&](sd_bus_message* call) {
    return sd_bus_message_append(call, "uiiiidib", panel, static_cast<int>(std::lround(frame.x)),
                                 static_cast<int>(std::lround(frame.y)),
                                 static_cast<int>(std::lround(frame.width)),
                                 static_cast<int>(std::lround(frame.height)), opacity, level,
                                 static_cast<int>(interactive)) >= 0;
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

std::shared_ptr<void> GnomeShellBridge::deliverSignals(const std::shared_ptr<Queue>& queue,
                                                       SignalHandler handler) {
  auto delivery = std::make_shared<SignalDelivery>(std::move(handler));
  const MutexLock lock(mutex_);
  if (sd_bus_match_signal(
          bus_, &delivery->match, kService, kPath, kInterface, nullptr,
          [](sd_bus_message* signal, void* data, sd_bus_error*) {
            static_cast<SignalDelivery*>(data)->received.push_back(sd_bus_message_ref(signal));
            return 0;
          },
          delivery.get()) < 0)
    return nullptr;
  // The handler may release the delivery and the bridge: nothing of either is used after it.
  const auto read = [this, weak = std::weak_ptr(delivery)] {
    const std::shared_ptr<SignalDelivery> alive = weak.lock();
    if (!alive)
      return;
    std::vector<sd_bus_message*> received;
    {
      const MutexLock readLock(mutex_);
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      received.swap(alive->received);
    }
    for (sd_bus_message* signal : received) {
      alive->handler(signal);
      sd_bus_message_unref(signal);
    }
  };
  delivery->readable = queue->watchReadable(sd_bus_get_fd(bus_), read);
  // A reply awaited before may have read signals that the descriptor no longer tells of.
  queue->async(read);
  return delivery;
}

Result<std::unique_ptr<ShellSignalWatch>> ShellSignalWatch::start(
    ShellWatch watch, const std::shared_ptr<Queue>& queue,
    GnomeShellBridge::SignalHandler handler) {
  std::unique_ptr<GnomeShellBridge> bridge = GnomeShellBridge::connect();
  if (!bridge)
    return GlimpseFailure{"", "the session bus cannot be reached"};
  {
    const MutexLock lock(bridge->mutex_);
    const Reply reply(bridge->bus_, watch.method, watch.type, watch.watched);
    if (!reply.message())
      return GlimpseFailure{"", std::string("the shell's extension did not answer ") +
                                    watch.method + ": " + reply.failure().message};
  }
  std::unique_ptr<ShellSignalWatch> signals(new ShellSignalWatch(watch, std::move(bridge)));
  signals->signals_ = signals->bridge_->deliverSignals(queue, std::move(handler));
  if (!signals->signals_)
    return GlimpseFailure{"", "the session bus refused to match the shell's signals"};
  return signals;
}

ShellSignalWatch::~ShellSignalWatch() {
  signals_.reset();
  bridge_->send(watch_.method, [this](sd_bus_message* call) {
    return sd_bus_message_append(call, watch_.type, 0) >= 0;
  });
}

}  // namespace glimpse
