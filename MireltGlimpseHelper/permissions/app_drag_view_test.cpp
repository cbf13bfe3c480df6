/*
 * Checks the tile's geometry, its choice between icon and fallback symbol, its colours and the
 * file URL it offers. The drawing tests render the tile through the simulated panel, which records
 * fills and images, and compare what was recorded with expected rectangles and colours. The drag
 * itself is not exercised.
 */
#include "permissions/app_drag_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

TEST(AppDragViewLayout, PlacesGripIconAndTitle) {
  struct Case {
    double width, height;
    AppDragViewLayout expected;
  };
  // The title's width is the tile's less 54: 328 leaves 274, and 54 leaves exactly 0.
  const Case cases[] = {
      {328, 36, {{8, 12, 12, 12}, {26, 10, 16, 16}, {46, 8, 274, 20}}},
      {54, 20, {{8, 4, 12, 12}, {26, 2, 16, 16}, {46, 0, 0, 20}}},
      // Narrower than 54 points: the title has no width, never a negative one.
      {40, 36, {{8, 12, 12, 12}, {26, 10, 16, 16}, {46, 8, 0, 20}}},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(AppDragView::layout(testCase.width, testCase.height), testCase.expected)
        << testCase.width << " × " << testCase.height;
  }
}

TEST(AppDragView, ShowsTheAppsIconOrTheFallbackSymbol) {
  const Image pixels = Image::make(32, 32);
  struct Case {
    const char* name;
    std::optional<FileIcon> icon;
    bool shown;
  };
  const Case cases[] = {
      {"no icon", std::nullopt, false},
      {"a template image", FileIcon{pixels, 32, 32, true}, false},
      {"one point wide", FileIcon{Image::make(1, 1), 1, 1, false}, false},
      {"an icon", FileIcon{pixels, 32, 32, false}, true},
  };
  SimPanels panels;
  for (const Case& testCase : cases) {
    // A new workspace for each row, so that no icon is left over from the row before.
    SimWorkspace workspace;
    workspace.setFileIcon("/Applications/Mirelt.app", testCase.icon);
    // The tile can live on the stack because reading the icon and drawing need no shared
    // ownership.
    AppDragView tile({.seam = {.workspace = workspace, .panels = panels},
                      .frame = {16, 48, 328, 36},
                      .appName = "Mirelt",
                      .appPath = "/Applications/Mirelt.app"});
    EXPECT_EQ(tile.icon().has_value(), testCase.shown) << testCase.name;
    const SimPanel::Rendering drawn = SimPanel::renderDrawing(
        [&](PanelCanvas& canvas, double, double) { tile.draw(canvas); }, 360, 100);
    EXPECT_EQ(drawn.images.size(), testCase.shown ? 1u : 0u) << testCase.name;
    if (testCase.shown) {
      // The icon's place in the tile, 26, 10, moved by the frame's corner at 16, 48.
      EXPECT_EQ(drawn.images[0].rect, (PanelRect{42, 58, 16, 16}));
    }
    // The box, and the symbol when there is no icon.
    ASSERT_EQ(drawn.fills.size(), testCase.shown ? 1u : 2u) << testCase.name;
    EXPECT_EQ(drawn.fills[0],
              (SimPanel::Fill{{16, 48, 328, 36}, 8, kLightSystemColors.controlBackground}));
    if (!testCase.shown) {
      EXPECT_EQ(drawn.fills[1].color, kLightSystemColors.label);
    }
  }
}

TEST(AppDragView, FollowsTheDesktopsAppearance) {
  SimPanels panels;
  SimWorkspace workspace;
  AppDragView tile({.seam = {.workspace = workspace, .panels = panels},
                    .frame = {0, 0, 328, 36},
                    .appName = "Mirelt",
                    .appPath = "/Applications/Mirelt.app"});
  // Draws the same tile anew at each call, so the second expectation holds only if the colours are
  // read while drawing and not kept from construction.
  auto boxColour = [&] {
    return SimPanel::renderDrawing([&](PanelCanvas& canvas, double, double) { tile.draw(canvas); },
                                   328, 36)
        .fills[0]
        .color;
  };
  EXPECT_EQ(boxColour(), kLightSystemColors.controlBackground);
  panels.colors = kDarkSystemColors;
  EXPECT_EQ(boxColour(), kDarkSystemColors.controlBackground);
}

TEST(FileURLForPath, PercentEncodesThePathAndMarksDirectories) {
  EXPECT_EQ(fileURLForPath("/Applications/Mirelt.app"), "file:///Applications/Mirelt.app");
  // The space, "#" and "?" are escaped, since the last two would otherwise end the path part of a
  // URL; parentheses stay as they are.
  EXPECT_EQ(fileURLForPath("/Applications/Mirelt Glimpse (beta)#2?.app"),
            "file:///Applications/Mirelt%20Glimpse%20(beta)%232%3F.app");
  // Each of the two UTF-8 bytes of the letter is escaped by itself, and the lone "%" becomes
  // "%25".
  EXPECT_EQ(fileURLForPath("/tmp/caf\xC3\xA9%.app"), "file:///tmp/caf%C3%A9%25.app");
  char pattern[] = "/tmp/glimpse-bundle-XXXXXX";
  // A real directory with no bundle extension shows that the final slash comes from the file
  // system and not from the name.
  const std::string directory = ::mkdtemp(pattern);
  EXPECT_EQ(fileURLForPath(directory), "file://" + directory + "/");
  std::filesystem::remove(directory);
}

}  // namespace
}  // namespace glimpse
