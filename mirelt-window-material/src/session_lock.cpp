#include "session_lock.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace window_material {
namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kLockedHint = "LockedHint";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Message callMethod(sd_bus* bus, const char* path, const char* interface, const char* method,
                   const char* argument) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int status = sd_bus_call_method(bus, kLoginService, path, interface, method, &error, &reply,
                                        "s", argument);
  sd_bus_error_free(&error);
  return Message(status < 0 ? nullptr : reply);
}

std::optional<std::string> sessionPath(sd_bus* bus) {
  const Message reply = callMethod(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "GetSession", "auto");
  const char* path = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "o", &path) < 0) {
    return std::nullopt;
  }
  return std::string(path);
}

// Reads the variant at the cursor: the truth value of a number, empty for anything else.
std::optional<bool> readNumberTruth(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT ||
      std::strlen(contents) != 1 ||
      sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) < 0) {
    return std::nullopt;
  }
  union {
    int boolean;
    std::uint8_t byte;
    std::int16_t int16;
    std::uint16_t uint16;
    std::int32_t int32;
    std::uint32_t uint32;
    std::int64_t int64;
    std::uint64_t uint64;
    double real;
  } value{};
  const char valueType = contents[0];
  if (!std::strchr("bynqiuxtd", valueType) ||
      sd_bus_message_read_basic(message, valueType, &value) < 0) {
    return std::nullopt;
  }
  switch (valueType) {
    case SD_BUS_TYPE_BOOLEAN:
      return value.boolean != 0;
    case SD_BUS_TYPE_BYTE:
      return value.byte != 0;
    case SD_BUS_TYPE_INT16:
      return value.int16 != 0;
    case SD_BUS_TYPE_UINT16:
      return value.uint16 != 0;
    case SD_BUS_TYPE_INT32:
      return value.int32 != 0;
    case SD_BUS_TYPE_UINT32:
      return value.uint32 != 0;
    case SD_BUS_TYPE_INT64:
      return value.int64 != 0;
    case SD_BUS_TYPE_UINT64:
      return value.uint64 != 0;
    default:
      return value.real != 0;
  }
}

// Finds "LockedHint" in the session's property dictionary (a{sv}).
std::optional<bool> lockedHintOf(sd_bus_message* properties) {
  if (sd_bus_message_enter_container(properties, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
    return std::nullopt;
  }
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(properties, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(properties, SD_BUS_TYPE_STRING, &name) < 0) {
      return std::nullopt;
    }
    if (std::strcmp(name, kLockedHint) == 0) {
      return readNumberTruth(properties);
    }
    if (sd_bus_message_skip(properties, "v") < 0 || sd_bus_message_exit_container(properties) < 0) {
      return std::nullopt;
    }
  }
  if (entered < 0) {
    return std::nullopt;
  }
  return false;
}

}  // namespace

std::optional<bool> readSessionLocked() {
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) {
    return std::nullopt;
  }
  const Bus bus(opened);
  const std::optional<std::string> path = sessionPath(bus.get());
  if (!path) {
    return std::nullopt;
  }
  const Message properties = callMethod(bus.get(), path->c_str(), "org.freedesktop.DBus.Properties",
                                        "GetAll", kSessionInterface);
  if (!properties) {
    return std::nullopt;
  }
  return lockedHintOf(properties.get());
}

}  // namespace window_material
