// The helper on every compositor that runs headless here, each started once, with two terminal
// windows where it can show them, and held mode by mode to what the README's Wayland table
// promises for that compositor: a mode does what the compositor allows, or says that it cannot
// — never an empty list standing for an unknown one, a grant that no capture can use, or a panel
// reported engaged that never reaches the screen. Every compositor is asked with the screen-cast
// portal (the real frontend and the stand-in backend) on the session bus, and without it.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "harness.h"
#include "harness_portal.h"
#include "harness_wayland.h"

namespace e2e {
namespace {

constexpr char kProbe[] = GLIMPSE_WAYLAND_PROBE;
constexpr std::uint32_t kPickedWindow = 4294967295u;
constexpr char kHost[] = "app.mirelt.matrix";
constexpr char kFrontApp[] = "matrix.front";
// The terminals' background as the screenshots read it, and where a shield is engaged.
constexpr char kBackground[] = "32,64,128";
constexpr int kShieldX = 200, kShieldY = 300, kShieldWidth = 300, kShieldHeight = 200;

// What the README's Wayland table promises on a compositor, mode by mode.
struct Promise {
  // --check-permissions of accessibility, inputMonitoring and screenRecording, no token kept.
  Json permissions;
  // list-windows without the portal on the session bus, and with it: "numbered" (the open
  // windows, each by a number that capture-window captures), "picked" (the one entry standing for
  // the window the user picks, which captures once the dialog granted recording) or the error's
  // code.
  std::string listing, portalListing;
  // trigger with the host excluded, and with the front window's application excluded:
  // "captured" or the error's code.
  std::string trigger, frontExcluded;
  // The state of a shield after engage: "engaged" or "refused".
  std::string shield;
  // --release-held-input: "released", or the reason it could not.
  std::string release;
};

Json permissions(const char* accessibility, const char* screenRecording) {
  return {{"type", "permissions"},
          {"accessibility", accessibility},
          {"inputMonitoring", "denied"},
          {"screenRecording", screenRecording}};
}

// A terminal of app id and title `appID`, filled with the background colour.
std::vector<std::string> terminal(const std::string& appID) {
  return {"foot",  "--app-id", appID, "--title", appID, "-o", "colors.background=204080",
          "sleep", "600"};
}

using Bus = std::map<std::string, std::string>;

struct Row {
  std::string name;
  // The compositor's executable; the row is skipped where its package is missing.
  std::string executable;
  // Starts the compositor headless on the session bus `bus` (mutter needs one).
  std::function<std::unique_ptr<WaylandCompositor>(const Bus& bus)> start;
  // The table's promise; none while the helper has no backend for the compositor.
  std::optional<Promise> promise;
  // Whether screen copy serves screenshots (grim), a terminal shows, and the compositor lists
  // toplevels: then the test opens two terminals, "matrix.back" and then "matrix.front".
  bool screenCopy = false;
  bool showsWindows = false;
  bool listsToplevels = false;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// A compositor without a toplevel list, the layer shell or virtual input (cage, weston, mutter):
// it says so in every mode, and the portal's picked window is what it captures.
const Promise kNeitherListNorPanels{.permissions = permissions("denied", "denied"),
                                    .listing = "window_list_unavailable",
                                    .portalListing = "picked",
                                    .trigger = "window_list_unavailable",
                                    .frontExcluded = "window_list_unavailable",
                                    .shield = "refused",
                                    .release = "mouse_event_create_failed"};

const Row kRows[] = {
    {.name = "sway",
     .executable = "sway",
     .start = [](const Bus&) { return std::make_unique<SwayServer>(); },
     .promise = Promise{.permissions = permissions("granted", "granted"),
                        .listing = "numbered",
                        .portalListing = "numbered",
                        .trigger = "captured",
                        .frontExcluded = "excluded_frontmost_application",
                        .shield = "engaged",
                        .release = "released"},
     .screenCopy = true,
     .showsWindows = true,
     .listsToplevels = true},
    // A wlroots compositor without sway's IPC, as wayfire, labwc, river and Hyprland are.
    {.name = "phoc",
     .executable = "phoc",
     .start =
         [](const Bus&) {
           return std::make_unique<HeadlessCompositor>(std::vector<std::string>{"phoc"},
                                                       "wayland-0", headlessWlrootsEnvironment());
         },
     .promise = Promise{.permissions = permissions("granted", "denied"),
                        .listing = "window_list_unavailable",
                        .portalListing = "picked",
                        .trigger = "window_list_unavailable",
                        .frontExcluded = "excluded_frontmost_application",
                        .shield = "engaged",
                        .release = "released"},
     .screenCopy = true,
     .showsWindows = true,
     .listsToplevels = true},
    // A kiosk, which runs one application.
    {.name = "cage",
     .executable = "cage",
     .start =
         [](const Bus&) {
           std::vector<std::string> argv{"cage", "--"};
           for (const std::string& word : terminal(kFrontApp))
             argv.push_back(word);
           return std::make_unique<HeadlessCompositor>(
               argv, "wayland-0", headlessWlrootsEnvironment(), unprivilegedCompositorUser());
         },
     .promise = kNeitherListNorPanels,
     .screenCopy = true,
     .showsWindows = true},
    // Headless, weston has no seat, so no window shows.
    {.name = "weston",
     .executable = "weston",
     .start = [](const Bus&) { return std::make_unique<WestonServer>(); },
     .promise = kNeitherListNorPanels},
    // KWin grants its protocols to a desktop entry in the helper's data folder and runs as
    // another user: kwin_e2e_test starts it that way and checks every mode there.
    {.name = "kwin", .executable = "kwin_wayland"},
    {.name = "mutter",
     .executable = "mutter",
     .start = [](const Bus& bus) { return std::make_unique<MutterServer>(bus); },
     .promise = kNeitherListNorPanels},
};

bool installed(const std::string& executable) {
  return std::system(("command -v " + executable + " >/dev/null").c_str()) == 0;
}

class WaylandMatrixTest : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    if (!row.promise)
      GTEST_SKIP() << row.name << ": checked by its own e2e test (kwin_e2e_test)";
    if (!installed(row.executable))
      GTEST_SKIP() << row.name << ": " << row.executable << " is not installed";
    portal = &sharedPortalDesktop();
    try {
      compositor = row.start(portal->environment());
    } catch (const std::exception& error) {
      GTEST_SKIP() << row.name << " does not start here: " << error.what();
    }
    std::filesystem::create_directories(output.path() + "/Matrix.app/Contents");
    std::ofstream(output.path() + "/Matrix.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key>\n<string>"
        << kHost << "</string>\n</dict>\n</plist>\n";
    if (row.showsWindows)
      waitForTerminals();
  }

  // Where the compositor lists toplevels, opens the back terminal and then the front one, until
  // the front one is the activated toplevel; else until the screen shows the terminal that the
  // compositor started.
  void waitForTerminals() {
    if (!GetParam().listsToplevels) {
      ASSERT_TRUE(eventually([&] { return screenColour(1000, 600) == kBackground; }, 10s));
      return;
    }
    std::string toplevels;
    const auto listed = [&](const std::string& line) {
      return eventually(
          [&] {
            toplevels = runCommand({kProbe, "toplevels"}, compositor->environment(), true);
            return toplevels.find(line) != std::string::npos;
          },
          10s);
    };
    compositor->startClient(terminal("matrix.back"));
    ASSERT_TRUE(listed("matrix.back activated")) << toplevels;
    compositor->startClient(terminal(kFrontApp));
    ASSERT_TRUE(listed(std::string(kFrontApp) + " activated")) << toplevels;
  }

  std::string screenColour(int x, int y) {
    const std::string path = output.path() + "/screen.png";
    compositor->screenshot(path);
    return meanColour(path, "1x1+" + std::to_string(x) + "+" + std::to_string(y));
  }

  std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments,
                                            bool withPortal) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = compositor->environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] =
        withPortal ? portal->environment().at("DBUS_SESSION_BUS_ADDRESS")
                   : "unix:path=" + output.path() + "/no-bus";
    environment["XDG_STATE_HOME"] = output.path() + (withPortal ? "/portal-state" : "/state");
    environment["XDG_DATA_HOME"] = output.path() + "/data";
    return std::make_unique<ChildProcess>(
        argv, ChildProcess::Options{.environment = environment,
                                    .unsetEnvironment = {"DISPLAY", "SWAYSOCK"}});
  }

  // The one event of a one-shot mode.
  Json oneShot(const std::vector<std::string>& arguments, bool withPortal = false) {
    auto helper = startHelper(arguments, withPortal);
    const Json event = helper->readEvent(20s).value_or(Json());
    EXPECT_TRUE(helper->waitForExit(20s).has_value());
    return event;
  }

  std::unique_ptr<ChildProcess> startWatch(const std::string& excluded, bool withPortal) {
    auto helper = startHelper({"--watch", "--external-trigger", "--output-dir",
                               output.path() + "/shots", "--excluded-bundle-id", excluded},
                              withPortal);
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    return helper;
  }

  static void end(ChildProcess& helper) {
    helper.signal(SIGTERM);
    EXPECT_TRUE(helper.waitForExit().has_value());
  }

  // What a snapshot attempt ended with: "captured", or the error's code; the event in `event`.
  static std::string outcome(ChildProcess& helper, Json* event = nullptr) {
    const Json triggered = helper.readEvent(15s).value_or(Json());
    EXPECT_EQ(triggered.value("type", ""), "triggered") << triggered.dump();
    const Json ended = helper.readEvent(15s).value_or(Json());
    if (event)
      *event = ended;
    return ended.value("type", "") == "captured" ? "captured" : ended.value("code", ended.dump());
  }

  std::string trigger(const std::string& excluded) {
    auto helper = startWatch(excluded, false);
    helper->write("trigger\n");
    const std::string answer = outcome(*helper);
    end(*helper);
    return answer;
  }

  // The listing's answer as the promise words it; a numbered or picked listing is then captured.
  std::string listAndCapture(bool withPortal) {
    auto helper = startWatch(kHost, withPortal);
    helper->write("list-windows L1\n");
    const Json listing = helper->readEvent().value_or(Json());
    end(*helper);
    if (listing.value("type", "") == "error")
      return listing.value("code", "");
    const Json& windows = listing["windows"];
    if (windows == Json{{{"windowId", kPickedWindow},
                         {"appName", nullptr},
                         {"bundleIdentifier", nullptr},
                         {"windowTitle", nullptr},
                         {"pickedByUser", true}}}) {
      capturePicked();
      return "picked";
    }
    // Every open window, each by its number: the number captures the window.
    std::map<std::string, std::uint32_t> numbers;
    for (const Json& window : windows)
      numbers[window.value("windowTitle", "")] = window.value("windowId", 0u);
    EXPECT_TRUE(numbers.contains("matrix.back")) << listing.dump();
    if (!numbers.contains(kFrontApp))
      return listing.dump();
    EXPECT_EQ(captureWindow(numbers[kFrontApp], withPortal).value("type", ""), "captured");
    return "numbered";
  }

  Json captureWindow(std::uint32_t id, bool withPortal) {
    auto helper = startWatch(kHost, withPortal);
    helper->write("capture-window C1 " + std::to_string(id) + "\n");
    Json event;
    outcome(*helper, &event);
    end(*helper);
    return event;
  }

  // The picked window captures once the user granted recording in the dialog, not before.
  void capturePicked() {
    EXPECT_EQ(oneShot({"--check-permissions", "--permission", "screenRecording"}, true),
              (Json{{"type", "permissions"}, {"screenRecording", "denied"}}));
    EXPECT_EQ(captureWindow(kPickedWindow, true).value("code", ""), "screen-recording-required");
    portal->answerDialogs(0);
    EXPECT_EQ(oneShot({"--request-permissions", "--app-path", output.path() + "/Matrix.app",
                       "--permission", "screenRecording"},
                      true),
              (Json{{"type", "permissions"}, {"screenRecording", "granted"}}));
    const Json captured = captureWindow(kPickedWindow, true);
    ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
    EXPECT_EQ(runCommand({"identify", "-format", "%wx%h\\n", captured.value("path", "")}),
              "640x360\n");
  }

  // Engages a shield; where screen copy shows the screen, the shield tints the terminal beneath
  // exactly when it was engaged.
  std::string engage() {
    auto helper = startHelper({"--shield"}, false);
    EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    helper->write("engage s1 " + std::to_string(kShieldX) + " " + std::to_string(kShieldY) + " " +
                  std::to_string(kShieldWidth) + " " + std::to_string(kShieldHeight) + "\n");
    const Json shield = helper->readEvent().value_or(Json());
    const std::string state = shield.value("state", shield.dump());
    if (GetParam().screenCopy) {
      std::this_thread::sleep_for(300ms);
      const std::string inside = screenColour(kShieldX + 150, kShieldY + 100);
      EXPECT_EQ(screenColour(kShieldX + 150, kShieldY + kShieldHeight + 50), kBackground);
      if (state == "engaged")
        EXPECT_NE(inside, kBackground) << "an engaged shield is not on the screen";
      else
        EXPECT_EQ(inside, kBackground) << "a refused shield shows";
    }
    helper->write("quit\n");
    EXPECT_TRUE(helper->waitForExit().has_value());
    return state;
  }

  PortalDesktop* portal = nullptr;
  std::unique_ptr<WaylandCompositor> compositor;
  TemporaryDirectory output;
};

TEST_P(WaylandMatrixTest, EachModeAnswersAsTheTablePromises) {
  const Promise& promise = *GetParam().promise;
  EXPECT_EQ(oneShot({"--check-permissions", "--permission", "accessibility", "--permission",
                     "inputMonitoring", "--permission", "screenRecording"}),
            promise.permissions);
  EXPECT_EQ(listAndCapture(false), promise.listing) << "without the portal";
  EXPECT_EQ(listAndCapture(true), promise.portalListing) << "with the portal";
  EXPECT_EQ(trigger(kHost), promise.trigger);
  EXPECT_EQ(trigger(kFrontApp), promise.frontExcluded) << "the front window's app excluded";
  EXPECT_EQ(engage(), promise.shield);
  const Json release = oneShot({"--release-held-input"});
  EXPECT_EQ(release.value("released", false) ? "released" : release.value("reason", ""),
            promise.release)
      << release.dump();
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandMatrixTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
