#include "platform/xdg/desktop_accent.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "core/trace.h"

namespace glimpse {

namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "accent-color";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Calls `method` (namespace, key) and returns the reply, or null when it failed.
Message callSettings(sd_bus* bus, const char* method, std::chrono::milliseconds timeout) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, kPortalService, kPortalPath, kSettingsInterface,
                                     method) < 0) {
    return nullptr;
  }
  Message request(call);
  if (sd_bus_message_append(call, "ss", kNamespace, kKey) < 0)
    return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const auto microseconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  const int status = sd_bus_call(bus, call, microseconds, &error, &reply);
  if (status < 0)
    trace("accent", "settings portal ", method, ": ", error.message ? error.message : "failed");
  sd_bus_error_free(&error);
  return status < 0 ? nullptr : Message(reply);
}

// Reads the colour from a reply that holds it inside `variants` levels of variant.
std::optional<PanelColor> readColour(sd_bus_message* reply, int variants) {
  for (int level = 1; level < variants; ++level) {
    if (sd_bus_message_enter_container(reply, 'v', "v") <= 0)
      return std::nullopt;
  }
  if (sd_bus_message_enter_container(reply, 'v', "(ddd)") <= 0)
    return std::nullopt;
  double red = -1, green = -1, blue = -1;
  if (sd_bus_message_read(reply, "(ddd)", &red, &green, &blue) <= 0)
    return std::nullopt;
  auto inRange = [](double value) { return value >= 0 && value <= 1; };
  if (!inRange(red) || !inRange(green) || !inRange(blue))
    return std::nullopt;  // the portal's way of saying that no accent is set
  return PanelColor{red, green, blue, 1};
}

}  // namespace

std::optional<PanelColor> readPortalAccentColor(std::chrono::milliseconds timeout) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0)
    return std::nullopt;
  std::unique_ptr<sd_bus, BusDeleter> bus(opened);
  // ReadOne gives the value in one variant; portals older than it only have Read, two variants.
  if (Message reply = callSettings(bus.get(), "ReadOne", timeout))
    return readColour(reply.get(), 1);
  if (Message reply = callSettings(bus.get(), "Read", timeout))
    return readColour(reply.get(), 2);
  return std::nullopt;
}

}  // namespace glimpse
