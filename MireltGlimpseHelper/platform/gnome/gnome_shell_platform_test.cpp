/*
 * These tests feed literal JSON text to the two listing parsers and compare what comes back, so
 * they need no shell, session bus or display. Window properties are read through the same
 * accessors and keys that other code uses on a `WindowDescription`. Malformed text must come back
 * as an empty optional, which the tests keep apart from a valid listing without entries.
 */
#include "platform/gnome/gnome_shell_platform.h"

#include <gtest/gtest.h>

#include "platform/window_description.h"

namespace glimpse {
namespace {

TEST(GnomeShellListing, ReadsEachWindowWithItsNumberOwnerBoundsAndVisibility) {
  // The three windows differ in what decides visibility: the first is neither minimized nor on
  // another workspace, the second is minimized, and the third sits on another workspace.
  const auto windows = parseShellWindows(R"([
    {"id": 7, "title": "Notes", "appId": "org.gnome.TextEditor", "pid": 41, "x": 10, "y": 32,
     "width": 400, "height": 300, "focused": true, "minimized": false, "onActiveWorkspace": true},
    {"id": 3, "title": "", "appId": "", "pid": 42, "x": 0, "y": 0, "width": 1, "height": 1,
     "focused": false, "minimized": true, "onActiveWorkspace": true},
    {"id": 4, "title": "Other", "appId": "foot", "pid": 43, "x": 0, "y": 0, "width": 1,
     "height": 1, "focused": false, "minimized": false, "onActiveWorkspace": false}])");
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 3u);
  const WindowDescription& notes = (*windows)[0].description;
  EXPECT_EQ(windowNumber(notes), 7u);
  EXPECT_EQ(ownerPID(notes), 41);
  EXPECT_EQ(textValue(notes, window_key::name), "Notes");
  EXPECT_EQ(textValue(notes, window_key::ownerName), "org.gnome.TextEditor");
  EXPECT_EQ(boundsValue(notes), (CaptureRect{10, 32, 400, 300}));
  // Visibility is stored as a number in the description, so it is compared with 1.0 or 0.0 and not
  // with a bool.
  EXPECT_EQ(numberValue(notes, window_key::isOnscreen), 1.0);
  EXPECT_TRUE((*windows)[0].focused);
  // No app id: no owner name. Minimized, or on another workspace: off screen.
  EXPECT_FALSE(textValue((*windows)[1].description, window_key::ownerName));
  EXPECT_EQ(numberValue((*windows)[1].description, window_key::isOnscreen), 0.0);
  EXPECT_EQ(numberValue((*windows)[2].description, window_key::isOnscreen), 0.0);
}

TEST(GnomeShellListing, RefusesWhatIsNotAListOfNumberedWindows) {
  // One bad entry rejects the whole listing: text that does not parse, a top level that is no
  // array, an item that is no object, a missing or negative id, and a pid or title of the wrong
  // JSON type.
  for (const char* text : {"", "{}", "[1]", R"([{"title": "no id"}])", R"([{"id": -1}])", "[{",
                           R"([{"id": 1, "pid": "41"}])", R"([{"id": 1, "title": 7}])"})
    EXPECT_FALSE(parseShellWindows(text).has_value()) << text;
  // An empty array is a valid answer: a desktop without windows.
  EXPECT_EQ(parseShellWindows("[]"), std::optional(std::vector<GnomeShellWindow>{}));
}

TEST(GnomeShellListing, NumbersTheMonitorsFromOneWithTheirPixels) {
  const auto displays = parseShellDisplays(
      R"([{"x": 0, "y": 0, "width": 1280, "height": 720, "scale": 1},
          {"x": 1280, "y": 0, "width": 800, "height": 600, "scale": 2}])");
  ASSERT_TRUE(displays.has_value());
  // Bounds stay as listed while the pixel size is multiplied by the scale: 800x600 at scale 2
  // gives 1600x1200 pixels.
  EXPECT_EQ(*displays, (std::vector<DisplayDescription>{{1, {0, 0, 1280, 720}, 1280, 720},
                                                        {2, {1280, 0, 800, 600}, 1600, 1200}}));
  EXPECT_FALSE(parseShellDisplays("[").has_value());
  EXPECT_FALSE(parseShellDisplays(R"([{"width": "wide"}])").has_value());
}

}  // namespace
}  // namespace glimpse
