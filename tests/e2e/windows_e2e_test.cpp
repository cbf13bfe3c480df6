// The X11 window and workspace adapters against a real X server with real clients, with and
// without an EWMH window manager, through windows_probe and in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "harness.h"
#include "platform/window_description.h"
#include "platform/x11/x11_selection_owner.h"
#include "platform/x11/x11_window_changes.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/xsettings.h"
#include "selection_owner_client.h"

namespace e2e {
namespace {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The client area in root coordinates, from what xwininfo reports (its corner is the outer corner
// of the window's border).
Geometry clientGeometry(const XServer& server, std::uint32_t window) {
  const std::string info =
      runCommand({"xwininfo", "-id", std::to_string(window)}, server.environment());
  const auto field = [&](const std::string& name) {
    std::smatch match;
    const std::regex pattern(name + ":\\s+(-?\\d+)");
    EXPECT_TRUE(std::regex_search(info, match, pattern)) << name << " in " << info;
    return std::stoi(match[1]);
  };
  const int border = field("Border width");
  return {field("Absolute upper-left X") + border, field("Absolute upper-left Y") + border,
          field("Width"), field("Height")};
}

Json probe(const XServer& server, const std::string& excluded = "app.mirelt.desktop") {
  const std::string out = runCommand({GLIMPSE_WINDOWS_PROBE, excluded}, server.environment());
  return Json::parse(out);
}

const Json* findWindow(const Json& list, std::uint32_t id) {
  for (const Json& window : list) {
    if (window.value("kCGWindowNumber", 0.0) == id)
      return &window;
  }
  return nullptr;
}

// Whether the client has set _NET_WM_PID on `window` itself.
bool setsProcessID(const XServer& server, std::uint32_t window) {
  return runCommand({"xprop", "-id", std::to_string(window), "_NET_WM_PID"}, server.environment())
             .find("not found") == std::string::npos;
}

void expectBounds(const Json& window, const Geometry& geometry) {
  const Json& bounds = window.at("kCGWindowBounds");
  EXPECT_EQ(geometry.x, bounds.at("X").get<double>());
  EXPECT_EQ(geometry.y, bounds.at("Y").get<double>());
  EXPECT_EQ(geometry.width, bounds.at("Width").get<double>());
  EXPECT_EQ(geometry.height, bounds.at("Height").get<double>());
}

class WindowsE2ETest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    managed = new XServer(true);
    unmanaged = new XServer(false);
  }
  static void TearDownTestSuite() {
    delete managed;
    delete unmanaged;
  }
  static XServer* managed;
  static XServer* unmanaged;
};
XServer* WindowsE2ETest::managed = nullptr;
XServer* WindowsE2ETest::unmanaged = nullptr;

TEST_F(WindowsE2ETest, WithAWindowManagerListsClientsFrontToBack) {
  XServer& server = *managed;
  ChildProcess& logo = server.startClient({"xlogo", "-geometry", "220x160+60+80"});
  const std::uint32_t logoWindow = server.waitForWindow("xlogo");
  ChildProcess& term =
      server.startClient({"xterm", "-T", "Glimpse Term", "-geometry", "60x20+500+200"});
  const std::uint32_t termWindow = server.waitForWindow("Glimpse Term");
  ASSERT_NE(0u, logoWindow);
  ASSERT_NE(0u, termWindow);
  const std::string term_id = std::to_string(termWindow);
  // A 2 × 1 icon, opaque red and half-transparent blue (ARGB), and half opacity.
  runCommand({"xprop", "-id", term_id, "-f", "_NET_WM_ICON", "32c", "-set", "_NET_WM_ICON",
              "2,1,4294901760,2147483903"},
             server.environment());
  runCommand({"xprop", "-id", term_id, "-f", "_NET_WM_WINDOW_OPACITY", "32c", "-set",
              "_NET_WM_WINDOW_OPACITY", "2147483647"},
             server.environment());
  runCommand({"xdotool", "windowactivate", "--sync", term_id}, server.environment());

  const Json report = probe(server);
  const Json& onScreen = report.at("onScreen");
  ASSERT_GE(onScreen.size(), 2u) << report.dump();
  // The activated terminal is in front; client XIDs, never the manager's frames.
  EXPECT_EQ(termWindow, onScreen[0].at("kCGWindowNumber").get<double>()) << report.dump();
  const Json* termEntry = findWindow(onScreen, termWindow);
  const Json* logoEntry = findWindow(onScreen, logoWindow);
  ASSERT_TRUE(termEntry && logoEntry) << report.dump();
  EXPECT_EQ("Glimpse Term", termEntry->at("kCGWindowName"));
  EXPECT_EQ(term.pid(), termEntry->at("kCGWindowOwnerPID").get<double>());
  EXPECT_EQ(0, termEntry->at("kCGWindowLayer").get<double>());
  EXPECT_EQ(1, termEntry->at("kCGWindowIsOnscreen").get<double>());
  EXPECT_NEAR(0.5, termEntry->at("kCGWindowAlpha").get<double>(), 0.001);
  expectBounds(*termEntry, clientGeometry(server, termWindow));
  EXPECT_EQ("xlogo", logoEntry->at("kCGWindowName"));
  // xlogo sets no _NET_WM_PID; the server names the process of the client that made the window.
  EXPECT_FALSE(setsProcessID(server, logoWindow));
  EXPECT_EQ(logo.pid(), logoEntry->at("kCGWindowOwnerPID").get<double>()) << report.dump();
  expectBounds(*logoEntry, clientGeometry(server, logoWindow));

  const Json& frontmost = report.at("frontmost");
  EXPECT_EQ(term.pid(), frontmost.at("pid"));
  EXPECT_EQ("XTerm", frontmost.at("bundleIdentifier"));
  EXPECT_EQ("XTerm", frontmost.at("name"));
  EXPECT_FALSE(frontmost.at("terminated").get<bool>());

  // The terminal carries its icon; xlogo is listed as the application of its process.
  const Json& listing = report.at("listing");
  ASSERT_TRUE(listing.is_array()) << report.dump();
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(termWindow, listing[0].at("windowId"));
  EXPECT_EQ("Glimpse Term", listing[0].at("windowTitle"));
  EXPECT_EQ("XTerm", listing[0].at("bundleIdentifier"));
  EXPECT_EQ(0u, listing[0]
                    .at("appIconDataUrl")
                    .get<std::string>()
                    .rfind("data:image/png;base64,iVBORw0KGgo", 0));
  ASSERT_EQ(2u, listing.size()) << report.dump();
  EXPECT_EQ(logoWindow, listing[1].at("windowId"));
  EXPECT_EQ("XLogo", listing[1].at("bundleIdentifier"));
  EXPECT_EQ("XLogo", listing[1].at("appName"));

  const Json& selected = report.at("selected");
  EXPECT_EQ(termWindow, selected.at("windowId")) << report.dump();
  EXPECT_EQ("Glimpse Term", selected.at("sourceWindowTitle"));
  EXPECT_TRUE(selected.at("hasIcon").get<bool>());

  // The host's own class is refused.
  EXPECT_EQ("excluded_frontmost_application", probe(server, "XTerm").at("selected").at("code"));

  // A title of invalid UTF-8 passes through without harm; an unmapped window leaves the list.
  runCommand({"xdotool", "set_window", "--name", "Bad \xff\xfe title", std::to_string(logoWindow)},
             server.environment());
  runCommand({"xdotool", "windowunmap", "--sync", term_id}, server.environment());
  const Json later = probe(server);
  EXPECT_EQ(nullptr, findWindow(later.at("onScreen"), termWindow));
  const Json* renamed = findWindow(later.at("onScreen"), logoWindow);
  ASSERT_TRUE(renamed);
  EXPECT_EQ("Bad \xEF\xBF\xBD\xEF\xBF\xBD title", renamed->at("kCGWindowName"));
  runCommand({"xdotool", "windowmap", "--sync", term_id}, server.environment());

  // With xlogo active, its window is the one chosen for a snapshot.
  runCommand({"xdotool", "windowactivate", "--sync", std::to_string(logoWindow)},
             server.environment());
  const Json logoFront = probe(server);
  EXPECT_EQ(logo.pid(), logoFront.at("frontmost").at("pid")) << logoFront.dump();
  EXPECT_EQ("XLogo", logoFront.at("frontmost").at("bundleIdentifier"));
  EXPECT_EQ(logoWindow, logoFront.at("selected").at("windowId")) << logoFront.dump();

  // One display, the whole screen.
  ASSERT_EQ(1u, report.at("displays").size());
  EXPECT_EQ(1600, report.at("displays")[0].at("width"));
  EXPECT_EQ(1600u, report.at("displays")[0].at("pixelsWide"));
}

TEST_F(WindowsE2ETest, WithoutAWindowManagerListsTheRootsMappedChildren) {
  XServer& server = *unmanaged;
  ChildProcess& term =
      server.startClient({"xterm", "-T", "Bare Term", "-geometry", "50x10+300+200"});
  const std::uint32_t termWindow = server.waitForWindow("Bare Term");
  ASSERT_NE(0u, termWindow);
  ChildProcess& logo = server.startClient({"xlogo", "-geometry", "100x100+10+10"});
  const std::uint32_t logoWindow = server.waitForWindow("xlogo");
  ASSERT_NE(0u, logoWindow);

  Json report = probe(server);
  const Json& onScreen = report.at("onScreen");
  // Without a manager nothing restacks: the later window is in front.
  ASSERT_GE(onScreen.size(), 2u);
  EXPECT_EQ(logoWindow, onScreen[0].at("kCGWindowNumber").get<double>()) << report.dump();
  EXPECT_FALSE(setsProcessID(server, logoWindow));
  EXPECT_EQ(logo.pid(), onScreen[0].at("kCGWindowOwnerPID").get<double>()) << report.dump();
  const Json* termEntry = findWindow(onScreen, termWindow);
  ASSERT_TRUE(termEntry);
  EXPECT_EQ(term.pid(), termEntry->at("kCGWindowOwnerPID").get<double>());
  const Geometry geometry = clientGeometry(server, termWindow);
  EXPECT_EQ(301, geometry.x);  // +300+200 places the border; the client area is inside it
  EXPECT_EQ(201, geometry.y);
  expectBounds(*termEntry, geometry);
  EXPECT_EQ(1.0, termEntry->at("kCGWindowAlpha").get<double>());

  // The focus follows the pointer until a client takes it: no frontmost application yet.
  EXPECT_TRUE(report.at("frontmost").is_null()) << report.dump();
  EXPECT_EQ("no_frontmost_application", report.at("selected").at("code"));
  runCommand({"xdotool", "windowfocus", "--sync", std::to_string(termWindow)},
             server.environment());
  report = probe(server);
  EXPECT_EQ(term.pid(), report.at("frontmost").at("pid"));
  EXPECT_EQ(termWindow, report.at("selected").at("windowId")) << report.dump();

  // Without a usable _NET_WM_PID (none, or a process that has ended) and without WM_CLASS, the
  // owner is still the client that the server names.
  runCommand({"xprop", "-id", std::to_string(logoWindow), "-remove", "WM_CLASS"},
             server.environment());
  ChildProcess ended({"true"});
  const int endedPid = ended.pid();
  ASSERT_TRUE(ended.waitForExit().has_value());
  for (const bool withEndedPid : {false, true}) {
    if (withEndedPid) {
      runCommand({"xprop", "-id", std::to_string(logoWindow), "-f", "_NET_WM_PID", "32c", "-set",
                  "_NET_WM_PID", std::to_string(endedPid)},
                 server.environment());
    }
    report = probe(server);
    const Json* classless = findWindow(report.at("onScreen"), logoWindow);
    ASSERT_TRUE(classless) << report.dump();
    EXPECT_EQ(logo.pid(), classless->value("kCGWindowOwnerPID", 0.0))
        << (withEndedPid ? "with an ended _NET_WM_PID: " : "") << report.dump();
  }
}

TEST(WindowsWithoutXResourceE2ETest, OnlyNetWmPidNamesOwners) {
  // The geometry ends Xvfb's command line, so it also turns the extension off.
  XServer server(false, "1600x1000x24 -extension X-Resource");
  ASSERT_EQ(std::string::npos,
            runCommand({"xdpyinfo", "-queryExtensions"}, server.environment()).find("X-Resource"));
  server.startClient({"xlogo", "-geometry", "100x100+10+10"});
  const std::uint32_t logoWindow = server.waitForWindow("xlogo");
  ChildProcess& term = server.startClient({"xterm", "-T", "Plain Term", "-geometry", "40x8+300+0"});
  const std::uint32_t termWindow = server.waitForWindow("Plain Term");
  ASSERT_NE(0u, logoWindow);
  ASSERT_NE(0u, termWindow);

  // xlogo has no owner, as before; the connection stays usable for the terminal behind it.
  const Json report = probe(server);
  const Json* logoEntry = findWindow(report.at("onScreen"), logoWindow);
  const Json* termEntry = findWindow(report.at("onScreen"), termWindow);
  ASSERT_TRUE(logoEntry && termEntry) << report.dump();
  EXPECT_FALSE(logoEntry->contains("kCGWindowOwnerPID")) << report.dump();
  EXPECT_EQ(term.pid(), termEntry->at("kCGWindowOwnerPID").get<double>()) << report.dump();
  ASSERT_EQ(1u, report.at("listing").size()) << report.dump();
  EXPECT_EQ(termWindow, report.at("listing")[0].at("windowId"));
}

// Where the desktop publishes a scale, bounds and displays are in points of that many pixels;
// the displays keep their pixels, so a window's backing scale is the published one.
TEST_F(WindowsE2ETest, WithAPublishedScaleBoundsAndDisplaysAreInPoints) {
  XServer& server = *managed;
  server.startClient({"xlogo", "-title", "Scaled Logo", "-geometry", "300x200+111+75"});
  const std::uint32_t logoWindow = server.waitForWindow("Scaled Logo");
  ASSERT_NE(0u, logoWindow);
  runCommand({"xdotool", "windowactivate", "--sync", std::to_string(logoWindow)},
             server.environment());
  const Geometry pixels = clientGeometry(server, logoWindow);
  struct Case {
    const char* setting;
    std::int32_t value;
    double scale;
  };
  for (const Case& published :
       {Case{"Gdk/WindowScalingFactor", 2, 2}, Case{"Xft/DPI", 144 * 1024, 1.5}}) {
    SelectionOwnerClient manager(server, "_XSETTINGS_S0");
    manager.publish(published.setting, published.value);
    const Json report = probe(server);
    const Json* logo = findWindow(report.at("onScreen"), logoWindow);
    ASSERT_TRUE(logo) << report.dump();
    const Json& bounds = logo->at("kCGWindowBounds");
    SCOPED_TRACE(published.setting);
    EXPECT_DOUBLE_EQ(pixels.x / published.scale, bounds.at("X").get<double>());
    EXPECT_DOUBLE_EQ(pixels.y / published.scale, bounds.at("Y").get<double>());
    EXPECT_DOUBLE_EQ(pixels.width / published.scale, bounds.at("Width").get<double>());
    EXPECT_DOUBLE_EQ(pixels.height / published.scale, bounds.at("Height").get<double>());
    ASSERT_EQ(1u, report.at("displays").size());
    EXPECT_DOUBLE_EQ(1600 / published.scale, report.at("displays")[0].at("width").get<double>());
    EXPECT_DOUBLE_EQ(1000 / published.scale, report.at("displays")[0].at("height").get<double>());
    EXPECT_EQ(1600u, report.at("displays")[0].at("pixelsWide"));
    EXPECT_EQ(logoWindow, report.at("selected").at("windowId")) << report.dump();
    EXPECT_DOUBLE_EQ(published.scale, report.at("selected").at("backingScale").get<double>());
  }
  // Once no manager publishes anything, a point is a pixel again.
  const Json report = probe(server);
  ASSERT_TRUE(findWindow(report.at("onScreen"), logoWindow));
  expectBounds(*findWindow(report.at("onScreen"), logoWindow), pixels);
  EXPECT_EQ(1.0, report.at("selected").at("backingScale"));
}

// The settings are read once and then follow their manager: a new blob, another manager taking
// over, the manager going away. The compositor's selection owner is followed the same way.
TEST_F(WindowsE2ETest, SettingsAndTheCompositorAreFollowedAsTheyChange) {
  XServer& server = *unmanaged;
  const auto connection = glimpse::X11Connection::open(server.display().c_str());
  ASSERT_TRUE(connection);
  const auto workspace =
      glimpse::X11Workspace::make(connection, glimpse::X11Settings::make(connection));
  EXPECT_FALSE(workspace->reduceMotion()) << "no manager runs";

  auto manager = std::make_unique<SelectionOwnerClient>(server, "_XSETTINGS_S0");
  manager->publish("Gtk/EnableAnimations", 0);
  EXPECT_TRUE(eventually([&] { return workspace->reduceMotion(); })) << "a manager started";
  manager->publish("Gtk/EnableAnimations", 1);
  EXPECT_TRUE(eventually([&] { return !workspace->reduceMotion(); })) << "its blob changed";
  auto successor = std::make_unique<SelectionOwnerClient>(server, "_XSETTINGS_S0");
  successor->publish("Gtk/EnableAnimations", 0);
  EXPECT_TRUE(eventually([&] { return workspace->reduceMotion(); })) << "another took over";
  manager.reset();
  successor.reset();
  EXPECT_TRUE(eventually([&] { return !workspace->reduceMotion(); })) << "the managers went";

  const auto compositor = glimpse::X11SelectionOwner::make(connection, "_NET_WM_CM_S0");
  EXPECT_EQ(compositor->state().owner, XCB_NONE);
  auto owner = std::make_unique<SelectionOwnerClient>(server, "_NET_WM_CM_S0");
  EXPECT_TRUE(eventually([&] { return compositor->state().owner == owner->window(); }));
  const std::uint64_t changes = compositor->state().changes;
  EXPECT_EQ(compositor->state().changes, changes) << "unchanged, the owner is not asked again";
  owner.reset();
  EXPECT_TRUE(eventually([&] { return compositor->state().owner == XCB_NONE; }));
}

// The cached window list is read again when the published scale changes, with nothing else.
TEST_F(WindowsE2ETest, TheCachedListFollowsTheScale) {
  XServer& server = *unmanaged;
  server.startClient({"xlogo", "-title", "Cached Logo", "-geometry", "200x100+40+60"});
  const std::uint32_t logoWindow = server.waitForWindow("Cached Logo");
  ASSERT_NE(0u, logoWindow);
  const auto connection = glimpse::X11Connection::open(server.display().c_str());
  ASSERT_TRUE(connection);
  const auto settings = glimpse::X11Settings::make(connection);
  glimpse::X11CachedWindows windows(glimpse::makeX11Windows(connection, settings),
                                    glimpse::X11WindowChanges::make(connection), settings);
  const auto width = [&] {
    const auto list = windows.onScreenWindows();
    const auto logo = std::find_if(list->begin(), list->end(), [&](const auto& window) {
      return glimpse::windowNumber(window) == logoWindow;
    });
    return logo == list->end() ? 0 : glimpse::boundsValue(*logo)->width;
  };
  EXPECT_EQ(200, width());
  auto manager = std::make_unique<SelectionOwnerClient>(server, "_XSETTINGS_S0");
  manager->publish("Gdk/WindowScalingFactor", 2);
  EXPECT_TRUE(eventually([&] { return width() == 100; }));
  manager.reset();
  EXPECT_TRUE(eventually([&] { return width() == 200; }));
}

}  // namespace
}  // namespace e2e
