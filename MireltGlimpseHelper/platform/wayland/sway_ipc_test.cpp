#include "platform/wayland/sway_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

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

TEST(SwayTree, ViewsFrontToBackWithContentRectanglesAndAppIDs) {
  const std::optional<std::vector<SwayView>> views = swayViewsFromTree(kTree);
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 4u);
  // Floating above tiled; tiled by focus: 6 before 5.
  EXPECT_EQ(
      (std::vector<std::uint32_t>{(*views)[0].id, (*views)[1].id, (*views)[2].id, (*views)[3].id}),
      (std::vector<std::uint32_t>{7, 6, 5, 10}));
  EXPECT_EQ((*views)[2], (SwayView{.id = 5,
                                   .pid = 100,
                                   .rect = {2, 3, 636, 714},
                                   .title = "left",
                                   .appID = "editor",
                                   .focused = false,
                                   .visible = true}));
  EXPECT_EQ((*views)[1].appID, "XTerm");
  EXPECT_TRUE((*views)[1].focused);
  EXPECT_FALSE((*views)[3].visible);
}

TEST(SwayTree, RefusesWhatIsNotATreeOfSwaysTypes) {
  for (const char* text : {"", "[]", "{\"nodes\": [7]}", "{\"floating_nodes\": [null]}",
                           "{\"nodes\": [{\"pid\": 1, \"focused\": \"yes\"}]}",
                           "{\"nodes\": [{\"pid\": 1, \"rect\": {\"x\": \"0\"}}]}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(swayViewsFromTree(text), std::nullopt);
  }
  EXPECT_EQ(swayViewsFromTree("{\"nodes\": [{\"id\": 2}]}"), std::vector<SwayView>{});
}

// A workspace of `children` views (ids 1..n, in that order) whose focus list names them last to
// first, so the focus order is the reverse of the tree's.
std::string workspaceWithReversedFocus(int children) {
  std::string nodes, focus;
  for (int id = 1; id <= children; ++id) {
    nodes +=
        (id > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(id) + R"(, "pid": 1})";
    focus += (id > 1 ? "," : "") + std::to_string(children + 1 - id);
  }
  return R"({"id": 0, "focus": [)" + focus + R"(], "nodes": [)" + nodes + "]}";
}

TEST(SwayTree, ADeepTreeAndALongReversedFocusListAreWalkedWhole) {
  // 50,000 nested containers with one view at the bottom.
  constexpr int kDepth = 50'000;
  std::string deep;
  for (int level = 0; level < kDepth; ++level)
    deep += R"({"id": )" + std::to_string(level + 100) + R"(, "nodes": [)";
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
  for (std::size_t i = 0; i < views->size(); ++i)
    ASSERT_EQ((*views)[i].id, 2'000u - i);
}

TEST(SwayTree, OnlyIDsThatAreWindowNumbersAreListed) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> listedAs;
  };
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
    std::thread writer([&] {
      ::send(pair[1], c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      ::shutdown(pair[1], SHUT_WR);
    });
    const std::optional<SwayIPC::Message> message =
        SwayIPC::readMessage(pair[0], std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ::shutdown(pair[0], SHUT_RDWR);
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_EQ(message.has_value(), c.payloadSize.has_value()) << c.bytes.size();
    if (message) {
      EXPECT_EQ(message->type, 4u);
      EXPECT_EQ(message->payload.size(), *c.payloadSize);
    }
  }
}

TEST(SwayOutputs, ActiveOutputsOnly) {
  const auto outputs = swayOutputsFromReply(R"([
    {"name": "HEADLESS-1", "active": true, "scale": 2.0,
     "rect": {"x": 0, "y": 0, "width": 640, "height": 360}},
    {"name": "HEADLESS-2", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}])");
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(*outputs, (std::vector<SwayOutput>{{"HEADLESS-1", {0, 0, 640, 360}, 2.0}}));
  EXPECT_EQ(swayOutputsFromReply("{}"), std::nullopt);
}

TEST(SwayEvents, OnlyAFocusedWorkspaceIsAnActiveWorkspaceChange) {
  struct Case {
    const char* event;
    bool active;
  };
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
