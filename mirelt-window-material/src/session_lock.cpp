#include "session_lock.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace window_material {
namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kLockedHint = "LockedHint";

// The whole question, from connecting to the last reply, gets this long: the host calls it on
// its JavaScript thread, which a bus that never answers would otherwise hold for the bus's
// default of 90 seconds.
constexpr std::chrono::milliseconds kTimeLimit{250};

using Clock = std::chrono::steady_clock;

// Closed without flushing: flushing first waits for a bus that may never answer.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// The microseconds left until `deadline`; 0 once it has passed.
std::uint64_t microsecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

struct PendingReply {
  bool answered = false;
  Message reply;
};

int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& pending = *static_cast<PendingReply*>(data);
  pending.answered = true;
  if (!sd_bus_message_is_method_error(reply, nullptr)) {
    pending.reply.reset(sd_bus_message_ref(reply));
  }
  return 0;
}

// Calls `method` of the login manager with one text argument and runs the bus until the reply or
// `deadline`: empty on an error reply, a failed bus or a passed deadline. The bus's own steps
// (authentication, greeting) count against the same deadline.
Message callMethod(sd_bus* bus, Clock::time_point deadline, const char* path, const char* interface,
                   const char* method, const char* argument) {
  sd_bus_message* made = nullptr;
  if (sd_bus_message_new_method_call(bus, &made, kLoginService, path, interface, method) < 0) {
    return nullptr;
  }
  const Message call(made);
  PendingReply pending;
  sd_bus_slot* slot = nullptr;
  const std::uint64_t timeout = microsecondsUntil(deadline);
  if (timeout == 0 || sd_bus_message_append(call.get(), "s", argument) < 0 ||
      sd_bus_call_async(bus, &slot, call.get(), onReply, &pending, timeout) < 0) {
    return nullptr;
  }
  const Slot owned(slot);
  while (!pending.answered) {
    const std::uint64_t left = microsecondsUntil(deadline);
    if (left == 0) {
      return nullptr;
    }
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0 || (processed == 0 && sd_bus_wait(bus, left) < 0)) {
      return nullptr;
    }
  }
  return std::move(pending.reply);
}

std::optional<std::string> sessionPath(sd_bus* bus, Clock::time_point deadline) {
  const Message reply = callMethod(bus, deadline, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "GetSession", "auto");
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
  const Clock::time_point deadline = Clock::now() + kTimeLimit;
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) {
    return std::nullopt;
  }
  const Bus bus(opened);
  const std::optional<std::string> path = sessionPath(bus.get(), deadline);
  if (!path) {
    return std::nullopt;
  }
  const Message properties =
      callMethod(bus.get(), deadline, path->c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                 kSessionInterface);
  if (!properties) {
    return std::nullopt;
  }
  return lockedHintOf(properties.get());
}

}  // namespace window_material
