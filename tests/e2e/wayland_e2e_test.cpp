// The helper in a Wayland session: a private headless sway with XWayland, DISPLAY set as a
// desktop sets it. Windows, input and permissions come from the compositor, never from XWayland.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "harness.h"
#include "harness_wayland.h"

namespace e2e {
namespace {

constexpr char kFootTitle[] = "glimpse-wayland-blue";
constexpr char kXTermTitle[] = "glimpse-xwayland-term";
constexpr char kTickerTitle[] = "glimpse-wayland-ticker";
constexpr char kProbe[] = GLIMPSE_WAYLAND_PROBE;

// A socket listening at `path`, for a stand-in of the other end of one of the helper's sockets.
int listenAt(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0)
    ADD_FAILURE() << "cannot listen at " << path;
  return listener;
}

// The host's end of the frame socket, reduced to counting the length-prefixed records that
// arrive until `stop()`.
class RecordCounter {
 public:
  explicit RecordCounter(const std::string& path) : path_(path), listener_(listenAt(path)) {
    reader_ = std::thread([this] { count(); });
  }
  ~RecordCounter() {
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0)
      ::shutdown(connection_, SHUT_RDWR);
    reader_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  int records() const { return records_; }

 private:
  void count() {
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string bytes;
    char chunk[65536];
    ssize_t got = 0;
    while (connection_ >= 0 && (got = ::read(connection_, chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
      while (bytes.size() >= 4) {
        const auto* prefix = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                   static_cast<std::size_t>(prefix[3]) << 24;
        if (bytes.size() < 4 + length)
          break;
        bytes.erase(0, 4 + length);
        ++records_;
      }
    }
  }

  std::string path_;
  int listener_ = -1;
  std::atomic<int> connection_ = -1;
  std::atomic<int> records_ = 0;
  std::thread reader_;
};

// The helper in `compositor`'s session, with `changes` to its environment.
std::unique_ptr<ChildProcess> startHelperIn(const WaylandCompositor& compositor,
                                            const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& changes) {
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> environment = compositor.environment();
  for (const auto& [name, value] : changes)
    environment[name] = value;
  return std::make_unique<ChildProcess>(argv, ChildProcess::Options{.environment = environment});
}

class WaylandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway = new SwayServer();
    // A blue terminal that records the mouse clicks it receives (mouse reporting on).
    sway->startClient({"foot", "--app-id", "glimpse.blue", "--title", kFootTitle, "-o",
                       "colors.background=204080", "sh", "-c",
                       "printf '\\033[?1000h'; stty raw -echo; exec cat -v > " + clicksPath()});
    foot = sway->waitForView(kFootTitle).value_or(Json());
    sway->startClient({"xterm", "-T", kXTermTitle});
    xterm = sway->waitForView(kXTermTitle).value_or(Json());
    // A terminal whose text changes every 20 ms.
    sway->startClient(
        {"foot", "--title", kTickerTitle, "sh", "-c", "while :; do date +%s.%N; sleep 0.02; done"});
    ticker = sway->waitForView(kTickerTitle).value_or(Json());
    // The first window's size once the layout has settled with all three.
    std::this_thread::sleep_for(300ms);
    foot = sway->waitForView(kFootTitle).value_or(Json());
  }
  static void TearDownTestSuite() {
    delete sway;
    sway = nullptr;
  }

  static std::string clicksPath() { return sway->directory() + "/clicks"; }

  void SetUp() override {
    ASSERT_TRUE(foot.is_object());
    ASSERT_TRUE(xterm.is_object());
    ASSERT_TRUE(ticker.is_object());
  }

  // The first line that a command prints.
  static std::string line(const std::vector<std::string>& argv) {
    const std::string output = runCommand(argv);
    return output.substr(0, output.find('\n'));
  }

  // Frame records that the helper streams of `window` in two seconds.
  int framesInTwoSeconds(const Json& window) {
    const std::string socket = output.path() + "/frames";
    RecordCounter counter(socket);
    auto helper = startHelper({"--computer-frames", "--window-id",
                               std::to_string(window["id"].get<int>()), "--out", socket});
    EXPECT_EQ(helper->readEvent().value_or(Json()),
              (Json{{"type", "ready"}, {"coveringWindowsShow", true}}));
    std::this_thread::sleep_for(2s);
    const int records = counter.records();
    helper->signal(SIGTERM);
    helper->waitForExit();
    return records;
  }

  // The helper in sway's session, with `changes` to its environment.
  std::unique_ptr<ChildProcess> startHelper(
      const std::vector<std::string>& arguments,
      const std::map<std::string, std::string>& changes = {}) {
    return startHelperIn(*sway, arguments, changes);
  }

  std::unique_ptr<ChildProcess> startWatch(bool externalTrigger,
                                           const std::map<std::string, std::string>& changes = {}) {
    std::vector<std::string> arguments{"--watch", "--output-dir", output.path() + "/shots",
                                       "--excluded-bundle-id", "app.mirelt.host"};
    if (externalTrigger)
      arguments.push_back("--external-trigger");
    return startHelper(arguments, changes);
  }

  // The bounds a listing gives for sway's `view`: its window's area inside its container.
  static Json listedBounds(const Json& view) {
    const Json &outer = view["rect"], &inner = view["window_rect"];
    return {{"x", outer["x"].get<int>() + inner["x"].get<int>()},
            {"y", outer["y"].get<int>() + inner["y"].get<int>()},
            {"width", inner["width"]},
            {"height", inner["height"]}};
  }

  static SwayServer* sway;
  static Json foot;
  static Json xterm;
  static Json ticker;
  TemporaryDirectory output;
};

SwayServer* WaylandTest::sway = nullptr;
Json WaylandTest::foot;
Json WaylandTest::xterm;
Json WaylandTest::ticker;

TEST_F(WaylandTest, PermissionsSayWhatTheCompositorAllows) {
  struct Case {
    std::vector<std::string> arguments;
    Json expected;
  };
  const Case cases[] = {
      {{"--check-permissions"},
       {{"type", "permissions"}, {"inputMonitoring", "denied"}, {"screenRecording", "granted"}}},
      // The helper posts its releases through the compositor's virtual devices.
      {{"--check-permissions", "--permission", "accessibility"},
       {{"type", "permissions"}, {"accessibility", "granted"}}},
  };
  for (const Case& c : cases) {
    auto helper = startHelper(c.arguments);
    EXPECT_EQ(helper->readEvent().value_or(Json()), c.expected);
    const auto status = helper->waitForExit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(WaylandTest, ListsTheWaylandWindowsBesideTheXWaylandOnesByTheirSwayIds) {
  auto helper = startWatch(true);
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("list-windows L1\n");
  const auto listing = helper->readEvent();
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->value("type", ""), "windows") << listing->dump();
  const Json& windows = (*listing)["windows"];
  const auto entry = [&windows](const std::string& title) {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const Json& window) {
      return window.value("windowTitle", "") == title;
    });
    return found == windows.end() ? Json() : *found;
  };
  const Json blue = entry(kFootTitle);
  ASSERT_TRUE(blue.is_object()) << listing->dump();
  EXPECT_EQ(blue["windowId"], foot["id"]);
  EXPECT_EQ(blue["bundleIdentifier"], "glimpse.blue");
  // foot's desktop entry names its icon in the hicolor theme.
  const Json tickerEntry = entry(kTickerTitle);
  EXPECT_EQ(tickerEntry.value("bundleIdentifier", ""), "foot");
  EXPECT_TRUE(tickerEntry.value("appIconDataUrl", "").starts_with("data:image/png;base64,"))
      << tickerEntry.dump();
  const Json term = entry(kXTermTitle);
  ASSERT_TRUE(term.is_object()) << listing->dump();
  EXPECT_EQ(term["windowId"], xterm["id"]);
  // Each window's owner and its area inside its container, as sway's tree gives them now.
  for (const auto& [listed, title] : {std::pair{blue, kFootTitle}, std::pair{term, kXTermTitle}}) {
    SCOPED_TRACE(title);
    const Json view = sway->waitForView(title).value_or(Json());
    EXPECT_EQ(listed["pid"], view["pid"]);
    EXPECT_EQ(listed["bounds"], listedBounds(view));
  }
}

// A stand-in for sway's IPC socket at `path` that reads each request and then answers as
// `answer` says: never, with a header that is not sway's, or only after the helper's deadline.
class BrokenSwaySocket {
 public:
  enum class Answer { never, badHeader, late };

  BrokenSwaySocket(const std::string& path, Answer answer)
      : path_(path), answer_(answer), listener_(listenAt(path)) {
    server_ = std::thread([this] { serve(); });
  }
  ~BrokenSwaySocket() {
    ::shutdown(listener_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
         ::close(connection)) {
      char header[14];
      if (::recv(connection, header, sizeof header, MSG_WAITALL) != sizeof header)
        continue;
      const std::string empty = "{}";
      const std::uint32_t length = empty.size(), type = 4;
      std::string reply(answer_ == Answer::badHeader ? "i3-ipx" : "i3-ipc");
      reply.append(reinterpret_cast<const char*>(&length), 4);
      reply.append(reinterpret_cast<const char*>(&type), 4);
      reply += empty;
      if (answer_ == Answer::never) {
        // Holds the connection until the helper gives up on it.
        while (::recv(connection, header, sizeof header, 0) > 0) {
        }
        continue;
      }
      if (answer_ == Answer::late)
        std::this_thread::sleep_for(1500ms);
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  std::string path_;
  Answer answer_;
  int listener_ = -1;
  std::thread server_;
};

TEST_F(WaylandTest, ABrokenSwayIPCLeavesTheWindowListUnavailableNotEmpty) {
  for (const BrokenSwaySocket::Answer answer :
       {BrokenSwaySocket::Answer::never, BrokenSwaySocket::Answer::badHeader,
        BrokenSwaySocket::Answer::late}) {
    SCOPED_TRACE(static_cast<int>(answer));
    const std::string socket = output.path() + "/broken-sway.sock";
    BrokenSwaySocket broken(socket, answer);
    auto helper = startWatch(true, {{"SWAYSOCK", socket}});
    ASSERT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
    helper->write("list-windows L1\n");
    const Json listing = helper->readEvent().value_or(Json());
    EXPECT_EQ(listing.value("code", ""), "window_list_unavailable") << listing.dump();
    helper->write("capture-window C1 " + std::to_string(foot["id"].get<int>()) + "\n");
    const Json capture = helper->readEventOfType("error").value_or(Json());
    EXPECT_EQ(capture.value("code", ""), "window_list_unavailable") << capture.dump();
  }
}

TEST_F(WaylandTest, TheOptionChordAnswersThatNoGlobalTapExists) {
  auto helper = startWatch(false);
  const auto event = helper->readEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->value("type", ""), "error") << event->dump();
  EXPECT_EQ(event->value("code", ""), "event_tap_unavailable");
}

TEST_F(WaylandTest, CapturesAWindowsRegionOfTheScreenWithItsPixels) {
  auto helper = startWatch(true);
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("capture-window C1 " + std::to_string(foot["id"].get<int>()) + "\n");
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("type", ""), "triggered");
  const Json captured = helper->readEvent().value_or(Json());
  ASSERT_EQ(captured.value("type", ""), "captured") << captured.dump();
  EXPECT_EQ(captured["sourceWindowTitle"], kFootTitle);
  EXPECT_EQ(captured["coveringWindowsShow"], true);
  const std::string path = captured.value("path", "");
  const Json& rect = foot["rect"];
  EXPECT_EQ(
      line({"identify", "-format", "%wx%h\\n", path}),
      std::to_string(rect["width"].get<int>()) + "x" + std::to_string(rect["height"].get<int>()));
  EXPECT_EQ(meanColour(path), "32,64,128");
}

TEST_F(WaylandTest, TheFlashIsAnOverlayOverTheCapturedWindow) {
  auto helper = startWatch(true);
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("capture-window C1 " + std::to_string(foot["id"].get<int>()) + "\n");
  // The flash lightens the window for a moment; the screen shows it through the compositor.
  const Json& rect = foot["rect"];
  const std::string crop =
      std::to_string(rect["width"].get<int>()) + "x" + std::to_string(rect["height"].get<int>()) +
      "+" + std::to_string(rect["x"].get<int>()) + "+" + std::to_string(rect["y"].get<int>());
  bool flashed = false;
  for (int shot = 0; shot < 20 && !flashed; ++shot) {
    const std::string path = output.path() + "/screen-" + std::to_string(shot) + ".png";
    sway->screenshot(path);
    flashed = meanColour(path, crop) != "32,64,128";
  }
  EXPECT_TRUE(flashed);
  EXPECT_EQ(helper->readEventOfType("captured").value_or(Json()).value("id", ""), "C1");
}

// `captured` follows the flash's last painted frame: a host that takes its next picture on it
// never gets the flash. Screenshots run from the command until shortly after `captured`.
TEST_F(WaylandTest, NoScreenshotTakenAfterCapturedShowsTheFlash) {
  auto helper = startWatch(true);
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const Json& rect = foot["rect"];
  const std::string crop =
      std::to_string(rect["width"].get<int>()) + "x" + std::to_string(rect["height"].get<int>()) +
      "+" + std::to_string(rect["x"].get<int>()) + "+" + std::to_string(rect["y"].get<int>());
  struct Shot {
    std::string path;
    std::chrono::steady_clock::time_point taken;
  };
  std::vector<Shot> shots;
  std::atomic<bool> done = false;
  std::thread shooter([&] {
    for (int shot = 0; !done && shot < 100; ++shot) {
      Shot next{output.path() + "/screen-" + std::to_string(shot) + ".png",
                std::chrono::steady_clock::now()};
      sway->screenshot(next.path);
      shots.push_back(next);
    }
  });
  helper->write("capture-window C1 " + std::to_string(foot["id"].get<int>()) + "\n");
  const std::optional<Json> captured = helper->readEventOfType("captured");
  const auto capturedAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  done = true;
  shooter.join();
  ASSERT_TRUE(captured.has_value());
  int before = 0, after = 0;
  bool flashedBefore = false;
  for (const Shot& shot : shots) {
    const bool flashed = meanColour(shot.path, crop) != "32,64,128";
    if (shot.taken < capturedAt) {
      ++before;
      flashedBefore = flashedBefore || flashed;
    } else {
      ++after;
      EXPECT_FALSE(flashed)
          << shot.path << " taken "
          << std::chrono::duration<double, std::milli>(shot.taken - capturedAt).count()
          << " ms after captured";
    }
  }
  EXPECT_TRUE(flashedBefore) << before << " screenshots before captured";
  EXPECT_GT(after, 0);
}

// A compositor that stops for two seconds is a stall, not a closed window: the stream waits it
// out and frames come again, and SIGTERM ends the mode cleanly, during the stall as after it.
TEST_F(WaylandTest, AStreamWaitsOutAStalledCompositorAndEndsCleanly) {
  for (const bool duringTheStall : {false, true}) {
    const std::string socket = output.path() + "/frames";
    RecordCounter counter(socket);
    auto helper = startHelper({"--computer-frames", "--window-id",
                               std::to_string(ticker["id"].get<int>()), "--out", socket});
    EXPECT_EQ(helper->readEvent().value_or(Json()),
              (Json{{"type", "ready"}, {"coveringWindowsShow", true}}));
    EXPECT_TRUE(eventually([&] { return counter.records() > 0; }));
    sway->signal(SIGSTOP);
    std::this_thread::sleep_for(duringTheStall ? 1500ms : 2s);
    std::optional<ExitStatus> status;
    if (duringTheStall) {
      // The helper ends while the compositor is still stopped.
      helper->signal(SIGTERM);
      status = helper->waitForExit(5s);
    }
    sway->signal(SIGCONT);
    if (!duringTheStall) {
      const int beforeResume = counter.records();
      EXPECT_TRUE(eventually([&] { return counter.records() >= beforeResume + 10; }))
          << "frames after the stall: " << counter.records() - beforeResume;
      helper->signal(SIGTERM);
      status = helper->waitForExit();
    }
    ASSERT_TRUE(status.has_value()) << (duringTheStall ? "during" : "after") << " the stall";
    EXPECT_TRUE(status->exited && status->code == 0) << helper->stderrText();
    const std::optional<Json> event = helper->readEvent(0ms);
    EXPECT_FALSE(event.has_value()) << event->dump();
  }
}

TEST_F(WaylandTest, APanelIsAnOverlayThatLetsClicksThroughToTheWindowBeneath) {
  const Json& rect = foot["rect"];
  const int x = rect["x"].get<int>() + 40;
  const int y = rect["y"].get<int>() + 60;
  ChildProcess panel({kProbe, "panel", std::to_string(x), std::to_string(y), "200", "150"},
                     ChildProcess::Options{.environment = sway->environment()});
  ASSERT_EQ(panel.readLine().value_or(""), "shown") << panel.stderrText();
  std::this_thread::sleep_for(200ms);
  const std::string screen = output.path() + "/panel.png";
  sway->screenshot(screen);
  const auto pixel = [&screen](int px, int py) {
    return meanColour(screen, "1x1+" + std::to_string(px) + "+" + std::to_string(py));
  };
  EXPECT_EQ(pixel(x + 100, y + 75), "255,0,0");
  EXPECT_EQ(pixel(x + 250, y + 75), "32,64,128");

  runCommand({kProbe, "click", std::to_string(x + 100), std::to_string(y + 75)},
             sway->environment());
  std::string clicks;
  for (int attempt = 0; attempt < 40 && clicks.find("^[[M") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(50ms);
    clicks = runCommand({"sh", "-c", "cat \"$0\"; echo", clicksPath()});
  }
  EXPECT_NE(clicks.find("^[[M"), std::string::npos) << "the terminal beneath saw no click";
  panel.closeStdin();
  EXPECT_TRUE(panel.waitForExit().has_value());
}

TEST_F(WaylandTest, AShieldCoversTheWindowAndLetsItsClicksThrough) {
  const Json& rect = foot["rect"];
  const int x = rect["x"].get<int>() + 20;
  const int y = rect["y"].get<int>() + 200;
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("engage s1 " + std::to_string(x) + " " + std::to_string(y) + " 300 200\n");
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("state", ""), "engaged");
  std::this_thread::sleep_for(300ms);
  const std::string screen = output.path() + "/shield.png";
  sway->screenshot(screen);
  const auto pixel = [&screen](int px, int py) {
    return meanColour(screen, "1x1+" + std::to_string(px) + "+" + std::to_string(py));
  };
  // Inside, the window shows through the shield's tint; outside, it is untouched.
  const std::string inside = pixel(x + 150, y + 150);
  EXPECT_NE(inside, "32,64,128");
  EXPECT_EQ(pixel(x + 150, y + 250), "32,64,128");

  const std::string before = runCommand({"sh", "-c", "cat \"$0\"; echo", clicksPath()});
  runCommand({kProbe, "click", std::to_string(x + 150), std::to_string(y + 150)},
             sway->environment());
  std::string clicks = before;
  for (int attempt = 0; attempt < 40 && clicks.size() <= before.size(); ++attempt) {
    std::this_thread::sleep_for(50ms);
    clicks = runCommand({"sh", "-c", "cat \"$0\"; echo", clicksPath()});
  }
  EXPECT_GT(clicks.size(), before.size()) << "the terminal beneath the shield saw no click";
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

// A frame far larger than the output costs the output's size: the surface is the part on it.
TEST_F(WaylandTest, AHugeShieldIsCutToItsOutput) {
  const Json& rect = foot["rect"];
  const int x = rect["x"].get<int>() + 20;
  const int y = rect["y"].get<int>() + 200;
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("engage huge -1e9 -1e9 3e9 3e9\n");
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("state", ""), "engaged");
  std::this_thread::sleep_for(300ms);
  const std::string screen = output.path() + "/huge-shield.png";
  sway->screenshot(screen);
  EXPECT_NE(meanColour(screen, "1x1+" + std::to_string(x + 150) + "+" + std::to_string(y + 150)),
            "32,64,128")
      << "the shield's tint covers the window";
  EXPECT_LT(processMemoryKiB(helper->pid(), "VmRSS"), 200 * 1024);
  helper->write("release huge\n");
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("state", ""), "released");
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

// The listed bounds are the points a shield takes: one engaged at them tints the window to its
// edges and nothing beside it.
TEST_F(WaylandTest, AShieldAtTheListedBoundsCoversTheWindowToItsEdges) {
  auto watch = startWatch(true);
  EXPECT_EQ(watch->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  watch->write("list-windows L1\n");
  Json bounds;
  for (const Json& window : watch->readEvent().value_or(Json()).value("windows", Json::array())) {
    if (window.value("windowTitle", "") == kFootTitle)
      bounds = window.value("bounds", Json());
  }
  ASSERT_TRUE(bounds.is_object());
  const int x = bounds["x"], y = bounds["y"], width = bounds["width"], height = bounds["height"];
  const std::string before = output.path() + "/before.png";
  sway->screenshot(before);
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  helper->write("engage s1 " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(width) + " " + std::to_string(height) + "\n");
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("state", ""), "engaged");
  std::this_thread::sleep_for(300ms);
  const std::string after = output.path() + "/after.png";
  sway->screenshot(after);
  const auto pixel = [](const std::string& screen, int px, int py) {
    return meanColour(screen, "1x1+" + std::to_string(px) + "+" + std::to_string(py));
  };
  const int right = x + width - 1, bottom = y + height - 1;
  const int middleX = x + width / 2, middleY = y + height / 2;
  for (const auto& [px, py] :
       {std::pair{x, middleY}, std::pair{right, middleY}, std::pair{middleX, y},
        std::pair{middleX, bottom}, std::pair{middleX, y + height * 3 / 4}}) {
    SCOPED_TRACE(testing::Message() << "inside at " << px << "," << py);
    EXPECT_NE(pixel(after, px, py), pixel(before, px, py));
  }
  // Beside the window, where the screen has any (a tiled window may reach an edge of it).
  const int screenWidth = std::stoi(line({"identify", "-format", "%w\\n", before}));
  const int screenHeight = std::stoi(line({"identify", "-format", "%h\\n", before}));
  for (const auto& [px, py] : {std::pair{x - 2, middleY}, std::pair{right + 2, middleY},
                               std::pair{middleX, y - 2}, std::pair{middleX, bottom + 2}}) {
    if (px < 0 || py < 0 || px >= screenWidth || py >= screenHeight)
      continue;
    SCOPED_TRACE(testing::Message() << "outside at " << px << "," << py);
    EXPECT_EQ(pixel(after, px, py), pixel(before, px, py));
  }
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

TEST_F(WaylandTest, StreamsAChangingWindowAtFifteenFramesPerSecondAndAStillOneOnce) {
  const int changing = framesInTwoSeconds(ticker);
  EXPECT_GE(changing, 20);
  EXPECT_LE(changing, 32);
  EXPECT_LE(framesInTwoSeconds(foot), 2);
}

// A panel that takes the mouse gets the presses and releases at its points, and one whose press
// moves it follows the pointer and stays where the button is let go.
TEST_F(WaylandTest, APanelThatTakesTheMouseGetsItsClicksAndMovesByItsBackground) {
  const ChildProcess::Options options{.environment = sway->environment()};
  ChildProcess panel({kProbe, "mouse", "100", "100", "300", "200"}, options);
  ASSERT_EQ(panel.readLine().value_or(""), "shown") << panel.stderrText();
  runCommand({kProbe, "click", "200", "150"}, sway->environment());
  EXPECT_EQ(panel.readLine().value_or(""), "down 100 50");
  EXPECT_EQ(panel.readLine().value_or(""), "up 100 50");
  EXPECT_EQ(panel.readLine().value_or(""), "at 100 100")
      << "a press in its upper half moves nothing";

  runCommand({kProbe, "drag", "200", "250", "300", "300"}, sway->environment());
  EXPECT_EQ(panel.readLine().value_or(""), "down 100 150");
  EXPECT_TRUE(panel.readLine().value_or("").starts_with("up "));
  EXPECT_EQ(panel.readLine().value_or(""), "at 200 150");
  const std::string screen = output.path() + "/moved.png";
  sway->screenshot(screen);
  EXPECT_EQ(meanColour(screen, "300x200+200+150"), "255,0,0") << "the panel is where it was let go";
  panel.closeStdin();
  EXPECT_TRUE(panel.waitForExit().has_value());
}

// The tool tip of the part under a resting pointer shows below and right of it, as a surface over
// the panel in the window background's light grey, and goes when the pointer rests on a part
// without one.
TEST_F(WaylandTest, APanelShowsTheToolTipOfThePartThePointerRestsOn) {
  const ChildProcess::Options options{.environment = sway->environment()};
  ChildProcess panel({kProbe, "mouse", "100", "100", "300", "200"}, options);
  ASSERT_EQ(panel.readLine().value_or(""), "shown") << panel.stderrText();
  const std::string screen = output.path() + "/tip.png";
  // A pixel inside the tool tip's left padding, below the pointer at (300, 130).
  const auto tipPixelBecomes = [&](const std::string& expected) {
    std::string seen;
    for (int attempt = 0; attempt < 30 && seen != expected; ++attempt) {
      std::this_thread::sleep_for(100ms);
      sway->screenshot(screen);
      seen = meanColour(screen, "1x1+303+160");
    }
    return seen;
  };
  ChildProcess pointer({kProbe, "point", "300", "130"}, options);
  ASSERT_EQ(pointer.readLine().value_or(""), "pointed") << pointer.stderrText();
  EXPECT_EQ(tipPixelBecomes("236,236,236"), "236,236,236") << "the tool tip shows";
  pointer.write("150 130\n");
  ASSERT_EQ(pointer.readLine().value_or(""), "pointed");
  EXPECT_EQ(tipPixelBecomes("255,0,0"), "255,0,0") << "the tool tip goes";
  pointer.closeStdin();
  EXPECT_TRUE(pointer.waitForExit().has_value());
  panel.closeStdin();
  EXPECT_TRUE(panel.waitForExit().has_value());
}

// A fade draws a frame each time the compositor presents one: about 11 in 300 ms at 30 Hz and
// 20 at 60 Hz (a 16 ms timer would draw 19 at either), and its length stays the core's.
TEST_F(WaylandTest, PanelFadesArePacedByTheOutputsFrames) {
  const auto paintsOfAFade = [] {
    const auto start = std::chrono::steady_clock::now();
    const int paints = std::atoi(runCommand({kProbe, "fade", "300"}, sway->environment()).c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    return paints;
  };
  ASSERT_EQ(sway->message("command", "output HEADLESS-1 mode 1280x720@30Hz").dump(),
            R"([{"success":true}])");
  const int at30 = paintsOfAFade();
  ASSERT_EQ(sway->message("command", "output HEADLESS-1 mode 1280x720@60Hz").dump(),
            R"([{"success":true}])");
  const int at60 = paintsOfAFade();
  EXPECT_GE(at30, 5);
  EXPECT_LE(at30, 14);
  EXPECT_GT(at60, at30);
}

// The shield's Space and display events come from sway's workspace events and the compositor's
// outputs; the test puts the workspace and the output mode back as they were.
TEST_F(WaylandTest, AnotherWorkspaceOrAnOutputModeReleasesTheShields) {
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  const auto releasedBy = [&](const std::string& id, const std::string& command) {
    helper->write("engage " + id + " 100 100 200 100\n");
    EXPECT_EQ(helper->readEvent().value_or(Json()).value("state", ""), "engaged") << id;
    EXPECT_EQ(sway->message("command", command).dump(), R"([{"success":true}])") << command;
    const Json event = helper->readEvent().value_or(Json());
    EXPECT_EQ(event.value("id", ""), id) << event.dump();
    EXPECT_EQ(event.value("state", ""), "released") << event.dump();
    return event.value("reason", "");
  };
  EXPECT_EQ(releasedBy("w2", "workspace 2"), "space-changed");
  EXPECT_EQ(releasedBy("w1", "workspace 1"), "space-changed");
  EXPECT_EQ(releasedBy("m30", "output HEADLESS-1 mode 1280x720@30Hz"), "display-changed");
  EXPECT_EQ(releasedBy("m60", "output HEADLESS-1 mode 1280x720@60Hz"), "display-changed");
  helper->write("quit\n");
  EXPECT_TRUE(helper->waitForExit().has_value());
}

// On its own workspace, a window that records its input while other devices hold the left
// button, Shift and A. The release lets the window go of the button (the seat counts buttons for
// all its pointers) and tells it that no modifier and no key is held; the keys stay held on the
// keyboard that pressed them, and the window hears them again when that keyboard acts.
TEST_F(WaylandTest, ReleasingHeldInputLetsTheFocusedWindowGoOfButtonsModifiersAndKeys) {
  ASSERT_EQ(sway->message("command", "workspace 3").dump(), R"([{"success":true}])");
  const ChildProcess::Options options{.environment = sway->environment()};
  ChildProcess sink({kProbe, "sink", "glimpse-sink"}, options);
  ASSERT_TRUE(sway->waitForView("glimpse-sink").has_value());
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  {
    ChildProcess holder({kProbe, "hold", "300", "200"}, options);
    ASSERT_EQ(holder.readLine().value_or(""), "held") << holder.stderrText();
    const std::vector<std::string> held = sink.readLinesUntil("key 30 1");
    EXPECT_TRUE(has(held, "button 272 1") && has(held, "modifiers 1"))
        << testing::PrintToString(held);

    auto helper = startHelper({"--release-held-input"});
    EXPECT_EQ(helper->readEvent().value_or(Json()),
              (Json{{"type", "release-held-input"},
                    {"released", true},
                    {"details",
                     {"left_mouse_up", "right_mouse_up", "other_mouse_up", "modifier_flags"}}}));
    EXPECT_TRUE(helper->waitForExit().has_value());
    const std::vector<std::string> released = sink.readLinesUntil("button 272 0");
    EXPECT_TRUE(has(released, "button 272 0")) << testing::PrintToString(released);
    EXPECT_TRUE(has(released, "modifiers 0")) << testing::PrintToString(released);
    EXPECT_TRUE(has(released, "keyboard-enter"))
        << "entered with no key held: " << testing::PrintToString(released);
    EXPECT_FALSE(has(released, "key 30 0")) << "no release of another keyboard's key";
    holder.closeStdin();
    EXPECT_TRUE(holder.waitForExit().has_value());
  }
  EXPECT_TRUE(has(sink.readLinesUntil("key 42 0"), "key 30 0"))
      << "the holding keyboard let go when it went";
  sink.closeStdin();
  EXPECT_TRUE(sink.waitForExit().has_value());
  ASSERT_EQ(sway->message("command", "workspace 1").dump(), R"([{"success":true}])");
}

// A streamed window that moves to another output is followed there, and one that closes ends the
// stream. The window is alone on its workspace, so the place that it leaves shows nothing that
// changes: frames keep coming only when the capture follows the window.
TEST(WaylandOutputs, AStreamFollowsItsWindowToAnotherOutputAndEndsWhenItCloses) {
  // A sway of its own, whose second output exists before the stream starts (the stream's
  // connection knows the outputs of its start).
  SwayServer sway;
  const std::string success = R"([{"success":true}])";
  ASSERT_EQ(sway.message("command", "create_output").dump(), success);
  sway.startClient({"foot", "--title", "glimpse-wayland-mover", "sh", "-c",
                    "while :; do date +%s.%N; sleep 0.02; done"});
  const Json mover = sway.waitForView("glimpse-wayland-mover").value_or(Json());
  ASSERT_TRUE(mover.is_object());
  const std::string id = std::to_string(mover["id"].get<int>());
  TemporaryDirectory output;
  const std::string socket = output.path() + "/frames";
  RecordCounter counter(socket);
  auto helper = startHelperIn(sway, {"--computer-frames", "--window-id", id, "--out", socket}, {});
  EXPECT_EQ(helper->readEvent().value_or(Json()),
            (Json{{"type", "ready"}, {"coveringWindowsShow", true}}));
  EXPECT_TRUE(eventually([&] { return counter.records() > 0; }));

  EXPECT_EQ(sway.message("command", "[con_id=" + id + "] move to output HEADLESS-2").dump(),
            success);
  const int moved = counter.records();
  EXPECT_TRUE(eventually([&] { return counter.records() >= moved + 10; }))
      << "frames after the move: " << counter.records() - moved;

  EXPECT_EQ(sway.message("command", "[con_id=" + id + "] kill").dump(), success);
  const Json ended = helper->readEvent().value_or(Json());
  EXPECT_EQ(ended.value("type", ""), "error") << ended.dump();
  const std::optional<ExitStatus> status = helper->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 1) << helper->stderrText();
}

// A compositor without the layer shell (weston): the panels cannot be shown, and the helper says
// so instead of answering as if they were; no global input listener exists either.
class WaylandWithoutLayerShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      weston = new WestonServer();
    } catch (const std::exception& error) {
      absence = error.what();
    }
  }
  static void TearDownTestSuite() { delete std::exchange(weston, nullptr); }

  void SetUp() override {
    if (!weston)
      GTEST_SKIP() << "no headless weston here: " << absence;
  }

  std::unique_ptr<ChildProcess> startHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{helperPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = weston->environment();
    environment["XDG_DATA_HOME"] = home.path();
    return std::make_unique<ChildProcess>(
        argv, ChildProcess::Options{.environment = std::move(environment),
                                    .unsetEnvironment = {"DISPLAY", "SWAYSOCK"}});
  }

  TemporaryDirectory home;
  static inline WestonServer* weston = nullptr;
  static inline std::string absence;
};

TEST_F(WaylandWithoutLayerShellTest, EveryShieldIsRefusedAsPanelsAreUnavailable) {
  auto helper = startHelper({"--shield"});
  EXPECT_EQ(helper->readEvent().value_or(Json()), (Json{{"type", "ready"}}));
  for (const char* id : {"s1", "s2"}) {
    helper->write(std::string("engage ") + id + " 100 100 300 200\n");
    const Json shield = helper->readEvent().value_or(Json());
    EXPECT_EQ(shield.value("id", ""), id) << shield.dump();
    EXPECT_EQ(shield.value("state", ""), "refused") << shield.dump();
    EXPECT_EQ(shield.value("reason", ""), "panels-unavailable") << shield.dump();
  }
  helper->write("quit\n");
  const std::optional<ExitStatus> status = helper->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST_F(WaylandWithoutLayerShellTest, ThePermissionGuideEndsAtOnceAsItCannotBeShown) {
  const std::filesystem::path bundle = std::filesystem::path(home.path()) / "Mirelt.app";
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key>\n<string>app.mirelt.e2e</string>\n</dict>\n</plist>\n";
  auto helper = startHelper({"--permission-guide", "--pane", "screen-recording", "--app-path",
                             bundle.string(), "--app-name", "Mirelt"});
  const Json error = helper->readEvent().value_or(Json());
  EXPECT_EQ(error.value("code", ""), "panels_unavailable") << error.dump();
  const std::optional<ExitStatus> status = helper->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 64);
}

TEST_F(WaylandWithoutLayerShellTest, ArmingTheEscapeMonitorAnswersThatNoListenerCanExist) {
  auto helper = startHelper({"--escape-monitor"});
  helper->write("arm\n");
  const Json error = helper->readEvent().value_or(Json());
  EXPECT_EQ(error.value("code", ""), "event_tap_unavailable") << error.dump();
  EXPECT_EQ(helper->readEvent().value_or(Json()).value("type", ""), "escape-monitor-state");
}

}  // namespace
}  // namespace e2e
