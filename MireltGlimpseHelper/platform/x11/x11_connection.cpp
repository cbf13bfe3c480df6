#include "platform/x11/x11_connection.h"

#include <sys/socket.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "core/trace.h"
#include "dispatch/mutex.h"
#include "platform/x11/x11_errors.h"

namespace glimpse {

namespace {

// One connection attempt, shared by the waiting caller and the thread that connects. A caller
// that gives up leaves the thread to close whatever connection it makes later.
struct ConnectAttempt {
  Mutex mutex;
  ConditionVariable finished;
  bool done GLIMPSE_GUARDED_BY(mutex) = false;
  bool abandoned GLIMPSE_GUARDED_BY(mutex) = false;
  XcbConnection connection GLIMPSE_GUARDED_BY(mutex);
  int screenNumber GLIMPSE_GUARDED_BY(mutex) = 0;
};

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const char* display) {
  auto attempt = std::make_shared<ConnectAttempt>();
  std::optional<std::string> name;
  if (display != nullptr)
    name = display;
  // xcb_connect blocks until the server answers the connection setup; it gets its own thread
  // so that a silent server costs the deadline and no more.
  std::thread([attempt, name] {
    int screenNumber = 0;
    XcbConnection connection(xcb_connect(name ? name->c_str() : nullptr, &screenNumber));
    MutexLock lock(attempt->mutex);
    // A caller that gave up has gone: the connection closes here.
    if (attempt->abandoned)
      return;
    attempt->connection = std::move(connection);
    attempt->screenNumber = screenNumber;
    attempt->done = true;
    attempt->finished.notifyAll();
  }).detach();

  MutexLock lock(attempt->mutex);
  if (!attempt->finished.waitFor(attempt->mutex, kConnectDeadline,
                                 [&]()
                                     GLIMPSE_REQUIRES(attempt->mutex) { return attempt->done; })) {
    attempt->abandoned = true;
    return nullptr;
  }
  XcbConnection connection = std::move(attempt->connection);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    const char* name = display != nullptr ? display : std::getenv("DISPLAY");
    trace("x11", "cannot connect to the X display \"", name != nullptr ? name : "",
          "\" (xcb error ", connection != nullptr ? xcb_connection_has_error(connection) : -1,
          "): the X11 areas are not served");
    return nullptr;
  }
  return std::shared_ptr<X11Connection>(
      new X11Connection(std::move(connection), attempt->screenNumber));
}

X11Connection::X11Connection(XcbConnection connection, int screenNumber)
    : connection_(std::move(connection)), screenNumber_(screenNumber) {
  // Watched from the first round trip on: even the set-up below must not wait forever.
  watchdogThread_ = std::thread([this] { watch(); });
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber_ && iterator.rem > 0; ++i)
    xcb_screen_next(&iterator);
  screen_ = iterator.data;
}

X11Connection::~X11Connection() {
  {
    MutexLock lock(watchdogMutex_);
    stopping_ = true;
  }
  watchdogWake_.notifyAll();
  if (watchdogThread_.joinable())
    watchdogThread_.join();
  if (pumpThread_.joinable()) {
    if (alive()) {
      xcb_client_message_event_t wake{};
      wake.response_type = XCB_CLIENT_MESSAGE;
      wake.format = 32;
      wake.window = wakeWindow_;
      wake.type = wakeAtom_;
      xcb_send_event(connection_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&wake));
      xcb_flush(connection_);
    } else {
      // After a connection error XCB stops using the socket but may leave the pump blocked in a
      // read on it; shutting the socket down ends that read.
      ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
    }
    pumpThread_.join();
  }
  if (ewmh_.connection != nullptr)
    xcb_ewmh_connection_wipe(&ewmh_);
}

xcb_ewmh_connection_t& X11Connection::ewmh() {
  std::call_once(ewmhInterned_, [this] {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
  });
  return ewmh_;
}

void X11Connection::selectRootEvents(std::uint32_t mask) {
  MutexLock lock(rootEventsMutex_);
  const auto attributes = takeReply(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, root()), nullptr));
  const std::uint32_t selected = (attributes ? attributes->your_event_mask : 0) | mask;
  xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &selected);
  xcb_flush(connection_);
}

xcb_atom_t X11Connection::atom(std::string_view name) {
  {
    MutexLock lock(atomsMutex_);
    if (auto found = atoms_.find(name); found != atoms_.end())
      return found->second;
  }
  auto reply = takeReply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()),
      nullptr));
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  MutexLock lock(atomsMutex_);
  atoms_.emplace(std::string(name), value);
  return value;
}

const xcb_query_extension_reply_t* X11Connection::extension(xcb_extension_t* id) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, id);
  return data != nullptr && data->present ? data : nullptr;
}

int X11Connection::addEventHandler(EventHandler handler) {
  MutexLock lock(handlersMutex_);
  // The pump starts with the first handler: until then nobody reads events, and a thread reading
  // the connection would take every reply first and hand it on, a thread switch per round trip.
  if (!pumpThread_.joinable()) {
    // A private window that the destructor sends an event to, so that the pump wakes and ends.
    wakeWindow_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, wakeWindow_, root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    wakeAtom_ = atom("_MIRELT_GLIMPSE_WAKE");
    pumpThread_ = std::thread([this] { pump(); });
  }
  const int id = nextHandlerId_++;
  handlers_.emplace(id, std::make_shared<EventHandler>(std::move(handler)));
  return id;
}

void X11Connection::removeEventHandler(int id) {
  MutexLock lock(handlersMutex_);
  handlers_.erase(id);
}

void X11Connection::pump() {
  while (!stopping_) {
    xcb_generic_event_t* event = xcb_wait_for_event(connection_);
    if (event == nullptr) {
      trace("x11", "the connection to the X server ended (xcb error ",
            xcb_connection_has_error(connection_), ")");
      return;
    }
    // The errors of requests whose replies nobody waits for arrive here.
    if (event->response_type == 0) {
      trace("x11", "request failed: ",
            describeXError(connection_, *reinterpret_cast<xcb_generic_error_t*>(event)));
    }
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
      MutexLock lock(handlersMutex_);
      for (const auto& [id, handler] : handlers_)
        handlers.push_back(handler);
    }
    for (const auto& handler : handlers)
      (*handler)(*event);
    std::free(event);
  }
}

}  // namespace glimpse

namespace glimpse {

void X11Connection::watch() {
  MutexLock lock(watchdogMutex_);
  while (!watchdogWake_.waitFor(watchdogMutex_, kWatchdogInterval,
                                [this] { return stopping_.load(); })) {
    lock.unlock();
    const bool answered = answersRoundTrip();
    lock.lock();
    if (!answered && !stopping_) {
      ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
      return;
    }
  }
}

bool X11Connection::answersRoundTrip() {
  if (!alive())
    return true;
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
  xcb_flush(connection_);
  const auto deadline = std::chrono::steady_clock::now() + kRoundTripDeadline;
  MutexLock lock(watchdogMutex_);
  while (!stopping_) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The pump thread reads the socket; this only looks at what has arrived.
    if (xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error) != 0 || !alive()) {
      std::free(reply);
      std::free(error);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    watchdogWake_.waitFor(watchdogMutex_, std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace glimpse
