#include "platform/wayland/sway_ipc.h"

#include <gtest/gtest.h>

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
  for (const char* text : {"", "[]", "{\"nodes\": [{\"pid\": 1, \"focused\": \"yes\"}]}",
                           "{\"nodes\": [{\"pid\": 1, \"rect\": {\"x\": \"0\"}}]}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(swayViewsFromTree(text), std::nullopt);
  }
  EXPECT_EQ(swayViewsFromTree("{\"nodes\": [{\"id\": 2}]}"), std::vector<SwayView>{});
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
