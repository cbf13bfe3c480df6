/*
 * Checks the sway IPC code in two ways: the parsers get literal JSON replies and events, while the
 * framing and the window follower run over a Unix socket pair in place of a real sway. swayMessage
 * builds the frames, and FakeSway holds one end of the pair while the follower under test owns the
 * other. Follower tests use no second thread: what sway says is put in the socket buffer first,
 * then update() or awaitTree() takes it, then requests() shows what the follower asked in return.
 */
#include "platform/wayland/sway_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace glimpse {
namespace {

// One output, one workspace: two tiled views (the second focused last), one floating view above
// them, an XWayland view without an app id, and a view on a hidden workspace.
constexpr char kTree[] = R"({
  "id": 1, "type": "root", "focus": [3], "nodes": [{
    "id": 3, "type": "output", "focus": [4, 9], "nodes": [{
      "id": 4, "type": "workspace", "focus": [6, 7, 5],
      "nodes": [
        {"id": 5, "type": "con", "pid": 100, "name": "left", "app_id": "editor",
         "focused": false, "visible": true,
         "rect": {"x": 0, "y": 0, "width": 640, "height": 720},
         "window_rect": {"x": 2, "y": 3, "width": 636, "height": 714}},
        {"id": 6, "type": "con", "pid": 101, "name": "right", "app_id": null,
         "window_properties": {"class": "XTerm"}, "focused": true, "visible": true,
         "rect": {"x": 640, "y": 0, "width": 640, "height": 720},
         "window_rect": {"x": 0, "y": 0, "width": 640, "height": 720}}],
      "floating_nodes": [
        {"id": 7, "type": "floating_con", "pid": 102, "name": "float", "app_id": "tool",
         "focused": false, "visible": true,
         "rect": {"x": 100, "y": 100, "width": 200, "height": 100},
         "window_rect": {"x": 0, "y": 0, "width": 200, "height": 100}}]},
     {"id": 9, "type": "workspace", "focus": [10], "nodes": [
        {"id": 10, "type": "con", "pid": 103, "name": "away", "app_id": "mail",
         "focused": false, "visible": false,
         "rect": {"x": 0, "y": 0, "width": 1280, "height": 720},
         "window_rect": {"x": 0, "y": 0, "width": 1280, "height": 720}}]}]}]})";

// The order comes from two levels of the tree: the output's focus list [4, 9] puts every view of
// workspace 4 before view 10, and within workspace 4 view 7 leads although the focus list names 6
// first.
TEST(SwayTree, ViewsFrontToBackWithContentRectanglesAndAppIDs) {
  const std::optional<std::vector<SwayView>> views = swayViewsFromTree(kTree);
  ASSERT_TRUE(views.has_value());
  // Stops the test here on a short list, since the lines below index up to element 3.
  ASSERT_EQ(views->size(), 4u);
  // Floating above tiled; tiled by focus: 6 before 5.
  EXPECT_EQ(
      (std::vector<std::uint32_t>{(*views)[0].id, (*views)[1].id, (*views)[2].id, (*views)[3].id}),
      (std::vector<std::uint32_t>{7, 6, 5, 10}));
  // The content rectangle is the container's origin plus the window_rect offset, with the size of
  // window_rect: x 0 + 2, y 0 + 3, and 636 by 714 rather than the container's 640 by 720.
  EXPECT_EQ((*views)[2], (SwayView{.id = 5,
                                   .pid = 100,
                                   .rect = {2, 3, 636, 714},
                                   .title = "left",
                                   .appID = "editor",
                                   .focused = false,
                                   .visible = true}));
  // This view's app_id is null, so the class in window_properties stands in for it.
  EXPECT_EQ((*views)[1].appID, "XTerm");
  EXPECT_TRUE((*views)[1].focused);
  // A view on a hidden workspace is still listed, so whoever needs only what is on screen has to
  // look at the flag.
  EXPECT_FALSE((*views)[3].visible);
}

// A field of the wrong type refuses the whole text instead of dropping one entry. An id of the
// wrong type is the exception, as the test of window numbers below shows.
TEST(SwayTree, RefusesWhatIsNotATreeOfSwaysTypes) {
  for (const char* text : {"", "[]", "{\"nodes\": [7]}", "{\"floating_nodes\": [null]}",
                           "{\"nodes\": [{\"pid\": 1, \"focused\": \"yes\"}]}",
                           "{\"nodes\": [{\"pid\": 1, \"rect\": {\"x\": \"0\"}}]}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(swayViewsFromTree(text), std::nullopt);
  }
  // A container without a pid is no view, but the tree itself is valid, so the result is an empty
  // list and not nothing.
  EXPECT_EQ(swayViewsFromTree("{\"nodes\": [{\"id\": 2}]}"), std::vector<SwayView>{});
}

// A workspace of `children` views (ids 1..n, in that order) whose focus list names them last to
// first, so the focus order is the reverse of the tree's.
std::string workspaceWithReversedFocus(int children) {
  std::string nodes, focus;
  for (int id = 1; id <= children; ++id) {
    nodes +=
        (id > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(id) + R"(, "pid": 1})";
    // For three children the ids run 1, 2, 3 while this gives 3, 2, 1: children + 1 - id is 3 for
    // the first and 1 for the last.
    focus += (id > 1 ? "," : "") + std::to_string(children + 1 - id);
  }
  return R"({"id": 0, "focus": [)" + focus + R"(], "nodes": [)" + nodes + "]}";
}

// A walk that called itself once for each level could run out of stack at this depth, so parsing
// and walking both have to cope with nesting that the sender chooses.
TEST(SwayTree, ADeepTreeAndALongReversedFocusListAreWalkedWhole) {
  // 50,000 nested containers with one view at the bottom.
  constexpr int kDepth = 50'000;
  std::string deep;
  for (int level = 0; level < kDepth; ++level)
    deep += R"({"id": )" + std::to_string(level + 100) + R"(, "nodes": [)";
  // The levels are numbered from 100 up, so no container shares the id 7 of the view at the
  // bottom.
  deep += R"({"id": 7, "pid": 70})";
  for (int level = 0; level < kDepth; ++level)
    deep += "]}";
  const std::optional<std::vector<SwayView>> bottom = swayViewsFromTree(deep);
  ASSERT_TRUE(bottom.has_value());
  ASSERT_EQ(bottom->size(), 1u);
  EXPECT_EQ((*bottom)[0].id, 7u);

  const std::optional<std::vector<SwayView>> views =
      swayViewsFromTree(workspaceWithReversedFocus(2'000));
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 2'000u);
  // The view focused last has the highest id: element 0 is 2000 and element 1999 is 1. The
  // assertion ends the test at the first mismatch instead of reporting up to 2,000 of them.
  for (std::size_t i = 0; i < views->size(); ++i)
    ASSERT_EQ((*views)[i].id, 2'000u - i);
}

TEST(SwayTree, OnlyIDsThatAreWindowNumbersAreListed) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> listedAs;
  };
  // Several of these would pass for a valid number if cut to 32 bits: 4294967296 would become 0
  // and -4294967295 would become 1. The range therefore has to be checked before narrowing. 5.0 is
  // left out too, as it is not written as an integer.
  const Case cases[] = {
      {"1", 1u},
      {"42", 42u},
      {"4294967294", 4294967294u},
      // The number of the window picked in the portal's dialog, and what lies beyond 32 bits.
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"-4294967295", std::nullopt},
      {"1e20", std::nullopt},
      {"5.0", std::nullopt},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second view, id 3, is valid in each tree. Finding it in the list shows that an unusable
    // id costs only its own view and not the whole reply.
    const std::string tree =
        std::string(R"({"nodes": [{"id": )") + c.id + R"(, "pid": 1}, {"id": 3, "pid": 2}]})";
    const std::optional<std::vector<SwayView>> views = swayViewsFromTree(tree);
    ASSERT_TRUE(views.has_value()) << c.id;
    std::vector<std::uint32_t> listed;
    for (const SwayView& view : *views)
      listed.push_back(view.id);
    std::vector<std::uint32_t> expected;
    if (c.listedAs)
      expected.push_back(*c.listedAs);
    expected.push_back(3);
    EXPECT_EQ(listed, expected) << c.id;
  }
}

// A message as sway frames it: magic, payload length and type (both in host order), payload.
std::string swayMessage(std::string_view magic, std::uint32_t length, std::uint32_t type,
                        std::string_view payload) {
  // The length is a parameter of its own and is not taken from the payload, so that tests can
  // announce more bytes than they send. The header is 6 bytes of magic plus 4 and 4, 14 in all.
  std::string message(magic);
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  return message;
}

TEST(SwayMessages, OnlyWholeMessagesOfSwaysFramingAndBoundedLengthAreRead) {
  const std::string longest(SwayIPC::kMaximumReplyBytes, ' ');
  struct Case {
    std::string bytes;
    std::optional<std::size_t> payloadSize;
  };
  // The limit itself, 8 MiB, is still read, and one byte more is refused although all its bytes
  // are sent. Length 5 with a payload of 2 bytes, and the bare "i3-i", end the stream within a
  // message.
  const Case cases[] = {
      {swayMessage("i3-ipc", 2, 4, "{}"), 2},
      {swayMessage("i3-ipc", SwayIPC::kMaximumReplyBytes, 4, longest), longest.size()},
      {swayMessage("i3-ipc", SwayIPC::kMaximumReplyBytes + 1, 4, longest + " "), std::nullopt},
      {swayMessage("i3-ipx", 2, 4, "{}"), std::nullopt},
      {swayMessage("i3-ipc", 5, 4, "{}"), std::nullopt},
      {std::string("i3-i"), std::nullopt},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The longest messages do not fit in a socket buffer, so a send on this thread would block
    // before anything reads. Shutting down the writing side afterwards lets the truncated cases
    // end at once instead of running into the deadline.
    std::thread writer([&] {
      ::send(pair[1], c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      ::shutdown(pair[1], SHUT_WR);
    });
    const std::optional<SwayIPC::Message> message =
        SwayIPC::readMessage(pair[0], std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ::shutdown(pair[0], SHUT_RDWR);
    // When the message is refused by its header, the writer may still be blocked in send. The
    // shutdown just above makes that send fail, and without it this join could wait forever. The
    // descriptors are closed only after the join, because the thread uses one of them.
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    // Names the case by its size, since its bytes can run to 8 MiB.
    ASSERT_EQ(message.has_value(), c.payloadSize.has_value()) << c.bytes.size();
    if (message) {
      EXPECT_EQ(message->type, 4u);
      EXPECT_EQ(message->payload.size(), *c.payloadSize);
    }
  }
}

// Sway's end of a follower's connection: it sends messages and reads the follower's requests.
class FakeSway {
 public:
  static constexpr std::uint32_t kGetTree = 4;
  // The window being followed. Id 6 is used throughout as some other window.
  static constexpr std::uint32_t kWindow = 5;

  FakeSway() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The follower takes ownership of pair[0] and closes it when destroyed, so this class closes
    // only its own end.
    follower_ = std::make_unique<SwayWindowFollower>(pair[0], kWindow);
    sway_ = pair[1];
  }
  ~FakeSway() {
    follower_.reset();
    closeConnection();
  }

  SwayWindowFollower& follower() { return *follower_; }
  // Sends raw bytes, for messages that are split, cut short or malformed; the overload below
  // always frames its payload with the true length.
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(sway_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void send(std::uint32_t type, std::string_view payload) {
    send(swayMessage("i3-ipc", static_cast<std::uint32_t>(payload.size()), type, payload));
  }
  void closeConnection() {
    // The exchange leaves -1 behind, so a test may close the connection early and the destructor
    // will not close the descriptor a second time.
    if (sway_ >= 0)
      ::close(std::exchange(sway_, -1));
  }
  // The types of the requests the follower sent since the last call.
  std::vector<std::uint32_t> requests() {
    std::string bytes;
    char chunk[4096];
    // Reads without waiting until the socket is empty, so only requests already sent are seen, and
    // each is reported once.
    for (ssize_t count; (count = ::recv(sway_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      bytes.append(chunk, static_cast<std::size_t>(count));
    std::vector<std::uint32_t> types;
    // Steps from header to header: the length lies at offset 6 and the type at offset 10, after
    // the magic. A request with an empty payload advances by 14. The values are copied out because
    // they need not be aligned.
    for (std::size_t at = 0; at + 14 <= bytes.size();) {
      std::uint32_t length, type;
      std::memcpy(&length, bytes.data() + at + 6, 4);
      std::memcpy(&type, bytes.data() + at + 10, 4);
      types.push_back(type);
      at += 14 + length;
    }
    return types;
  }
  // Asks for the tree and answers with window kWindow at `rect` (no window when nothing).
  void answerTree(std::optional<CaptureRect> rect) {
    // Needs a follower that awaits no answer and whose earlier requests have been read; otherwise
    // the check for exactly one request fails.
    ASSERT_TRUE(follower_->askForTree());
    ASSERT_EQ(requests(), std::vector<std::uint32_t>{kGetTree});
    send(kGetTree, treeWith(rect));
    ASSERT_TRUE(follower_->update());
  }
  static std::string treeWith(std::optional<CaptureRect> rect) {
    // The other window is always in the tree, so leaving out window 5 gives a readable tree that
    // lacks it, not an empty one.
    std::string nodes = R"({"id": 6, "pid": 2})";
    if (rect)
      nodes += R"(, {"id": 5, "pid": 1, "rect": {"x": )" + std::to_string(rect->x) + R"(, "y": )" +
               std::to_string(rect->y) + R"(, "width": 1, "height": 1},
               "window_rect": {"x": 0, "y": 0, "width": )" +
               std::to_string(rect->width) + R"(, "height": )" + std::to_string(rect->height) +
               "}}";
    return R"({"id": 1, "nodes": [)" + nodes + "]}";
  }

 private:
  std::unique_ptr<SwayWindowFollower> follower_;
  int sway_ = -1;
};

std::string windowEvent(const char* change, int id) {
  // The event carries a rectangle of zero size, so a follower that took its place from events
  // instead of the tree would be caught.
  return std::string(R"({"change": ")") + change + R"(", "container": {"id": )" +
         std::to_string(id) + R"(, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}})";
}

TEST(SwayWindowFollower, AsksForTheTreeOnlyWhenAnEventMayHaveMovedTheWindow) {
  constexpr std::uint32_t kWindowEvent = SwayIPC::kWindowEvent,
                          kWorkspace = SwayIPC::kWorkspaceEvent;
  // An event that no follower subscribes to.
  constexpr std::uint32_t kTick = 0x80000007u;
  struct Case {
    std::uint32_t type;
    std::string event;
    bool asksForTree;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {kWindowEvent, windowEvent("title", 5), false, {}},
      {kWindowEvent, windowEvent("focus", 5), false, {}},
      {kWindowEvent, windowEvent("focus", 6), false, {}},
      {kWindowEvent, windowEvent("mark", 6), false, {}},
      {kWindowEvent, windowEvent("urgent", 6), false, {}},
      {kWindowEvent, windowEvent("move", 5), true, {}},
      {kWindowEvent, windowEvent("floating", 5), true, {}},
      {kWindowEvent, windowEvent("fullscreen_mode", 5), true, {}},
      // Another window that opens, closes, moves or goes fullscreen can move this one.
      {kWindowEvent, windowEvent("new", 6), true, {}},
      {kWindowEvent, windowEvent("close", 6), true, {}},
      {kWindowEvent, windowEvent("move", 6), true, {}},
      {kWindowEvent, windowEvent("fullscreen_mode", 6), true, {}},
      {kWindowEvent, windowEvent("close", 5), false,
       "The window is no longer shown by the compositor."},
      // What cannot be read is left to the tree to tell.
      {kWindowEvent, R"({"change": "close", "container": {"id": "5"}})", true, {}},
      {kWindowEvent, R"({"change": 7})", true, {}},
      {kWindowEvent, "[]", true, {}},
      {kWindowEvent, "{\"change\": ", true, {}},
      {kWorkspace, R"({"change": "focus"})", true, {}},
      {kWorkspace, R"({"change": "move"})", true, {}},
      {kTick, R"({"first": false, "payload": ""})", false, {}},
  };
  // Each case gets a new follower, because an awaited tree or a closed window from one case would
  // change what the next one does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    FakeSway sway;
    // Gives the follower a first place and leaves no answer awaited, so a request seen later can
    // only come from the event.
    sway.answerTree(CaptureRect{10, 20, 640, 360});
    sway.send(c.type, c.event);
    const Result<void> updated = sway.follower().update();
    EXPECT_EQ(updated ? std::nullopt : std::optional(updated.failure().message), c.failure);
    EXPECT_EQ(sway.requests(), c.asksForTree ? std::vector<std::uint32_t>{FakeSway::kGetTree}
                                             : std::vector<std::uint32_t>{});
    // The new request stays unanswered here, so the earlier place must still hold, even after the
    // window's own close event.
    EXPECT_EQ(sway.follower().place(), (CaptureRect{10, 20, 640, 360}));
  }
}

TEST(SwayWindowFollower, TakesThePlaceFromEachTreeAndOneAnswerCoversTheEventsBeforeIt) {
  FakeSway sway;
  EXPECT_EQ(sway.follower().place(), std::nullopt);
  sway.answerTree(CaptureRect{0, 0, 640, 720});
  EXPECT_EQ(sway.follower().place(), (CaptureRect{0, 0, 640, 720}));

  // Two events while the tree is awaited: the one answer, sent after both, covers them.
  sway.send(SwayIPC::kWindowEvent, windowEvent("new", 6));
  ASSERT_TRUE(sway.follower().update());
  EXPECT_EQ(sway.requests(), std::vector<std::uint32_t>{FakeSway::kGetTree});
  sway.send(SwayIPC::kWindowEvent, windowEvent("move", 5));
  ASSERT_TRUE(sway.follower().update());
  EXPECT_EQ(sway.requests(), std::vector<std::uint32_t>{});
  // The answer comes in two parts, split inside its header.
  const std::string tree = FakeSway::treeWith(CaptureRect{640, 0, 640, 720});
  const std::string answer = swayMessage("i3-ipc", tree.size(), FakeSway::kGetTree, tree);
  // Nine bytes are the magic and three of the four length bytes, so the follower has to keep them
  // until the rest arrives.
  sway.send(answer.substr(0, 9));
  ASSERT_TRUE(sway.follower().update());
  EXPECT_EQ(sway.follower().place(), (CaptureRect{0, 0, 640, 720}));
  sway.send(answer.substr(9));
  // The deadline has passed by the time it is looked at, yet the answer is already in the socket:
  // what has arrived must be taken before giving up.
  ASSERT_TRUE(sway.follower().awaitTree(std::chrono::steady_clock::now()));
  EXPECT_EQ(sway.follower().place(), (CaptureRect{640, 0, 640, 720}));

  // A tree that cannot be read leaves the last place; one without the window ends the follow.
  ASSERT_TRUE(sway.follower().askForTree());
  sway.send(FakeSway::kGetTree, "{\"nodes\": [7]}");
  ASSERT_TRUE(sway.follower().update());
  EXPECT_EQ(sway.follower().place(), (CaptureRect{640, 0, 640, 720}));
  ASSERT_TRUE(sway.follower().askForTree());
  sway.send(FakeSway::kGetTree, FakeSway::treeWith(std::nullopt));
  const Result<void> gone = sway.follower().update();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.failure().message, "The window is no longer shown by the compositor.");
}

TEST(SwayWindowFollower, AnUnansweredQuestionLeavesTheLastPlaceAndIsAskedOnce) {
  FakeSway sway;
  sway.answerTree(CaptureRect{0, 0, 640, 720});
  ASSERT_TRUE(sway.follower().askForTree());
  // A stalled sway: the wait ends at its deadline, nothing is lost and nothing asked again.
  ASSERT_TRUE(sway.follower().awaitTree(std::chrono::steady_clock::now()));
  ASSERT_TRUE(sway.follower().askForTree());
  // Covers both calls of askForTree since the first answer: the second sent nothing, because the
  // first was still awaited. The passed deadline counted as success and not as a failure.
  EXPECT_EQ(sway.requests(), std::vector<std::uint32_t>{FakeSway::kGetTree});
  EXPECT_EQ(sway.follower().place(), (CaptureRect{0, 0, 640, 720}));
}

TEST(SwayWindowFollower, ABrokenConnectionOrForeignBytesEndTheFollowWithAClearFailure) {
  const std::string lost = "The connection to sway's IPC was lost.";
  const std::string gone = "The window is no longer shown by the compositor.";
  struct Case {
    const char* name;
    std::string bytes;
    bool closes;
    std::string failure;
  };
  const std::string closeEvent = windowEvent("close", 5);
  // The order of reading matters in the third case: the close event waiting in the buffer must win
  // over the end of the connection behind it. The last case sends only a header, so the follower
  // must refuse by the announced length without waiting for a payload.
  const Case cases[] = {
      {"closed", "", true, lost},
      {"closed within a message", swayMessage("i3-ipc", 10, SwayIPC::kWindowEvent, "{"), true,
       lost},
      {"the window closed, then sway",
       swayMessage("i3-ipc", closeEvent.size(), SwayIPC::kWindowEvent, closeEvent), true, gone},
      {"no magic", swayMessage("i3-ipx", 2, SwayIPC::kWindowEvent, "{}"), false,
       "sway's IPC sent something other than its messages."},
      {"too long", swayMessage("i3-ipc", SwayIPC::kMaximumReplyBytes + 1, 4, ""), false,
       "sway's IPC sent something other than its messages."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSway sway;
    sway.answerTree(CaptureRect{0, 0, 640, 720});
    sway.send(c.bytes);
    if (c.closes)
      sway.closeConnection();
    const Result<void> updated = sway.follower().update();
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.failure().message, c.failure);
  }
  // A question that cannot be sent is a lost connection too.
  FakeSway sway;
  // Writing to a closed peer raises SIGPIPE by default, which would end the test process, so the
  // follower must get the failure as an error.
  sway.closeConnection();
  const Result<void> asked = sway.follower().askForTree();
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.failure().message, lost);
}

TEST(SwayOutputs, ActiveOutputsOnly) {
  const auto outputs = swayOutputsFromReply(R"([
    {"name": "HEADLESS-1", "active": true, "scale": 2.0,
     "rect": {"x": 0, "y": 0, "width": 640, "height": 360}},
    {"name": "HEADLESS-2", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}])");
  ASSERT_TRUE(outputs.has_value());
  // The inactive output has no scale, and that does not void the list.
  EXPECT_EQ(*outputs, (std::vector<SwayOutput>{{"HEADLESS-1", {0, 0, 640, 360}, 2.0}}));
  EXPECT_EQ(swayOutputsFromReply("{}"), std::nullopt);
}

TEST(SwayEvents, OnlyAFocusedWorkspaceIsAnActiveWorkspaceChange) {
  struct Case {
    const char* event;
    bool active;
  };
  // An event that cannot be read counts as no change here, whereas the follower answers an
  // unreadable window event by asking for the tree.
  const Case cases[] = {
      {R"({"change": "focus", "current": {"num": 2}, "old": {"num": 1}})", true},
      {R"({"change": "init", "current": {"num": 3}})", false},
      {R"({"change": "empty", "current": {"num": 1}})", false},
      {R"({"change": "rename"})", false},
      {R"({"change": 7})", false},
      {R"(["focus"])", false},
      {"not json", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isActiveWorkspaceChange(c.event), c.active) << c.event;
}

}  // namespace
}  // namespace glimpse
