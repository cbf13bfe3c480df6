/*
 * Speaks the screen-cast portal's D-Bus interface through sd-bus. GetAll and OpenPipeWireRemote
 * are answered by their method reply, while CreateSession, SelectSources and Start go through
 * request(), where the real answer comes in a Response signal. Either way an entry in
 * State::pending holds the callbacks, and a repeating timer on the queue processes the bus, which
 * runs them. The session handle learned from CreateSession is sent with each later step, so that
 * call has to succeed first; close() drops what is pending and ends the portal session.
 */
#include "platform/portal/sd_bus_portal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <string>

#include "core/trace.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";
// How often the bus is processed while a reply is awaited. The session's own deadlines bound
// how long; this bounds how late a reply is seen.
constexpr Duration kPumpInterval = 5ms;
// Calls whose answer is only an acknowledgement (the Request object) or a property.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

Bus openUserBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0)
    return nullptr;
  return Bus(bus);
}

GlimpseFailure messageFailure(sd_bus_message* message) {
  const sd_bus_error* error = sd_bus_message_get_error(message);
  return {"", error && error->message ? error->message : "the call failed"};
}

// Reads an a{sv} whose entries `read` takes by key (entering the variant itself); entries it
// does not take are skipped.
template <typename Read>
bool readDictionary(sd_bus_message* message, Read read) {
  // When read returns false it must have left the variant unread, since the skip steps over
  // exactly that one value. An empty dictionary gives true without read being called; a false
  // result means the message could not be read.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0)
    return false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0)
      return false;
    if (!read(std::string_view(key)) && sd_bus_message_skip(message, "v") < 0)
      return false;
    if (sd_bus_message_exit_container(message) < 0)
      return false;
  }
  return sd_bus_message_exit_container(message) >= 0;
}

// Only type[0] is read, so type must be a single basic type: "u" with a std::uint32_t behind
// value, "s" with a const char*. A string read this way belongs to the message and must be copied
// to outlive it.
bool readVariant(sd_bus_message* message, const char* type, void* value) {
  return sd_bus_message_enter_container(message, 'v', type) > 0 &&
         sd_bus_message_read_basic(message, type[0], value) >= 0 &&
         sd_bus_message_exit_container(message) >= 0;
}

// Enters the variant, the array and then one struct for each stream, and leaves them in reverse
// order, as sd-bus reads a message strictly in sequence. A stream that cannot be read gives
// nullopt, not the streams read so far, while an empty array gives an empty list.
std::optional<std::vector<ScreenCastStream>> readStreams(sd_bus_message* message) {
  std::vector<ScreenCastStream> streams;
  if (sd_bus_message_enter_container(message, 'v', "a(ua{sv})") <= 0 ||
      sd_bus_message_enter_container(message, 'a', "(ua{sv})") <= 0)
    return std::nullopt;
  while (sd_bus_message_enter_container(message, 'r', "ua{sv}") > 0) {
    ScreenCastStream stream;
    if (sd_bus_message_read(message, "u", &stream.node) < 0)
      return std::nullopt;
    const bool read = readDictionary(message, [&](std::string_view key) {
      if (key != "size")
        return false;
      std::int32_t width = 0, height = 0;
      // Width and height are stored only when the whole pair was read; otherwise the size stays 0
      // by 0.
      if (sd_bus_message_enter_container(message, 'v', "(ii)") > 0 &&
          sd_bus_message_read(message, "(ii)", &width, &height) >= 0) {
        stream.width = width;
        stream.height = height;
      }
      sd_bus_message_exit_container(message);
      return true;
    });
    if (!read || sd_bus_message_exit_container(message) < 0)
      return std::nullopt;
    streams.push_back(stream);
  }
  sd_bus_message_exit_container(message);
  sd_bus_message_exit_container(message);
  return streams;
}

// What every call adds to its options: nothing, or the request's token.
using AppendArguments = std::function<int(sd_bus_message* call, const std::string& handleToken)>;

class SdBusScreenCast : public ScreenCastPortal {
 public:
  SdBusScreenCast(Bus bus, std::shared_ptr<Queue> queue)
      : state_(std::make_shared<State>(std::move(bus))), queue_(std::move(queue)) {}
  ~SdBusScreenCast() override { close(); }

  void readProperties(Reply<ScreenCastProperties> reply) override {
    call(
        "org.freedesktop.DBus.Properties", "GetAll",
        [](sd_bus_message* call, const std::string&) {
          return sd_bus_message_append(call, "s", kScreenCast);
        },
        [reply](sd_bus_message* message) {
          ScreenCastProperties properties;
          // A property missing from the answer keeps its default 0, which the session takes as an
          // old version or as nothing offered.
          const bool read = readDictionary(message, [&](std::string_view key) {
            if (key == "version")
              return readVariant(message, "u", &properties.version);
            if (key == "AvailableSourceTypes")
              return readVariant(message, "u", &properties.availableSourceTypes);
            if (key == "AvailableCursorModes")
              return readVariant(message, "u", &properties.availableCursorModes);
            return false;
          });
          if (!read)
            reply(GlimpseFailure{"", "unreadable properties"});
          else
            reply(properties);
        },
        reply);
  }

  void createSession(Reply<PortalResponse> reply) override {
    request(
        "CreateSession",
        [](sd_bus_message* call, const std::string& token) {
          return sd_bus_message_append(call, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                       "session_handle_token", "s", token.c_str());
        },
        [this, reply](PortalResponse response, sd_bus_message* results) {
          if (response == PortalResponse::success) {
            readDictionary(results, [&](std::string_view key) {
              const char* handle = nullptr;
              if (key != "session_handle" || !readVariant(results, "s", &handle))
                return false;
              state_->sessionHandle = handle;
              return true;
            });
            // Success without a handle counts as a failure, as no later step could name its
            // session.
            if (state_->sessionHandle.empty()) {
              reply(GlimpseFailure{"", "no session handle"});
              return;
            }
          }
          reply(response);
        },
        reply);
  }

  void selectSources(const SourceSelection& selection, Reply<PortalResponse> reply) override {
    const std::string session = state_->sessionHandle;
    request(
        "SelectSources",
        [session, selection](sd_bus_message* call, const std::string& token) {
          // The dictionary is opened by hand because its length varies: five entries, and a sixth
          // when there is a restore token. Each step runs only while status is not negative, so
          // the first error is what call() sees. The bool goes in as an int, which is what sd-bus
          // takes from the argument list for "b".
          int status = sd_bus_message_append(call, "o", session.c_str());
          if (status >= 0)
            status = sd_bus_message_open_container(call, 'a', "{sv}");
          if (status >= 0)
            status = sd_bus_message_append(call, "{sv}{sv}{sv}{sv}{sv}", "handle_token", "s",
                                           token.c_str(), "types", "u", selection.types, "multiple",
                                           "b", static_cast<int>(selection.multiple), "cursor_mode",
                                           "u", selection.cursorMode, "persist_mode", "u",
                                           selection.persistMode);
          if (status >= 0 && selection.restoreToken)
            status = sd_bus_message_append(call, "{sv}", "restore_token", "s",
                                           selection.restoreToken->c_str());
          return status < 0 ? status : sd_bus_message_close_container(call);
        },
        [reply](PortalResponse response, sd_bus_message*) { reply(response); }, reply);
  }

  void start(Reply<StartReply> reply) override {
    const std::string session = state_->sessionHandle;
    request(
        "Start",
        [session](sd_bus_message* call, const std::string& token) {
          return sd_bus_message_append(call, "osa{sv}", session.c_str(), "", 1, "handle_token", "s",
                                       token.c_str());
        },
        [reply](PortalResponse response, sd_bus_message* results) {
          StartReply started{.response = response};
          if (response == PortalResponse::success) {
            readDictionary(results, [&](std::string_view key) {
              if (key == "streams") {
                // Streams that cannot be read become an empty list, which the session reports as
                // no stream started.
                started.streams = readStreams(results).value_or(std::vector<ScreenCastStream>{});
                return true;
              }
              const char* token = nullptr;
              if (key != "restore_token" || !readVariant(results, "s", &token))
                return false;
              started.restoreToken = token;
              return true;
            });
          }
          reply(std::move(started));
        },
        reply);
  }

  void openPipeWireRemote(Reply<int> reply) override {
    const std::string session = state_->sessionHandle;
    call(
        kScreenCast, "OpenPipeWireRemote",
        [session](sd_bus_message* call, const std::string&) {
          return sd_bus_message_append(call, "oa{sv}", session.c_str(), 0);
        },
        [reply](sd_bus_message* message) {
          // The copy made below gets a number of at least 3, so it never takes the place of a
          // closed standard stream, and it is closed on exec.
          int fd = -1;
          if (sd_bus_message_read(message, "h", &fd) < 0) {
            reply(GlimpseFailure{"", "no descriptor in the reply"});
            return;
          }
          // The descriptor belongs to the message; the caller gets its own.
          const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
          if (own < 0)
            reply(GlimpseFailure{"", "could not keep the descriptor"});
          else
            reply(own);
        },
        reply);
  }

  void close() override {
    // The pump stops and the entries go first, so no awaited reply is delivered once closing has
    // begun. The Close call waits for its answer and ignores it. Clearing the handle makes a
    // second close(), such as the destructor's, send nothing.
    pump_.cancel();
    state_->pending.clear();
    if (!state_->sessionHandle.empty()) {
      sd_bus_call_method(state_->bus.get(), kService, state_->sessionHandle.c_str(), kSession,
                         "Close", nullptr, nullptr, "");
      state_->sessionHandle.clear();
    }
  }

 private:
  // One call in flight: its reply slot and, for a request, the slot of its Response match.
  struct Pending {
    // An entry is done once both callbacks are empty; the pump then removes it.
    std::function<void(sd_bus_message*)> onReply;
    std::function<void(sd_bus_message*)> onResponse;
    sd_bus_slot* call = nullptr;
    sd_bus_slot* response = nullptr;
    // sd-bus holds a raw pointer to this entry for as long as a slot lives, so the slots must go
    // with it or a late reply would reach a destroyed entry.
    ~Pending() {
      sd_bus_slot_unref(call);
      sd_bus_slot_unref(response);
    }
  };
  struct State {
    explicit State(Bus bus) : bus(std::move(bus)) {}
    // Declared before pending, so the slots are released before the bus is closed.
    Bus bus;
    std::string sessionHandle;
    // A list, because sd-bus and the closures keep the addresses of entries, which must not move
    // when others are added or removed.
    std::list<Pending> pending;
    unsigned requests = 0;
  };
  using Failed = std::function<void(GlimpseFailure)>;

  // Calls `method` of `interface` on the portal: `onReply` reads a successful reply, `onFailure`
  // hears of a call that could not be sent or that the bus answered with an error.
  void call(const char* interface, const char* method, const AppendArguments& append,
            std::function<void(sd_bus_message*)> onReply, Failed onFailure,
            const std::string& handleToken = "") {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(state_->bus.get(), &message, kService, kPath, interface,
                                       method) < 0 ||
        append(message, handleToken) < 0) {
      sd_bus_message_unref(message);
      onFailure({"", std::string("could not ask ") + method});
      return;
    }
    Pending& pending = state_->pending.emplace_back();
    // A call that ran into its timeout also arrives here, as an error message that sd-bus makes
    // itself, so it ends in onFailure like an error from the portal.
    pending.onReply = [onReply = std::move(onReply), onFailure](sd_bus_message* reply) {
      if (sd_bus_message_is_method_error(reply, nullptr))
        onFailure(messageFailure(reply));
      else
        onReply(reply);
    };
    const int status = sd_bus_call_async(
        state_->bus.get(), &pending.call, message,
        [](sd_bus_message* reply, void* data, sd_bus_error*) {
          auto* pending = static_cast<Pending*>(data);
          // The callback is taken out before it runs. That marks the entry as done, and the
          // closure stays alive even if it leads to close(), which destroys the entry.
          if (auto onReply = std::exchange(pending->onReply, nullptr))
            onReply(reply);
          return 0;
        },
        &pending, kCallTimeoutMicroseconds);
    sd_bus_message_unref(message);
    if (status < 0) {
      pending.onReply = nullptr;
      onFailure({"", std::string("could not send ") + method});
      return;
    }
    pumpWhilePending();
  }

  // Calls a request method of the ScreenCast interface: `onResponse` gets the answer of its
  // Response signal and the results, `onFailure` a request the portal did not take.
  void request(const char* method, const AppendArguments& append,
               std::function<void(PortalResponse, sd_bus_message*)> onResponse, Failed onFailure) {
    // The Request object's path is worked out before the call: the unique name without its colon,
    // dots made underscores, then the token. With the name ":1.42", process 900 and the first
    // request it ends in "/request/1_42/mirelt_glimpse_900_1". The counter keeps the tokens of one
    // connection apart, so a late Response cannot reach another request's match.
    const char* unique = nullptr;
    sd_bus_get_unique_name(state_->bus.get(), &unique);
    std::string sender = unique ? unique + 1 : "";
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string token =
        "mirelt_glimpse_" + std::to_string(::getpid()) + "_" + std::to_string(++state_->requests);
    const std::string path = std::string(kPath) + "/request/" + sender + "/" + token;
    // The match is in place before the call, so a Response sent at once is not missed.
    Pending& watch = state_->pending.emplace_back();
    watch.onResponse = [onResponse = std::move(onResponse), onFailure](sd_bus_message* signal) {
      std::uint32_t response = 0;
      if (sd_bus_message_read(signal, "u", &response) < 0) {
        onFailure({"", "unreadable response"});
        return;
      }
      // An answer above 2 counts as other: 7 becomes 2. The read has moved past the number, so
      // signal now stands at the results.
      onResponse(static_cast<PortalResponse>(std::min<std::uint32_t>(response, 2)), signal);
    };
    if (sd_bus_match_signal(
            state_->bus.get(), &watch.response, kService, path.c_str(), kRequest, "Response",
            [](sd_bus_message* signal, void* data, sd_bus_error*) {
              auto* watch = static_cast<Pending*>(data);
              if (auto onResponse = std::exchange(watch->onResponse, nullptr))
                onResponse(signal);
              return 0;
            },
            &watch) < 0) {
      watch.onResponse = nullptr;
      onFailure({"", "could not watch the request"});
      return;
    }
    // A good method reply is ignored, since the Response signal decides. After a failure the watch
    // is emptied, so a Response is no longer passed on and the pump can remove the entry.
    call(
        kScreenCast, method, append, [](sd_bus_message*) {},
        [&watch, onFailure](GlimpseFailure failure) {
          watch.onResponse = nullptr;
          onFailure(std::move(failure));
        },
        token);
  }

  // Starts the timer only if none is running, so calls share one. It holds the state weakly and
  // thus does not keep the bus open; once started, it runs until close() cancels it.
  void pumpWhilePending() {
    if (pump_.valid() && !pump_.cancelled())
      return;
    pump_ = queue_->every(kPumpInterval, kPumpInterval, [weak = std::weak_ptr<State>(state_)] {
      // The shared pointer holds State for the whole round, so a reply that destroys the portal
      // object does not take the bus away underneath the loop.
      if (std::shared_ptr<State> state = weak.lock()) {
        // Each call handles at most one message and returns 0 when nothing is left, so one round
        // drains all that has arrived.
        while (sd_bus_process(state->bus.get(), nullptr) > 0) {
        }
        state->pending.remove_if(
            [](const Pending& pending) { return !pending.onReply && !pending.onResponse; });
      }
    });
  }

  const std::shared_ptr<State> state_;
  const std::shared_ptr<Queue> queue_;
  TimerHandle pump_;
};

}  // namespace

// Asks over a connection of its own and blocks for the reply up to the timeout, which sd-bus takes
// in microseconds: 500 ms becomes 500000. version stays 0 when a step of the chain fails, so a
// portal that is absent, silent or unreadable gives false.
bool sessionBusOffersScreenCast(std::chrono::milliseconds timeout) {
  Bus bus = openUserBus();
  if (!bus)
    return false;
  // Reading the version starts the portal when the bus can activate it.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_message* call = nullptr;
  std::uint32_t version = 0;
  if (sd_bus_message_new_method_call(bus.get(), &call, kService, kPath,
                                     "org.freedesktop.DBus.Properties", "Get") >= 0 &&
      sd_bus_message_append(call, "ss", kScreenCast, "version") >= 0 &&
      sd_bus_call(bus.get(), call,
                  static_cast<std::uint64_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()),
                  &error, &reply) >= 0) {
    readVariant(reply, "u", &version);
  } else {
    trace("portal", "no screen-cast portal: ", error.message ? error.message : "no bus");
  }
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return version > 0;
}

// Gives null when there is no user bus to connect to, so the caller has to check. Otherwise the
// returned object owns the connection.
std::unique_ptr<ScreenCastPortal> openSessionBusScreenCast(std::shared_ptr<Queue> queue) {
  Bus bus = openUserBus();
  if (!bus)
    return nullptr;
  return std::make_unique<SdBusScreenCast>(std::move(bus), std::move(queue));
}

}  // namespace glimpse
