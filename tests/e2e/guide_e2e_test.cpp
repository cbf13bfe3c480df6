// The permission guide of the real helper. It runs on a nested Xephyr server without XTEST, so that
// the Accessibility pane stays ungranted, with openbox; the pointer and keys come from xdotool on
// the outer Xvfb, through the Xephyr window, as a user's would. A test window owned by an
// application named "System Settings" stands for the settings window.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"
#include "harness_pattern.h"
#include "selection_owner_client.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingsTitle[] = "Privacy & Security";
// The nested server: Xephyr without XTEST, with openbox, shown at (0, 0) of an outer Xvfb
// without a window manager, so that a point of the inner screen is the same point of the outer
// one.
class NestedServer {
 public:
  NestedServer()
      : outer_(false, "1400x900x24"),
        inner_(
            "Xephyr -screen 1280x800 -extension XTEST +extension Composite -nolisten tcp "
            "-noreset",
            true, outer_.environment()) {}

  std::map<std::string, std::string> environment() const { return inner_.environment(); }
  // A server that grants every permission: the outer one.
  std::map<std::string, std::string> grantingEnvironment() const { return outer_.environment(); }
  // xdotool on the outer server: input that the inner one takes for the user's.
  void input(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    runCommand(argv, outer_.environment());
  }
  std::string inner(const std::vector<std::string>& argv, bool allowFailure = false) {
    return runCommand(argv, environment(), allowFailure);
  }
  void screenshot(const std::string& path) const { inner_.screenshot(path); }
  const XServer& innerServer() const { return inner_; }

 private:
  XServer outer_;
  XServer inner_;
};

NestedServer* nested = nullptr;

class ServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { nested = new NestedServer(); }
  void TearDown() override {
    delete nested;
    nested = nullptr;
  }
};
const auto* const serversEnvironment = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// A rectangle in root coordinates, as xwininfo reports a window.
struct RootRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  friend bool operator==(const RootRect&, const RootRect&) = default;
};

std::ostream& operator<<(std::ostream& out, const RootRect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y
             << (rect.mapped ? " mapped" : " unmapped");
}

std::optional<RootRect> windowGeometry(const std::string& id) {
  const std::string info = nested->inner({"xwininfo", "-id", id}, true);
  std::smatch match;
  RootRect rect;
  auto field = [&](const char* name) {
    const std::regex pattern(std::string(name) + ":\\s+(-?\\d+)");
    if (!std::regex_search(info, match, pattern))
      throw std::runtime_error("no " + std::string(name));
    return std::stoi(match[1]);
  };
  if (info.find("Absolute upper-left X") == std::string::npos)
    return std::nullopt;
  rect.x = field("Absolute upper-left X");
  rect.y = field("Absolute upper-left Y");
  rect.width = field("Width");
  rect.height = field("Height");
  rect.mapped = info.find("IsViewable") != std::string::npos;
  return rect;
}

// The helper's panel windows on the inner server, the first made first.
std::vector<std::string> panelWindows() {
  const std::string tree = nested->inner({"xwininfo", "-root", "-children"}, true);
  const std::regex panel("(0x[0-9a-f]+) \"mirelt-glimpse panel\"");
  std::vector<std::string> windows;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), panel);
       it != std::sregex_iterator(); ++it) {
    windows.push_back((*it)[1].str());
  }
  std::sort(windows.begin(), windows.end());
  return windows;
}

// The guide's panel window, or nothing when it has none yet.
std::optional<std::string> panelWindow() {
  const std::vector<std::string> windows = panelWindows();
  if (windows.empty())
    return std::nullopt;
  return windows.front();
}

class GuideTest : public ::testing::Test {
 protected:
  GuideTest() : bundle(fs::path(directory.path()) / "Apps" / "Mirelt.app") {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key>\n<string>app.mirelt.e2e</string>\n</dict>\n</plist>\n";
    // The app's icon in the icon theme: a blue square.
    const fs::path icons = dataHome() / "icons" / "hicolor" / "32x32" / "apps";
    fs::create_directories(icons);
    runCommand(
        {"convert", "-size", "32x32", "xc:#2050e0", (icons / "app.mirelt.e2e.png").string()});
  }

  fs::path dataHome() const { return fs::path(directory.path()) / "data"; }

  std::unique_ptr<ChildProcess> startGuide(const std::map<std::string, std::string>& display,
                                           const std::string& pane = "accessibility") {
    std::map<std::string, std::string> environment = display;
    environment["XDG_DATA_HOME"] = dataHome().string();
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{helperPath(), "--permission-guide", "--pane", pane, "--app-path",
                                 bundle.string(), "--app-name", "Mirelt"},
        ChildProcess::Options{.environment = environment});
  }

  // A test window of "System Settings" at `x`, `y` (its frame), `size` pixels; returns its id.
  std::string openSettingsWindow(int x, int y, const std::string& size = "800x600") {
    settings = std::make_unique<ChildProcess>(
        std::vector<std::string>{patternWindowPath(), "--title", kSettingsTitle, "--class",
                                 "System Settings", "--size", size, "--position",
                                 std::to_string(x) + "," + std::to_string(y)},
        ChildProcess::Options{.environment = nested->environment()});
    const std::optional<std::string> id = settings->readLine();
    return id.value_or("");
  }

  // Where the guide goes for the settings client area `client`: 356 points right of its left
  // edge (a 272-point sidebar, centred on the 528 points right of it), its top edge 28 points
  // above the window's bottom edge.
  static RootRect expectedPanel(const RootRect& client) {
    return {client.x + 356, client.y + client.height - 28, 360, 100, true};
  }

  // Waits for the panel to be at `expected`; returns what it last was.
  std::optional<RootRect> waitForPanel(const RootRect& expected) {
    std::optional<RootRect> seen;
    eventually(
        [&] {
          const std::optional<std::string> id = panelWindow();
          seen = id ? windowGeometry(*id) : std::nullopt;
          return seen == expected;
        },
        5s);
    return seen;
  }

  // Moves the pointer to rest at (x, y); the tool tip's window once it shows (the test fails
  // when it does not).
  std::optional<RootRect> restPointerForToolTip(int x, int y) {
    nested->input({"mousemove", std::to_string(x - 5), std::to_string(y), "sleep", "0.1",
                   "mousemove", std::to_string(x), std::to_string(y)});
    std::optional<RootRect> toolTip;
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::string> windows = panelWindows();
      toolTip = windows.size() == 2 ? windowGeometry(windows[1]) : std::nullopt;
      return toolTip && toolTip->mapped;
    }));
    return toolTip;
  }

  static void expectClosed(ChildProcess& helper) {
    const std::optional<Json> event = helper.readEvent(5s);
    ASSERT_TRUE(event) << helper.stderrText();
    EXPECT_EQ(*event, (Json{{"type", "permission-guide"}, {"state", "closed"}}));
    const std::optional<ExitStatus> status = helper.waitForExit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_FALSE(helper.readLine(100ms)) << "exactly one event";
  }

  TemporaryDirectory directory;
  fs::path bundle;
  std::unique_ptr<ChildProcess> settings;
};

// ImageMagick's answer to `format` about `png` (after `operations`), without its line feed.
std::string imageInfo(const std::string& png, const std::string& format,
                      const std::vector<std::string>& operations = {}) {
  std::vector<std::string> argv{"convert", png};
  argv.insert(argv.end(), operations.begin(), operations.end());
  argv.insert(argv.end(), {"-format", format + "\n", "info:"});
  std::string answer = runCommand(argv);
  if (!answer.empty())
    answer.pop_back();
  return answer;
}

// The colour at (x, y) of a PNG, as ImageMagick names it ("srgb(236,236,236)").
std::string pixel(const std::string& png, int x, int y) {
  return imageInfo(png, "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]");
}

TEST_F(GuideTest, FollowsTheSettingsWindowHidesWithItAndClosesOnTheHostsCommand) {
  auto helper = startGuide(nested->environment());
  ASSERT_FALSE(helper->readLine(1500ms)) << "nothing to report while no settings window is open";
  EXPECT_FALSE(panelWindow() && windowGeometry(*panelWindow())->mapped);

  const std::string window = openSettingsWindow(100, 50);
  ASSERT_FALSE(window.empty());
  const std::optional<RootRect> client = windowGeometry(window);
  ASSERT_TRUE(client);
  const RootRect expected = expectedPanel(*client);
  EXPECT_EQ(waitForPanel(expected), expected);

  // What the panel shows: its background, the tile, the dark text and the app's blue icon.
  const std::string screenshot = directory.path() + "/guide.png";
  // The panel is mapped before its content is painted: take screenshots until the icon shows.
  for (int attempt = 0; attempt < 30; ++attempt) {
    nested->screenshot(screenshot);
    if (pixel(screenshot, expected.x + 50, expected.y + 66) == "srgb(32,80,224)")
      break;
    std::this_thread::sleep_for(100ms);
  }
  fs::copy_file(screenshot, "guide_e2e_panel.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(pixel(screenshot, expected.x + 200, expected.y + 8), "srgb(236,236,236)");
  EXPECT_EQ(pixel(screenshot, expected.x + 300, expected.y + 66), "srgb(255,255,255)");
  EXPECT_EQ(pixel(screenshot, expected.x + 50, expected.y + 66), "srgb(32,80,224)");
  const std::string text = imageInfo(
      screenshot, "%[fx:minima]",
      {"-crop", "200x20+" + std::to_string(expected.x + 44) + "+" + std::to_string(expected.y + 16),
       "-colorspace", "gray"});
  EXPECT_LT(std::stod(text), 0.3) << "the instruction is drawn in dark text";

  // Raised by the window manager, the settings window still lies under the guide: xwininfo lists
  // the root's children top first, and the guide comes before the window's frame.
  nested->inner({"xdotool", "windowactivate", "--sync", window});
  std::smatch parent;
  const std::string tree = nested->inner({"xwininfo", "-tree", "-id", window});
  ASSERT_TRUE(std::regex_search(tree, parent, std::regex("Parent window id: (0x[0-9a-f]+)")));
  EXPECT_TRUE(eventually([&] {
    const std::string children = nested->inner({"xwininfo", "-root", "-children"}, true);
    const std::size_t frame = children.find(parent[1].str() + " ");
    const std::size_t panel = children.find(*panelWindow() + " ");
    return frame != std::string::npos && panel != std::string::npos && panel < frame;
  })) << "the guide stays above the settings window";

  // The settings window moves: the panel follows within a second.
  nested->inner({"xdotool", "windowmove", window, "300", "40"});
  ASSERT_TRUE(eventually([&] { return windowGeometry(window)->x != client->x; }));
  const RootRect moved = expectedPanel(*windowGeometry(window));
  EXPECT_EQ(waitForPanel(moved), moved);

  // It closes: the panel hides; it opens again at the same place: the panel is back.
  settings.reset();
  RootRect hidden = moved;
  hidden.mapped = false;
  EXPECT_EQ(waitForPanel(hidden), hidden);
  ASSERT_FALSE(openSettingsWindow(300, 40).empty());
  EXPECT_EQ(waitForPanel(moved), moved);

  helper->write("Close\n");
  EXPECT_FALSE(helper->readLine(500ms)) << "commands are case-sensitive";
  helper->write("close\n");
  expectClosed(*helper);
}

TEST_F(GuideTest, TheCloseButtonEndsTheGuide) {
  auto helper = startGuide(nested->environment());
  const std::string window = openSettingsWindow(100, 50);
  const RootRect expected = expectedPanel(*windowGeometry(window));
  ASSERT_EQ(waitForPanel(expected), expected);
  // The pointer rests on the button: its tool tip shows below the pointer.
  const int x = expected.x + 334, y = expected.y + 26;
  const std::optional<RootRect> toolTip = restPointerForToolTip(x, y);
  if (toolTip) {
    EXPECT_EQ(toolTip->x, x);
    EXPECT_EQ(toolTip->y, y + 20);
    const std::string screenshot = directory.path() + "/tip.png";
    nested->screenshot(screenshot);
    fs::copy_file(screenshot, "guide_e2e_tool_tip.png", fs::copy_options::overwrite_existing);
    const std::string darkest =
        imageInfo(screenshot, "%[fx:minima]",
                  {"-crop",
                   std::to_string(toolTip->width) + "x" + std::to_string(toolTip->height) + "+" +
                       std::to_string(toolTip->x) + "+" + std::to_string(toolTip->y),
                   "-colorspace", "gray"});
    EXPECT_LT(std::stod(darkest), 0.3) << "the tool tip's text";
  }
  nested->input({"click", "1"});
  expectClosed(*helper);
}

// On a desktop whose settings publish a scale of 2, the guide's frame, what it draws, its tool
// tip and its clicks are in points: twice as many pixels.
TEST_F(GuideTest, OnADesktopScaledTwiceTheGuideIsPlacedDrawnAndClickedInPoints) {
  SelectionOwnerClient manager(nested->innerServer(), "_XSETTINGS_S0");
  manager.publish("Gdk/WindowScalingFactor", 2);
  auto helper = startGuide(nested->environment());
  // 480 × 360 points, the smallest settings window that the guide follows: the 360 × 100-point
  // panel is wider than the 280 points right of the 200-point sidebar, so it starts at the
  // sidebar's edge; it would reach below the 400-point screen, so it stays 8 points above its
  // bottom edge.
  const std::string window = openSettingsWindow(0, 0, "960x720");
  const std::optional<RootRect> client = windowGeometry(window);
  ASSERT_TRUE(client);
  std::optional<RootRect> panel;
  ASSERT_TRUE(eventually([&] {
    const std::optional<std::string> id = panelWindow();
    panel = id ? windowGeometry(*id) : std::nullopt;
    return panel && panel->mapped;
  }));
  EXPECT_EQ(*panel, (RootRect{client->x + 2 * 200, 2 * (400 - 8 - 100), 720, 200, true}));

  // The app's icon is 50 × 66 points into the panel.
  const std::string screenshot = directory.path() + "/scaled.png";
  for (int attempt = 0; attempt < 30; ++attempt) {
    nested->screenshot(screenshot);
    if (pixel(screenshot, panel->x + 100, panel->y + 132) == "srgb(32,80,224)")
      break;
    std::this_thread::sleep_for(100ms);
  }
  fs::copy_file(screenshot, "guide_e2e_scaled_panel.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(pixel(screenshot, panel->x + 100, panel->y + 132), "srgb(32,80,224)");
  EXPECT_EQ(pixel(screenshot, panel->x + 400, panel->y + 16), "srgb(236,236,236)");

  // The close button, 334 × 26 points into the panel: its tool tip shows 20 points below the
  // pointer, and a click on it ends the guide.
  const int x = panel->x + 668, y = panel->y + 52;
  if (const std::optional<RootRect> toolTip = restPointerForToolTip(x, y)) {
    EXPECT_EQ(toolTip->x, x);
    EXPECT_EQ(toolTip->y, y + 40);
  }
  nested->input({"click", "1"});
  expectClosed(*helper);
}

TEST_F(GuideTest, ThePanelMovesByItsBackgroundAndEscapeInItEndsTheGuide) {
  auto helper = startGuide(nested->environment());
  const std::string window = openSettingsWindow(100, 50);
  const RootRect expected = expectedPanel(*windowGeometry(window));
  ASSERT_EQ(waitForPanel(expected), expected);
  const int x = expected.x + 200, y = expected.y + 8;
  nested->input({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep",
                 "0.2", "mousemove", std::to_string(x + 30), std::to_string(y + 20), "sleep", "0.2",
                 "mousemove", std::to_string(x + 60), std::to_string(y + 40), "sleep", "0.2",
                 "mouseup", "1"});
  RootRect dropped = expected;
  dropped.x += 60;
  dropped.y += 40;
  EXPECT_EQ(waitForPanel(dropped), dropped);
  // It stays where it was dropped while the settings window stays.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(windowGeometry(*panelWindow()), dropped);

  // The click gave the panel the keyboard: other keys do nothing, Escape closes.
  nested->input({"key", "a", "Return"});
  EXPECT_FALSE(helper->readLine(500ms));
  nested->input({"key", "Escape"});
  expectClosed(*helper);
}

// A drop target beside the settings window; returns the client and its window id.
std::pair<std::unique_ptr<ChildProcess>, std::string> startDropTarget(const std::string& answer) {
  auto target = std::make_unique<ChildProcess>(
      std::vector<std::string>{GLIMPSE_DND_TARGET, "--title", "glimpse-dnd-target", "--size",
                               "300x200", "--position", "950,100", "--answer", answer},
      ChildProcess::Options{.environment = nested->environment()});
  std::string id = target->readLine().value_or("");
  return {std::move(target), std::move(id)};
}

TEST_F(GuideTest, TheTileDragsTheBundlesFileURLAsACopyAndComesBackWhateverTheOutcome) {
  auto helper = startGuide(nested->environment());
  const std::string window = openSettingsWindow(100, 50);
  const RootRect panel = expectedPanel(*windowGeometry(window));
  ASSERT_EQ(waitForPanel(panel), panel);
  const std::string url = "file://" + bundle.string() + "/";
  const std::string screenshot = directory.path() + "/drag.png";
  auto tileShows = [&] {
    nested->screenshot(screenshot);
    return pixel(screenshot, panel.x + 300, panel.y + 66) == "srgb(255,255,255)";
  };
  ASSERT_TRUE(tileShows());

  struct Case {
    const char* answer;
    bool escape;                        // Escape before the release cancels the drag
    std::vector<std::string> expected;  // what the target prints
  };
  const Case cases[] = {
      {"copy", false, {"enter text/uri-list", "drop XdndActionCopy " + url + "\\r\\n"}},
      // A target that would only move, or takes nothing, gets nothing.
      {"move", false, {"enter text/uri-list", "leave"}},
      {"refuse", false, {"enter text/uri-list", "leave"}},
      // A target that does not answer is left a second after the release.
      {"silent", false, {"enter text/uri-list", "leave"}},
      {"copy", true, {"enter text/uri-list", "leave"}},
  };
  for (const Case& testCase : cases) {
    auto [target, id] = startDropTarget(testCase.answer);
    ASSERT_FALSE(id.empty());
    const std::optional<RootRect> area = windowGeometry(id);
    ASSERT_TRUE(area);
    const int x = panel.x + 100, y = panel.y + 66;
    const int toX = area->x + 150, toY = area->y + 100;
    nested->input({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep",
                   "0.2", "mousemove", std::to_string((x + toX) / 2), std::to_string((y + toY) / 2),
                   "sleep", "0.2", "mousemove", std::to_string(toX), std::to_string(toY), "sleep",
                   "0.3"});
    EXPECT_FALSE(tileShows()) << testCase.answer << ": the tile hides while it is dragged";
    if (testCase.escape)
      nested->input({"key", "Escape"});
    nested->input({"mouseup", "1"});
    for (const std::string& line : testCase.expected) {
      const std::optional<std::string> printed = target->readLine(5s);
      EXPECT_EQ(printed, line) << testCase.answer;
    }
    EXPECT_TRUE(eventually(tileShows, 3s)) << testCase.answer << ": the tile is back";
  }
  EXPECT_FALSE(helper->readLine(100ms)) << "a drag ends nothing";
  helper->write("close\n");
  expectClosed(*helper);
}

TEST_F(GuideTest, OnAServerThatGrantsEverythingTheGuideEndsAtOnce) {
  auto helper = startGuide(nested->grantingEnvironment());
  const std::optional<Json> event = helper->readEvent(3s);
  ASSERT_TRUE(event) << helper->stderrText();
  EXPECT_EQ(*event, (Json{{"type", "permission-guide"}, {"state", "granted"}}));
  const std::optional<ExitStatus> status = helper->waitForExit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace e2e
