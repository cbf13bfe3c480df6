#include "platform/wayland/wayland_windows.h"

#include <gtest/gtest.h>

#include "platform/window_description.h"

namespace glimpse {
namespace {

TEST(WaylandWindowList, ViewsInTheirOrderThenTheToplevelsNoViewMatches) {
  const std::vector<WaylandToplevel> toplevels{
      {"same", "term", false}, {"same", "term", true}, {"lonely", "clock", false}};
  const std::vector<SwayView> views{{.id = 8,
                                     .pid = 80,
                                     .rect = {10, 20, 300, 200},
                                     .title = "same",
                                     .appID = "term",
                                     .visible = true},
                                    {.id = 4,
                                     .pid = 40,
                                     .rect = {0, 0, 50, 50},
                                     .title = "hidden",
                                     .appID = "mail",
                                     .visible = false}};
  const std::vector<WindowDescription> windows = joinWindowList(toplevels, views);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windowNumber(windows[0]), 8u);
  EXPECT_EQ(ownerPID(windows[0]), 80);
  EXPECT_EQ(windows[0].at(window_key::bounds), WindowValue(boundsDictionary({10, 20, 300, 200})));
  EXPECT_EQ(windows[1].at(window_key::isOnscreen), WindowValue(0.0));
  // The second "same" toplevel and the one without a view: listed, but never eligible.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(windowNumber(windows[i]), std::nullopt);
    EXPECT_FALSE(windows[i].contains(window_key::bounds));
  }
  EXPECT_EQ(textValue(windows[3], window_key::name), "lonely");
}

}  // namespace
}  // namespace glimpse
