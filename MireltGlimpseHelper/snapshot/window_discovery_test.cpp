/*
 * Checks which window is eligible, which one is selected from the front or by number, how visible
 * windows are listed, how application icons are encoded and which display scale applies to a
 * rectangle. The simulated windows and workspace stand in for the desktop: a test fills them,
 * calls the discovery and compares the result or the failure code. Eligibility and display scale
 * are free functions and are tested with tables of cases. The other tests share a fixture whose
 * discovery reads the two simulations by reference, so a change made between two calls shows in
 * the second.
 */
#include "snapshot/window_discovery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

// The bundle identifier passed as the host's to each discovery look-up. An application carrying it
// is refused when selected and left out of listings.
constexpr char kHost[] = "app.mirelt.desktop";

// Wide and high enough to pass the size rule, so a window built with these bounds is refused only
// for what a test changes in it.
const CaptureRect kBounds{10, 20, 300, 200};

// Gives each application a location derived from its process number, for example "/opt/app42" for
// 42. A location is needed before the workspace is asked for an icon, so a test that wants none
// must reset it.
RunningApplication application(std::int32_t pid, std::optional<std::string> bundleIdentifier,
                               std::string name = "Editor") {
  return RunningApplication{.processIdentifier = pid,
                            .bundleIdentifier = std::move(bundleIdentifier),
                            .localizedName = std::move(name),
                            .bundleLocation = "/opt/app" + std::to_string(pid)};
}

Image solidIcon(int side) {
  Image icon = Image::make(side, side);
  // Steps by four because a pixel takes four bytes; the second and third of each keep what
  // Image::make put there.
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    icon.pixels[i] = 200;
    icon.pixels[i + 3] = 255;
  }
  return icon;
}

// Members are initialised in the order they are declared, so `discovery` has to stay last: it is
// built from the two objects above it. GoogleTest makes a new fixture for each test, so no window,
// application or remembered icon carries over.
class WindowDiscoveryTest : public testing::Test {
 protected:
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  std::shared_ptr<SimWorkspace> workspace = std::make_shared<SimWorkspace>();
  WindowDiscovery discovery{*windows, *workspace};

  // Without an icon the application is still registered, so looking it up by process succeeds and
  // only the icon is absent. That is a different case from a process the workspace does not know.
  void addApp(const RunningApplication& app, bool withIcon = true) {
    workspace->addApplication(app, withIcon ? std::optional<Image>(solidIcon(16)) : std::nullopt);
  }
};

// Starts each altered row from a window that passes and changes one key, so a failing row points
// at a single rule.
TEST(EligibleWindowTest, AppliesEachRuleInTurn) {
  const auto with = [](const char* key, WindowValue value) {
    WindowDescription window = simWindow(7, 1, kBounds);
    window[key] = std::move(value);
    return window;
  };
  const auto without = [](const char* key) {
    WindowDescription window = simWindow(7, 1, kBounds);
    window.erase(key);
    return window;
  };
  // Has no "Height", whereas the next dictionary has its four keys but holds the width as text.
  // Both must be refused, the second even though "300" reads as a usable number.
  const WindowDictionary partialBounds = {{"X", 0.0}, {"Y", 0.0}, {"Width", 10.0}};
  WindowDictionary textWidth = boundsDictionary(kBounds);
  textWidth["Width"] = std::string("300");
  struct Case {
    const char* name;
    WindowDescription window;
    bool eligible;
  };
  // A missing or mistyped layer, number or bounds refuses the window. Alpha and the on-screen flag
  // refuse only through a number, so text in them passes, and the second row shows that they and
  // the sharing state may be absent. Each side must be at least 2: a width of 2 passes, while a
  // width of 1 or a height of 1.9 does not. NaN alpha is refused although it compares as neither
  // above nor below zero.
  const Case cases[] = {
      {"ordinary", simWindow(7, 1, kBounds), true},
      {"only the required keys, 2 x 2",
       WindowDescription{{window_key::layer, 0.0},
                         {window_key::number, 7.0},
                         {window_key::bounds, boundsDictionary({0, 0, 2, 2})}},
       true},
      {"layer 1", with(window_key::layer, 1.0), false},
      {"layer 25", with(window_key::layer, 25.0), false},
      {"layer as text", with(window_key::layer, std::string("0")), false},
      {"layer missing", without(window_key::layer), false},
      {"alpha 0", with(window_key::alpha, 0.0), false},
      {"alpha negative", with(window_key::alpha, -0.5), false},
      {"alpha NaN", with(window_key::alpha, std::nan("")), false},
      {"alpha as text passes", with(window_key::alpha, std::string("0")), true},
      {"off screen", with(window_key::isOnscreen, 0.0), false},
      {"on screen as text passes", with(window_key::isOnscreen, std::string("no")), true},
      {"sharing none", with(window_key::sharingState, 0.0), false},
      {"sharing read-only", with(window_key::sharingState, 1.0), true},
      {"number missing", without(window_key::number), false},
      {"number as text", with(window_key::number, std::string("7")), false},
      {"bounds missing", without(window_key::bounds), false},
      {"bounds as text", with(window_key::bounds, std::string("{0,0,9,9}")), false},
      {"bounds without height", with(window_key::bounds, partialBounds), false},
      {"bounds width as text", with(window_key::bounds, textWidth), false},
      {"1 x 500", with(window_key::bounds, boundsDictionary({0, 0, 1, 500})), false},
      {"1.9 high", with(window_key::bounds, boundsDictionary({0, 0, 100, 1.9})), false},
      {"2 wide", with(window_key::bounds, boundsDictionary({0, 0, 2, 100})), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<EligibleWindow> result = eligibleWindow(c.window);
    // An ASSERT leaves the test function at the first wrong row, so the rows after it are not run;
    // the trace names the row that stopped it.
    ASSERT_EQ(c.eligible, result.has_value());
    if (result) {
      EXPECT_EQ(7u, result->windowID);
    }
  }
  // Compares the whole value, which also covers the bounds that the loop leaves unchecked.
  EXPECT_EQ((EligibleWindow{7, kBounds}), eligibleWindow(simWindow(7, 1, kBounds)));
}

// Walks the list from front to back. Window 9 belongs to process 77, window 1 is only 1.9 wide,
// window 2 has no title and window 3 has an empty one, so window 4 is the first that fits. Window
// 5 would fit too but lies further back.
TEST_F(WindowDiscoveryTest, FrontmostPrefersTheFrontTitledWindowOfTheFrontmostApplication) {
  addApp(application(42, "org.example.editor"));
  workspace->setFrontmostApplication(application(42, "org.example.editor"));
  WindowDescription tiny = simWindow(1, 42, {0, 0, 1.9, 100}, "Tiny");
  windows->setOnScreenWindows(std::vector<WindowDescription>{
      simWindow(9, 77, kBounds, "Other app"), tiny, simWindow(2, 42, kBounds),
      simWindow(3, 42, kBounds, ""), simWindow(4, 42, {5, 6, 700, 500}, "Document"),
      simWindow(5, 42, kBounds, "Later")});
  const Result<SelectedWindow> selected = discovery.selectFrontmostWindow(kHost);
  ASSERT_TRUE(selected.ok()) << selected.failure().code;
  EXPECT_EQ(4u, selected->windowID);
  EXPECT_EQ((CaptureRect{5, 6, 700, 500}), selected->bounds);
  EXPECT_EQ("Document", selected->sourceWindowTitle);
  EXPECT_EQ(42, selected->pid);
  EXPECT_EQ("Editor", selected->sourceAppName);
  EXPECT_EQ("org.example.editor", selected->sourceBundleIdentifier);
  ASSERT_TRUE(selected->sourceAppIconDataURL);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the URL begins with this text.
  EXPECT_EQ(0u, selected->sourceAppIconDataURL->rfind("data:image/png;base64,iVBORw0KGgo", 0));
}

// None of the three windows has a title with text in it, so the front one wins. Its empty title is
// returned as an empty string and not as an absent one, and an application without a bundle
// identifier is not mistaken for the host.
TEST_F(WindowDiscoveryTest, FrontmostFallsBackToTheFrontUntitledWindow) {
  workspace->setFrontmostApplication(application(42, std::nullopt));
  windows->setOnScreenWindows(std::vector<WindowDescription>{
      simWindow(2, 42, kBounds, ""), simWindow(3, 42, kBounds), simWindow(4, 42, kBounds, "")});
  const Result<SelectedWindow> selected = discovery.selectFrontmostWindow(kHost);
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(2u, selected->windowID);
  EXPECT_EQ("", selected->sourceWindowTitle);
  EXPECT_EQ(std::nullopt, selected->sourceBundleIdentifier);
  // Registered nowhere: the application has a location but the workspace has no icon for it.
  EXPECT_EQ(std::nullopt, selected->sourceAppIconDataURL);
}

TEST_F(WindowDiscoveryTest, FrontmostFailures) {
  // Differs from an ordinary frontmost application only in the flag, so the flag alone must make
  // it count as no application at all.
  RunningApplication terminated = application(42, "org.example.editor");
  terminated.terminated = true;
  struct Case {
    const char* name;
    std::optional<RunningApplication> frontmost;
    std::optional<std::vector<WindowDescription>> list;
    const char* code;
    const char* message;
  };
  // The rows also pin the order of the checks: the application in front first, then the host, then
  // the window list, then eligibility. The host row has no list and still reports the exclusion;
  // were the list checked first, it would report "window_list_unavailable".
  const Case cases[] = {
      {"no frontmost application", std::nullopt, std::vector<WindowDescription>{},
       "no_frontmost_application", "There is no frontmost application to capture."},
      {"terminated", terminated, std::vector<WindowDescription>{}, "no_frontmost_application",
       "There is no frontmost application to capture."},
      {"the host, even without a window list", application(42, kHost), std::nullopt,
       "excluded_frontmost_application", "Mirelt cannot capture its own window."},
      {"no window list", application(42, "org.example.editor"), std::nullopt,
       "window_list_unavailable", "The desktop did not provide a window list."},
      {"empty list", application(42, "org.example.editor"), std::vector<WindowDescription>{},
       "no_eligible_window", "The frontmost application has no visible, shareable layer-0 window."},
      {"only other applications' and ineligible windows", application(42, "org.example.editor"),
       std::vector<WindowDescription>{simWindow(1, 7, kBounds, "A"),
                                      simWindow(2, 42, {0, 0, 1, 500}, "B")},
       "no_eligible_window", "The frontmost application has no visible, shareable layer-0 window."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the rows, so both inputs are set again each time, including to
    // nothing, or a row would see the one before it.
    workspace->setFrontmostApplication(c.frontmost);
    windows->setOnScreenWindows(c.list);
    const Result<SelectedWindow> selected = discovery.selectFrontmostWindow(kHost);
    ASSERT_FALSE(selected.ok());
    // Compares code and message together, because two different situations may share one code.
    EXPECT_EQ((GlimpseFailure{c.code, c.message}), selected.failure());
  }
}

// A desktop without a window list may still tell the frontmost application (a toplevel list
// without numbers): the host in front is excluded, anything else has no window to choose, and a
// desktop that tells nothing in front is not taken for one without a frontmost application.
TEST_F(WindowDiscoveryTest, APlatformWithoutAWindowListAnswersSoUnlessTheHostIsInFront) {
  addApp(application(42, "org.example.editor"));
  windows->listsWindows = false;
  // The host row uses process number 0, so the exclusion has to come from the bundle identifier
  // and not from the process.
  const struct {
    std::optional<RunningApplication> frontmost;
    const char* code;
  } cases[] = {{std::nullopt, "window_list_unavailable"},
               {application(42, "org.example.editor"), "window_list_unavailable"},
               {application(0, kHost), "excluded_frontmost_application"}};
  for (const auto& c : cases) {
    workspace->setFrontmostApplication(c.frontmost);
    EXPECT_EQ(c.code, discovery.selectFrontmostWindow(kHost).failure().code);
  }
  // These two look-ups do not mention the host's exclusion here, although the last row has left
  // the host in front.
  EXPECT_EQ("window_list_unavailable", discovery.selectWindow(1, kHost).failure().code);
  EXPECT_EQ("window_list_unavailable", discovery.listVisibleWindows(kHost).failure().code);
}

// A listed window's bounds are the list's, unrounded and wherever the window lies (a display left
// of the primary one has negative coordinates), so a shield over them covers the window.
TEST_F(WindowDiscoveryTest, ListingCarriesEachWindowsOwnerAndBoundsAsListed) {
  addApp(application(42, "org.example.editor"));
  const CaptureRect left{-1280.5, 100.25, 640, 480}, right{1920, 0, 1024, 768};
  // Process 43 is not registered with the workspace, yet its window is listed with its number,
  // which therefore comes from the window's own description.
  windows->setOnScreenWindows(
      std::vector<WindowDescription>{simWindow(1, 42, left, "Left"), simWindow(2, 43, right)});
  const auto listing = discovery.listVisibleWindows(kHost);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(2u, listing->size());
  EXPECT_EQ(42, (*listing)[0].pid);
  EXPECT_EQ((WindowBounds{-1280.5, 100.25, 640, 480}), (*listing)[0].bounds);
  EXPECT_EQ(43, (*listing)[1].pid);
  EXPECT_EQ((WindowBounds{1920, 0, 1024, 768}), (*listing)[1].bounds);
}

// No display is not an empty desktop: every look-up says that no display answers.
TEST_F(WindowDiscoveryTest, WithoutADisplayTheListIsUnavailableNotEmpty) {
  addApp(application(42, "org.example.editor"));
  workspace->setFrontmostApplication(application(42, "org.example.editor"));
  windows->displayReached = false;
  windows->setOnScreenWindows(std::nullopt);
  // The code is the same as for a missing window list and only the message tells the two apart, so
  // the whole failure is compared.
  const GlimpseFailure noDisplay{"window_list_unavailable",
                                 "No display can be reached to list its windows."};
  EXPECT_EQ(noDisplay, discovery.selectFrontmostWindow(kHost).failure());
  EXPECT_EQ(noDisplay, discovery.selectWindow(1, kHost).failure());
  EXPECT_EQ(noDisplay, discovery.listVisibleWindows(kHost).failure());
}

// Selecting by number separates a window that is not in the list from one that is there but cannot
// be used. The caller gets a different code for each, and a third for a window of the host.
TEST_F(WindowDiscoveryTest, SelectByNumber) {
  addApp(application(42, "org.example.editor"));
  addApp(application(43, kHost, "Mirelt"));
  // Passes the other rules and has a known owner, so layer 25 alone makes it ineligible.
  WindowDescription layer25 = simWindow(5, 42, kBounds, "Menu");
  layer25[window_key::layer] = 25.0;
  WindowDescription noOwner = simWindow(6, 42, kBounds);
  noOwner.erase(window_key::ownerPID);
  windows->setOnScreenWindows(std::vector<WindowDescription>{
      simWindow(3, 42, kBounds, "Front"), simWindow(4, 42, {1, 2, 30, 40}, ""), layer25, noOwner,
      simWindow(7, 99, kBounds, "Orphan"), simWindow(8, 43, kBounds, "Host")});
  // Puts the host in front to show that a choice by number depends on the owner of the chosen
  // window: window 4 of process 42 is still selected.
  workspace->setFrontmostApplication(application(43, kHost));

  const Result<SelectedWindow> selected = discovery.selectWindow(4, kHost);
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(4u, selected->windowID);
  EXPECT_EQ((CaptureRect{1, 2, 30, 40}), selected->bounds);
  EXPECT_EQ(42, selected->pid);
  EXPECT_EQ("", selected->sourceWindowTitle);  // empty titles are kept as they are
  EXPECT_TRUE(selected->sourceAppIconDataURL);

  // Number 1000 is not in the list. Window 5 is on layer 25, window 6 names no owner and the owner
  // of window 7, process 99, is not registered. Window 8 belongs to the host and gets the same
  // code as a host found in front.
  const std::pair<std::uint32_t, const char*> failures[] = {{1000, "window_unavailable"},
                                                            {5, "window_not_eligible"},
                                                            {6, "window_not_eligible"},
                                                            {7, "window_not_eligible"},
                                                            {8, "excluded_frontmost_application"}};
  for (const auto& [windowID, code] : failures) {
    SCOPED_TRACE(windowID);
    const Result<SelectedWindow> result = discovery.selectWindow(windowID, kHost);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(code, result.failure().code);
  }
  // An empty list is a valid answer in which window 3 is simply missing; with no list at all the
  // failure concerns the list itself.
  windows->setOnScreenWindows(std::vector<WindowDescription>{});
  EXPECT_EQ("window_unavailable", discovery.selectWindow(3, kHost).failure().code);
  windows->setOnScreenWindows(std::nullopt);
  EXPECT_EQ("window_list_unavailable", discovery.selectWindow(3, kHost).failure().code);
}

// Expects the windows in list order, the first fifty eligible ones, and a single icon request for
// the process that owns them.
TEST_F(WindowDiscoveryTest, ListingKeepsOrderStopsAtFiftyAndRendersEachIconOnce) {
  addApp(application(42, "org.example.editor"));
  std::vector<WindowDescription> list;
  for (std::uint32_t i = 0; i < 60; ++i)
    list.push_back(simWindow(100 + i, 42, kBounds, "Window " + std::to_string(i)));
  // Makes 61 descriptions with an ineligible one in fourth place. The limit must count accepted
  // windows: cutting the list to its first fifty before filtering would leave 49 entries, not the
  // numbers 100 to 149.
  list.insert(list.begin() + 3, simWindow(99, 42, {0, 0, 1, 1}, "Ineligible"));
  windows->setOnScreenWindows(list);

  const auto listing = discovery.listVisibleWindows(kHost);
  ASSERT_TRUE(listing.ok());
  // Must be an ASSERT, since the loop below indexes fifty entries and a shorter listing would be
  // read past its end.
  ASSERT_EQ(50u, listing->size());
  for (std::uint32_t i = 0; i < 50; ++i)
    EXPECT_EQ(100 + i, (*listing)[i].windowID);
  EXPECT_EQ(1, workspace->iconRequests(42));
  ASSERT_TRUE(listing->front().appIconDataURL);
  EXPECT_EQ(listing->front().appIconDataURL, listing->back().appIconDataURL);
  EXPECT_EQ("Editor", listing->front().appName);
  EXPECT_EQ("Window 0", listing->front().windowTitle);
}

// Applications without a bundle identifier have to be told apart by process, or one tool would
// show the other's icon. The test also separates an owner that is unknown, whose window is kept,
// from an owner that is not stated, whose window is dropped.
TEST_F(WindowDiscoveryTest, ListingKeysApplicationsAndSkipsTheHost) {
  // Two processes without bundle identifiers, one with no icon; an unknown process; the host.
  addApp(application(50, std::nullopt, "Tool A"));
  addApp(application(51, std::nullopt, "Tool B"), false);
  addApp(application(43, kHost, "Mirelt"));
  WindowDescription noOwner = simWindow(9, 50, kBounds);
  noOwner.erase(window_key::ownerPID);
  WindowDescription textTitle = simWindow(5, 51, kBounds);
  // Puts a number where the title should be; the window stays in the listing and merely loses its
  // title.
  textTitle[window_key::name] = 12.0;
  windows->setOnScreenWindows(std::vector<WindowDescription>{
      simWindow(1, 50, kBounds, "A1"), simWindow(2, 43, kBounds, "Host"), noOwner, textTitle,
      simWindow(6, 50, kBounds), simWindow(7, 777, kBounds, "Unknown"),
      simWindow(8, 51, kBounds, "B2")});
  const auto listing = discovery.listVisibleWindows(kHost);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(5u, listing->size());
  // Window 2 is missing because it belongs to the host and window 9 because it names no owner. The
  // rest keep their places in the list.
  const std::uint32_t ids[] = {1, 5, 6, 7, 8};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(ids[i], (*listing)[i].windowID);
  const WindowListEntry& a1 = (*listing)[0];
  EXPECT_TRUE(a1.appIconDataURL);
  EXPECT_EQ(std::nullopt, a1.bundleIdentifier);
  // Entries 0 and 2 are windows 1 and 6, both of process 50, so they carry the same icon.
  EXPECT_EQ(a1.appIconDataURL, (*listing)[2].appIconDataURL);
  EXPECT_EQ(std::nullopt, (*listing)[2].windowTitle);
  const WindowListEntry& b1 = (*listing)[1];
  EXPECT_EQ(std::nullopt, b1.windowTitle);     // a number is no title
  EXPECT_EQ(std::nullopt, b1.appIconDataURL);  // "pid:51" never borrows "pid:50"'s icon
  EXPECT_EQ(std::nullopt, (*listing)[4].appIconDataURL);
  // Windows 5 and 8 both belong to process 51, so a second attempt would make this count 2.
  EXPECT_EQ(1, workspace->iconRequests(51));  // a failed icon is not retried
  const WindowListEntry& unknown = (*listing)[3];
  EXPECT_EQ(std::nullopt, unknown.appName);
  EXPECT_EQ(std::nullopt, unknown.appIconDataURL);
  // The owner and the bounds come from the list, with an application or without.
  EXPECT_EQ(777, unknown.pid);
  for (const WindowListEntry& entry : *listing)
    EXPECT_EQ((WindowBounds{10, 20, 300, 200}), entry.bounds);

  windows->setOnScreenWindows(std::nullopt);
  EXPECT_EQ("window_list_unavailable", discovery.listVisibleWindows(kHost).failure().code);
}

// A window whose owner names a process that has ended is not eligible by number, and is listed
// without an application, as the frontmost path treats it as gone.
TEST_F(WindowDiscoveryTest, AWindowOfAnEndedProcessHasNoApplication) {
  RunningApplication ended = application(60, "org.example.stale", "Stale");
  ended.terminated = true;
  // Registered with an icon, so the missing name and icon below follow from the process having
  // ended and not from an incomplete registration.
  addApp(ended);
  windows->setOnScreenWindows(std::vector<WindowDescription>{simWindow(1, 60, kBounds, "Old")});
  EXPECT_EQ("window_not_eligible", discovery.selectWindow(1, kHost).failure().code);
  const auto listing = discovery.listVisibleWindows(kHost);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(1u, listing->size());
  EXPECT_EQ(std::nullopt, listing->front().appName);
  EXPECT_EQ(std::nullopt, listing->front().bundleIdentifier);
  EXPECT_EQ(std::nullopt, listing->front().appIconDataURL);
  EXPECT_EQ("Old", listing->front().windowTitle);
}

TEST_F(WindowDiscoveryTest, IconIsA64PixelPNGUpToTheSizeLimit) {
  std::vector<std::pair<int, int>> encodedSizes;
  std::size_t nextSize = 0;
  // Stands in for the PNG encoder: it notes the size of the image it is given and returns
  // `nextSize` bytes. Both variables are captured by reference, so setting `nextSize` before a
  // call decides how large the next result is.
  const auto encoder = [&](const Image& image) -> Result<std::vector<std::uint8_t>> {
    encodedSizes.emplace_back(image.width, image.height);
    return std::vector<std::uint8_t>(nextSize, 0x41);
  };
  const WindowDiscovery sized(*windows, *workspace, encoder);
  RunningApplication app = application(42, "org.example.editor");
  workspace->addApplication(app, solidIcon(256));
  // Exactly at the limit, which is still accepted; one byte more, further down, is not.
  nextSize = kMaximumAppIconPNGBytes;
  const std::optional<std::string> url = sized.appIconDataURL(app);
  ASSERT_TRUE(url);
  EXPECT_EQ(22 + 170'668u, url->size());  // "data:image/png;base64," + ⌈128000 ÷ 3⌉ × 4
  // The registered icon is 256 x 256, so it has been scaled down before it reaches the encoder.
  EXPECT_EQ((std::pair<int, int>{64, 64}), encodedSizes.back());
  nextSize = kMaximumAppIconPNGBytes + 1;
  // Registers an image with other pixels because an unchanged icon is not encoded again, and the
  // encoder has to run for the larger size to take effect.
  workspace->addApplication(app, solidIcon(255));
  EXPECT_EQ(std::nullopt, sized.appIconDataURL(app));

  // No location on disk: no icon, and the workspace is not asked.
  app.bundleLocation.reset();
  // Taken just before the call, since the earlier look-ups have already raised the count; only an
  // increase from here on would matter.
  const int requests = workspace->iconRequests(42);
  EXPECT_EQ(std::nullopt, sized.appIconDataURL(app));
  EXPECT_EQ(requests, workspace->iconRequests(42));
}

TEST_F(WindowDiscoveryTest, EncodesEachIconOnceUntilItsPixelsChange) {
  int encodings = 0;
  // Counts the calls but returns real PNG data, so that the URLs compared below differ when the
  // pixels do.
  const WindowDiscovery counting(*windows, *workspace, [&](const Image& image) {
    ++encodings;
    return encodePNG(image);
  });
  const RunningApplication app = application(42, "org.example.editor");
  workspace->addApplication(app, solidIcon(16));
  windows->setOnScreenWindows(std::vector<WindowDescription>{simWindow(1, 42, kBounds, "A")});
  const auto first = counting.listVisibleWindows(kHost);
  const auto second = counting.listVisibleWindows(kHost);
  ASSERT_TRUE(first.ok() && second.ok());
  // Two listings and one encoding: the encoded result outlives a single listing.
  EXPECT_EQ(1, encodings);
  EXPECT_EQ(first->front().appIconDataURL, second->front().appIconDataURL);
  EXPECT_EQ(2, workspace->iconRequests(42));  // the icon itself is read afresh each time

  // Keeps the size, the process and the location and alters one byte, from 200 to 10. A remembered
  // result matched on anything less than the pixels would wrongly be used again.
  Image changed = solidIcon(16);
  changed.pixels[0] = 10;
  workspace->addApplication(app, changed);
  const auto third = counting.listVisibleWindows(kHost);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(2, encodings);
  EXPECT_NE(first->front().appIconDataURL, third->front().appIconDataURL);
}

// An icon over the limit costs the entries their icon but does not fail the listing or drop a
// window.
TEST_F(WindowDiscoveryTest, OversizedIconIsAbsentFromEveryListingEntry) {
  const WindowDiscovery oversized(*windows, *workspace, [](const Image&) {
    // One byte above the limit of 128000.
    return Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(128'001));
  });
  addApp(application(42, "org.example.editor"));
  windows->setOnScreenWindows(
      std::vector<WindowDescription>{simWindow(1, 42, kBounds, "A"), simWindow(2, 42, kBounds)});
  const auto listing = oversized.listVisibleWindows(kHost);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(2u, listing->size());
  for (const WindowListEntry& entry : *listing)
    EXPECT_EQ(std::nullopt, entry.appIconDataURL);
}

// The scale is a display's pixel width divided by its width in the desktop's coordinates, taken
// from the display that shares the largest area with the rectangle.
TEST(BackingScaleTest, PicksTheDisplayShowingMostOfTheRectangle) {
  auto windows = std::make_shared<SimWindows>();
  // 2000 pixels across 1000 units give a scale of 2. The next two displays give 1, and the last
  // gives 1500 ÷ 500 = 3.
  const DisplayDescription retina{1, {0, 0, 1000, 800}, 2000, 1600};
  const DisplayDescription plain{2, {1000, 0, 1000, 800}, 1000, 800};
  const DisplayDescription narrow{5, {1000, 0, 250, 800}, 250, 800};
  const DisplayDescription dense{3, {2000, 0, 500, 800}, 1500, 2400};
  struct Case {
    const char* name;
    std::optional<std::vector<DisplayDescription>> displays;
    CaptureRect rect;
    double scale;
  };
  // In the first row the rectangle spans 500 to 1500: 500 units lie on the 2x display and 250 on
  // the narrow one, so the answer is 2. In the second, 100 units lie on the 2x display and 300 on
  // the other, which gives 1. The tie spans 900 to 1100 with 100 units on each, and the display
  // listed first decides. With no overlap, no displays or no answer the scale is 2. The last
  // display has 500 pixels for 1000 units, and its 0.5 is raised to 1.
  const Case cases[] = {
      {"half on 2x, a quarter on 1x", std::vector{retina, narrow}, {500, 0, 1000, 100}, 2.0},
      {"mostly on 1x", std::vector{retina, plain}, {900, 0, 400, 100}, 1.0},
      {"off every display", std::vector{retina, plain}, {5000, 5000, 10, 10}, 2.0},
      {"tie keeps the earlier display", std::vector{plain, retina}, {900, 0, 200, 10}, 1.0},
      {"3x display", std::vector{retina, dense}, {2100, 10, 100, 100}, 3.0},
      {"no displays", std::vector<DisplayDescription>{}, {0, 0, 10, 10}, 2.0},
      {"displays unreadable", std::nullopt, {0, 0, 10, 10}, 2.0},
      {"never below 1",
       std::vector{DisplayDescription{4, {0, 0, 1000, 800}, 500, 400}},
       {0, 0, 10, 10},
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the displays of the one simulation that the rows share, so no row sees those of
    // another.
    windows->setDisplays(c.displays);
    EXPECT_DOUBLE_EQ(c.scale, backingScale(*windows, c.rect));
  }
}

}  // namespace
}  // namespace glimpse
