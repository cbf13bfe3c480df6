/*
 * Talks to sway over its IPC socket and turns the JSON replies into views, outputs and the place
 * of one window. One-shot queries open a connection, send a framed message, read one reply and
 * close. SwayWindowFollower instead keeps a subscribed connection: update() collects bytes and
 * cuts them into messages, and take() asks for a new tree when an event may have moved the window,
 * then stores the window's rectangle from the reply. The follower allows one tree request at a
 * time, tracked by treeAwaited_. Unreadable replies yield nothing instead of partial data.
 */
#include "platform/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <unordered_map>

#include "core/file_io.h"
#include "core/result.h"
#include "core/trace.h"

namespace glimpse {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The braces above leave out a string terminator, so the magic takes 6 bytes and the header 14:
// magic, payload length, message type.
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
// A reply carries the type of its request, which subscribe() and SwayWindowFollower::take() use to
// recognize it.
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kGetOutputs = 3;

using nlohmann::json;

// Missing fields count as 0. A field that is no number throws, and the callers' handlers for
// json::exception then refuse the whole reply.
CaptureRect rectOf(const json& value) {
  if (!value.is_object())
    return {};
  return {value.value("x", 0.0), value.value("y", 0.0), value.value("width", 0.0),
          value.value("height", 0.0)};
}

// A missing key, a null or a value of another type gives an empty string instead of an exception.
std::string textOf(const json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A container's id as a window number: an integer within unsigned 32 bits, short of the largest,
// which stands for the window the user picks in the portal's dialog. Nothing for any other id.
std::optional<std::uint32_t> windowNumberOf(const json& node) {
  // The parser keeps every integer from zero up as unsigned: a signed one is negative.
  const auto id = node.find("id");
  if (id == node.end() || !id->is_number_unsigned() ||
      id->get<std::uint64_t>() >= std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(id->get<std::uint64_t>());
}

// The children of `node` under `key` ordered by its focus list (most recent first); children the
// list does not name keep their order after the named ones. A counting sort by the rank of each
// child's id, so a long list costs linear time.
std::vector<const json*> byFocus(const json& node, const char* key) {
  const auto list = node.find(key);
  if (list == node.end() || !list->is_array())
    return {};
  std::unordered_map<std::int64_t, std::size_t> rankOfID;
  // An id listed twice keeps its first rank, because emplace does not overwrite.
  if (const auto order = node.find("focus"); order != node.end() && order->is_array())
    for (const json& id : *order)
      if (id.is_number_integer())
        rankOfID.emplace(id.get<std::int64_t>(), rankOfID.size());
  // Children outside the focus list share this rank, one past the last named one, which puts them
  // at the end.
  const std::size_t unnamed = rankOfID.size();
  std::vector<std::size_t> ranks;
  ranks.reserve(list->size());
  std::vector<std::size_t> firstOfRank(unnamed + 2, 0);
  for (const json& child : *list) {
    const auto id = child.find("id");
    const auto found = id != child.end() && id->is_number_integer()
                           ? rankOfID.find(id->get<std::int64_t>())
                           : rankOfID.end();
    ranks.push_back(found != rankOfID.end() ? found->second : unnamed);
    // Counting one slot further on makes the running sum below give the start position of each
    // rank. For children 5, 7, 9 and focus list 9, 5 the ranks are 1, 2, 0, the starts become 0,
    // 1, 2, and the result is 9, 5, 7.
    ++firstOfRank[ranks.back() + 1];
  }
  std::partial_sum(firstOfRank.begin(), firstOfRank.end(), firstOfRank.begin());
  std::vector<const json*> children(list->size());
  std::size_t index = 0;
  // The start position advances with each child placed, so children of equal rank keep their
  // order.
  for (const json& child : *list)
    children[firstOfRank[ranks[index++]]++] = &child;
  return children;
}

// The views of `tree` front to back; nothing when a node is no object. The walk keeps its own
// stack, so a deep tree costs memory in proportion to its depth, never the thread's stack.
std::optional<std::vector<SwayView>> collectViews(const json& tree) {
  std::vector<SwayView> views;
  std::vector<const json*> pending{&tree};
  while (!pending.empty()) {
    const json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object())
      return std::nullopt;
    const auto pid = node.find("pid");
    // A node with an integer pid is taken as a view; other nodes are only walked through.
    if (pid != node.end() && pid->is_number_integer()) {
      // window_rect is relative to rect, so the two are added to get the content's place. A rect
      // at 100, 50 with a window_rect at 2, 24 puts the content at 102, 74.
      const CaptureRect outer = rectOf(node.value("rect", json::object()));
      const CaptureRect inner = rectOf(node.value("window_rect", json::object()));
      std::string appID = textOf(node, "app_id");
      // Windows without an app_id, such as X11 ones, are named by their window class.
      if (appID.empty())
        appID = textOf(node.value("window_properties", json::object()), "class");
      SwayView view{.pid = pid->get<std::int32_t>(),
                    .rect = {outer.x + inner.x, outer.y + inner.y, inner.width, inner.height},
                    .title = textOf(node, "name"),
                    .appID = std::move(appID),
                    .focused = node.value("focused", false),
                    .visible = node.value("visible", false)};
      // A view without a usable number is dropped, since windows are looked up by it, but its
      // children are still visited.
      if (const std::optional<std::uint32_t> number = windowNumberOf(node)) {
        view.id = *number;
        views.push_back(std::move(view));
      }
    }
    // Floating windows are drawn above the tiled ones of their workspace, so they are visited
    // first: the stack takes the tiled children first, each group in reverse.
    for (const char* key : {"nodes", "floating_nodes"}) {
      const std::vector<const json*> children = byFocus(node, key);
      // The stack pops from the back. With tiled children A, B and a floating F it holds B, A, F,
      // so the visits go F, A, B.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return views;
}

int connectToSway() {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  // The path must be shorter than sun_path to leave room for its terminator, which makes the
  // strcpy below fit.
  if (!path || !*path || std::strlen(path) >= sizeof address.sun_path)
    return -1;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  // A non-blocking socket lets the deadlines of the later reads and writes hold; CLOEXEC keeps it
  // from programs this process starts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A reply whose fields have other types than sway's is refused whole.
std::optional<std::vector<SwayView>> swayViewsFromTree(std::string_view text) {
  // With exceptions turned off, invalid text parses to a discarded value. That is no object, so
  // collectViews returns nothing.
  const json tree = json::parse(text, nullptr, false);
  try {
    return collectViews(tree);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The pointer refers into `views` and is valid as long as that vector lives unchanged.
const SwayView* findSwayView(const std::vector<SwayView>& views, std::uint32_t windowID) {
  const auto found = std::find_if(views.begin(), views.end(),
                                  [windowID](const SwayView& view) { return view.id == windowID; });
  return found == views.end() ? nullptr : &*found;
}

std::optional<std::vector<SwayOutput>> swayOutputsFromReply(std::string_view text) {
  const json list = json::parse(text, nullptr, false);
  if (!list.is_array())
    return std::nullopt;
  std::vector<SwayOutput> outputs;
  try {
    for (const json& output : list) {
      // Inactive outputs are skipped, and an output that does not state whether it is active
      // counts as inactive.
      if (!output.is_object() || !output.value("active", false))
        continue;
      outputs.push_back({textOf(output, "name"), rectOf(output.value("rect", json::object())),
                         output.value("scale", 1.0)});
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return outputs;
}

// Tests only that the socket accepts a connection; no message is exchanged.
bool SwayIPC::available() {
  const int fd = connectToSway();
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

namespace {

bool sendMessage(int fd, std::uint32_t type, std::string_view payload,
                 std::chrono::steady_clock::time_point deadline) {
  std::string message(kMagic, sizeof kMagic);
  // Length and type go out in the machine's own byte order, and headerOf reads them back the same
  // way.
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  return transferAll(message.size(), [&](std::size_t done, std::size_t left) -> ssize_t {
    if (!waitUntilReady(fd, POLLOUT, deadline))
      return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the process.
    return ::send(fd, message.data() + done, left, MSG_NOSIGNAL);
  });
}

struct Header {
  std::uint32_t type = 0;
  std::uint32_t length = 0;
};

// The header at `bytes` (kHeaderSize of them); nothing when it is not sway's framing or announces
// a payload longer than kMaximumReplyBytes.
std::optional<Header> headerOf(const char* bytes) {
  Header header;
  // memcpy, because the fields may lie at unaligned addresses in the received bytes.
  std::memcpy(&header.length, bytes + sizeof kMagic, 4);
  std::memcpy(&header.type, bytes + sizeof kMagic + 4, 4);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || header.length > SwayIPC::kMaximumReplyBytes)
    return std::nullopt;
  return header;
}

}  // namespace

std::optional<SwayIPC::Message> SwayIPC::readMessage(
    int fd, std::chrono::steady_clock::time_point deadline) {
  char bytes[kHeaderSize];
  if (!readExactly(fd, bytes, deadline))
    return std::nullopt;
  const std::optional<Header> header = headerOf(bytes);
  if (!header)
    return std::nullopt;
  // headerOf has already capped the length, so a corrupt header cannot cause a huge allocation.
  Message message{.type = header->type, .payload = std::string(header->length, '\0')};
  if (!readExactly(fd, message.payload, deadline))
    return std::nullopt;
  return message;
}

std::optional<std::string> SwayIPC::request(std::uint32_t type, std::string_view payload) {
  const int fd = connectToSway();
  if (fd < 0)
    return std::nullopt;
  // One deadline covers both sending and reading, so a slow send leaves less time for the reply.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::optional<Message> reply;
  if (sendMessage(fd, type, payload, deadline))
    reply = readMessage(fd, deadline);
  ::close(fd);
  if (!reply)
    return std::nullopt;
  return std::move(reply->payload);
}

// Returns the open socket, which the caller must close and on which the subscribed events then
// arrive; -1 on failure.
int SwayIPC::subscribe(std::string_view eventsJSON) {
  const int fd = connectToSway();
  if (fd < 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::optional<Message> reply;
  if (sendMessage(fd, kSubscribe, eventsJSON, deadline))
    reply = readMessage(fd, deadline);
  const json answer = reply ? json::parse(reply->payload, nullptr, false) : json();
  // A missing "success" reads as null, which differs from true and counts as a refusal.
  if (!reply || reply->type != kSubscribe || !answer.is_object() ||
      answer.value("success", json()) != true) {
    trace("wayland", "sway refused the subscription to ", eventsJSON);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Text that is no JSON object, or has no "change", gives false.
bool isActiveWorkspaceChange(std::string_view text) {
  const json event = json::parse(text, nullptr, false);
  return event.is_object() && event.value("change", json()) == "focus";
}

std::optional<std::vector<SwayView>> SwayIPC::views() {
  const std::optional<std::string> tree = request(kGetTree);
  std::optional<std::vector<SwayView>> views = tree ? swayViewsFromTree(*tree) : std::nullopt;
  // Tells a missing reply from one that came but could not be parsed.
  if (!views)
    trace("wayland", tree ? "sway's tree could not be read" : "sway's IPC did not answer");
  return views;
}

std::optional<std::vector<SwayOutput>> SwayIPC::outputs() {
  const std::optional<std::string> reply = request(kGetOutputs);
  return reply ? swayOutputsFromReply(*reply) : std::nullopt;
}

GlimpseFailure swayWindowGone() {
  return {"", "The window is no longer shown by the compositor."};
}

GlimpseFailure swayUnanswered() {
  return {"", "sway's IPC did not answer."};
}

namespace {

// What one read takes from the socket at most.
constexpr std::size_t kReadChunk = 16 * 1024;

enum class WindowChange { none, layout, closed };

// What a window event means for the place of window `windowID`. A window that opens, closes,
// moves, floats or goes fullscreen can move the others; a new title, focus, mark or urgency moves
// none. An event that cannot be read is taken as a layout change: the tree then tells.
WindowChange windowChangeFor(std::string_view text, std::uint32_t windowID) {
  const json event = json::parse(text, nullptr, false);
  const auto change = event.is_object() ? event.find("change") : event.end();
  if (!event.is_object() || change == event.end() || !change->is_string())
    return WindowChange::layout;
  const auto& name = change->get_ref<const std::string&>();
  const auto container = event.find("container");
  // Null-safe by the optional comparison: a container without a valid number equals no window id.
  const bool ours =
      container != event.end() && container->is_object() && windowNumberOf(*container) == windowID;
  // Only the followed window's closing ends the following; another window's close falls through to
  // a layout change, as it can move this one.
  if (name == "close" && ours)
    return WindowChange::closed;
  if (name == "title" || name == "focus" || name == "mark" || name == "urgent")
    return WindowChange::none;
  return WindowChange::layout;
}

GlimpseFailure connectionLost() {
  return {"", "The connection to sway's IPC was lost."};
}

}  // namespace

Result<std::unique_ptr<SwayWindowFollower>> SwayWindowFollower::open(std::uint32_t windowID) {
  // Subscribing before asking for the tree means that a change made in between arrives as an event
  // instead of being missed.
  const int fd = SwayIPC::subscribe(R"(["window", "workspace"])");
  if (fd < 0)
    return swayUnanswered();
  // The follower owns the socket from here, so the early returns below close it.
  auto follower = std::make_unique<SwayWindowFollower>(fd, windowID);
  if (Result<void> asked = follower->askForTree(); !asked)
    return asked.failure();
  if (Result<void> answered =
          follower->awaitTree(std::chrono::steady_clock::now() + SwayIPC::kDeadline);
      !answered)
    return answered.failure();
  // awaitTree also succeeds when time runs out or the tree was unreadable; a place that is still
  // empty reveals both.
  if (!follower->place())
    return swayUnanswered();
  return follower;
}

SwayWindowFollower::SwayWindowFollower(int fd, std::uint32_t windowID)
    : fd_(fd), windowID_(windowID) {}

SwayWindowFollower::~SwayWindowFollower() {
  ::close(fd_);
}

Result<void> SwayWindowFollower::askForTree() {
  // Several layout events in a row share one request while its reply is outstanding.
  if (treeAwaited_)
    return {};
  if (!sendMessage(fd_, kGetTree, {}, std::chrono::steady_clock::now() + SwayIPC::kDeadline))
    return connectionLost();
  treeAwaited_ = true;
  return {};
}

Result<void> SwayWindowFollower::update() {
  bool ended = false;
  char chunk[kReadChunk];
  // Reads until the socket has nothing more, without blocking, so that one call handles all that
  // has arrived.
  for (;;) {
    const ssize_t count = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (count > 0) {
      received_.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    // A count of 0 means that sway closed the connection; EAGAIN only means that no more data is
    // there yet.
    ended = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  // What came before the end is taken first: a closed window says more than the lost connection.
  std::size_t taken = 0;
  while (received_.size() - taken >= kHeaderSize) {
    const std::optional<Header> header = headerOf(received_.data() + taken);
    if (!header)
      return GlimpseFailure{"", "sway's IPC sent something other than its messages."};
    // An incomplete message stays in received_ for the next call. Of 40 bytes, a first message
    // with a 10-byte payload takes 24; if the next needs 10 as well, only 2 of its payload are
    // there and its 16 bytes wait.
    if (received_.size() - taken - kHeaderSize < header->length)
      break;
    const SwayIPC::Message message{header->type,
                                   received_.substr(taken + kHeaderSize, header->length)};
    taken += kHeaderSize + header->length;
    if (Result<void> result = take(message); !result)
      return result;
  }
  // Erased once after the loop instead of per message, which would shift the remaining bytes each
  // time.
  received_.erase(0, taken);
  if (ended)
    return connectionLost();
  return {};
}

Result<void> SwayWindowFollower::awaitTree(std::chrono::steady_clock::time_point deadline) {
  // One update may bring only events or part of the tree, so the wait repeats until take() has
  // seen the reply.
  while (treeAwaited_) {
    if (!waitUntilReady(fd_, POLLIN, deadline))
      return {};
    if (Result<void> updated = update(); !updated)
      return updated;
  }
  return {};
}

Result<void> SwayWindowFollower::take(const SwayIPC::Message& message) {
  switch (message.type) {
    case kGetTree: {
      // Cleared even if the tree turns out unreadable, so that the next layout event can ask
      // again.
      treeAwaited_ = false;
      const std::optional<std::vector<SwayView>> views = swayViewsFromTree(message.payload);
      if (!views) {
        trace("wayland", "sway's tree could not be read; the window's last place serves");
        return {};
      }
      const SwayView* view = findSwayView(*views, windowID_);
      // The tree lists the compositor's current views, so a window absent from it is gone even if
      // no close event was read.
      if (!view)
        return swayWindowGone();
      place_ = view->rect;
      return {};
    }
    case SwayIPC::kWindowEvent:
      switch (windowChangeFor(message.payload, windowID_)) {
        case WindowChange::closed:
          return swayWindowGone();
        case WindowChange::layout:
          return askForTree();
        case WindowChange::none:
          return {};
      }
      return {};
    case SwayIPC::kWorkspaceEvent:
      // A workspace switch can change what is shown without a window event, so the tree is asked
      // for again.
      return askForTree();
    default:
      return {};
  }
}

}  // namespace glimpse
