/*
 * Opens a connection to the compositor, keeps a list of the globals it announces, and reads its
 * events against a deadline. open() fills the list with one round trip, after which bindGlobal can
 * look interfaces up in it. roundtrip waits through dispatchOnce, which joins prepareRead and
 * finishRead around a wait on the socket. Callbacks run inside the dispatch calls, on the thread
 * that makes them.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/trace.h"

namespace glimpse {

namespace {

void announceGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  static_cast<std::vector<WaylandConnection::Global>*>(data)->push_back({name, interface, version});
}

void removeGlobal(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = *static_cast<std::vector<WaylandConnection::Global>*>(data);
  std::erase_if(globals, [name](const WaylandConnection::Global& g) { return g.name == name; });
}

constexpr wl_registry_listener kRegistryListener{announceGlobal, removeGlobal};

// Each callback fires once. A true flag also tells roundtrip that the callback is already
// destroyed.
void markDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

constexpr wl_callback_listener kSyncListener{markDone};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(std::chrono::milliseconds deadline) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    trace("wayland", "cannot connect to the compositor: ", std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  connection->registry_.reset(wl_display_get_registry(display));
  wl_registry_add_listener(connection->registry_, &kRegistryListener, &connection->globals_);
  if (!connection->roundtrip(deadline)) {
    trace("wayland", "the compositor did not answer its registry within ", deadline.count(), " ms");
    return nullptr;
  }
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {}

WaylandConnection::~WaylandConnection() = default;

// With several globals of one interface, such as two outputs, the first in the list is returned.
std::optional<WaylandConnection::Global> WaylandConnection::global(
    std::string_view interface) const {
  const auto found = std::find_if(globals_.begin(), globals_.end(), [interface](const Global& g) {
    return g.interface == interface;
  });
  if (found == globals_.end())
    return std::nullopt;
  return *found;
}

void* WaylandConnection::bindGlobal(const wl_interface& interface, std::uint32_t maximumVersion) {
  const std::optional<Global> offered = global(interface.name);
  if (!offered)
    return nullptr;
  // An offer of 4, a maximum of 2 and a built-in protocol version of 3 give 2. A higher version
  // could bring events for which the caller's listener has no entry.
  const std::uint32_t version =
      std::min({offered->version, maximumVersion, static_cast<std::uint32_t>(interface.version)});
  return wl_registry_bind(registry_, offered->name, &interface, version);
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds deadline) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  if (dispatchUntil([&done] { return done; }, std::chrono::steady_clock::now() + deadline))
    return true;
  // Unanswered: the callback must not write to `done` once this returns.
  if (!done)
    wl_callback_destroy(callback);
  return false;
}

int WaylandConnection::prepareRead(std::chrono::steady_clock::time_point deadline) {
  if (wl_display_dispatch_pending(display_) < 0)
    return -1;
  // libwayland refuses to prepare a read while events are queued, so the queue is emptied until it
  // agrees.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0)
      return -1;
  }
  const int fd = wl_display_get_fd(display_);
  // EAGAIN means the socket is full, so the rest goes out once it is writable. On failure the read
  // is given up here, so a caller that gets -1 must not call finishRead.
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN || !waitUntilReady(fd, POLLOUT, deadline)) {
      wl_display_cancel_read(display_);
      return -1;
    }
  }
  return fd;
}

bool WaylandConnection::finishRead(bool readable) {
  if (!readable) {
    wl_display_cancel_read(display_);
    return true;
  }
  if (wl_display_read_events(display_) < 0)
    return false;
  return wl_display_dispatch_pending(display_) >= 0;
}

bool WaylandConnection::dispatchOnce(std::chrono::steady_clock::time_point deadline) {
  const int fd = prepareRead(deadline);
  if (fd < 0)
    return false;
  const bool readable = waitUntilReady(fd, POLLIN, deadline);
  // finishRead comes first so that the prepared read is released on a timeout too; it then returns
  // true, and `readable` makes the result false.
  return finishRead(readable) && readable;
}

}  // namespace glimpse
