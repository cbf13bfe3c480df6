/*
 * Runs the watch mode against a simulated desktop, with commands fed through a descriptor and time
 * moved by a virtual scheduler. The fixture gives each test its own folder, permissions and
 * file-creation mask, and its `run` starts the mode and then closes the command input. The first
 * three tests look at start-up and the keyboard trigger. The parameterised test breaks one part of
 * a healthy desktop, writes one command and compares the events that come out with the row's list.
 * Both the fault and the command must be in place before `run`, since nothing can be written after
 * it.
 */
#include "modes/watch_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/testing/case_names.h"
#include "modes/testing/mode_with_commands.h"

namespace glimpse {
namespace {

class WatchModeTest : public ModeWithCommandsTest {
 protected:
  WatchModeTest() {
    char pattern[] = "/tmp/glimpse-watch-mode-XXXXXX";
    // mkdtemp overwrites the trailing X characters with the name it picked, which is why the
    // pattern is a writable array and not a pointer to a literal.
    root = ::mkdtemp(pattern);
    permissions->granted = {GlimpsePermission::inputMonitoring, GlimpsePermission::screenRecording};
    // The mask belongs to the whole process. Starting from a known 022 lets a test tell that the
    // mode changed it, and the saved value is put back by the destructor so that later tests are
    // not affected.
    previousMask = ::umask(022);
  }
  ~WatchModeTest() override {
    ::umask(previousMask);
    // The mode's command reader runs on its own thread: end it before its folder goes.
    context.objects.clear();
    std::filesystem::remove_all(root);
  }

  // The command input is closed whether the start-up worked or failed. Lines written to it before
  // the call are still answered, which the fault test relies on.
  Result<void> run(const WatchMode& options) {
    Result<void> result = runWatchMode(options, context);
    closeCommands();
    return result;
  }

  std::filesystem::path root;
  mode_t previousMask = 0;
};

TEST_F(WatchModeTest, WithExternalTriggerTheListenerIsReadyAndNoKeyboardTapExists) {
  const auto directory = root / "shots";
  ASSERT_TRUE(run({directory, "app.mirelt.host", true}).ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  // umask can be read only by setting it, so this one call yields the mode's mask and puts 022
  // back at the same time.
  EXPECT_EQ(::umask(022), 077) << "the file-creation mask is private";
  // The comparison is for equality with 0700, so a single group or other bit would fail it.
  EXPECT_EQ(std::filesystem::status(directory).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  // Taking the types above emptied the recorder. Thirty virtual seconds then give delayed or
  // repeating work its chance to create a tap or emit an event, without a real wait.
  scheduler.advanceBy(std::chrono::seconds(30));
  EXPECT_EQ(events->tapCreationCount, 0);
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(WatchModeTest, WithoutExternalTriggerBothOptionKeysTriggerASnapshot) {
  ASSERT_TRUE(run({root / "shots", "app.mirelt.host", false}).ok());
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  ASSERT_EQ(events->liveTaps().size(), 1u);
  // The general option flag together with the flags of both sides describes the moment when the
  // second key goes down while the first is still held; the key code delivered below names the key
  // that changed.
  constexpr std::uint64_t both =
      event_flag::option | event_flag::deviceLeftOption | event_flag::deviceRightOption;
  events->deliverFlagsChanged(key_code::rightOption, both);
  scheduler.runUntilIdle();
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0]["type"], "triggered");
  // This fixture sets no frontmost application, so the snapshot fails straight after `triggered`.
  // That is enough to show that the key press reached the capture path, with no window to prepare.
  EXPECT_EQ(emitted[1]["code"], "no_frontmost_application");
}

TEST_F(WatchModeTest, AnOutputDirectoryThatCannotBeMadeFailsTheStartUp) {
  // A regular file stands where a parent folder is needed, so "file/shots" cannot be created
  // whatever the user's rights. The temporary stream closes the file at the end of the statement,
  // before the mode starts.
  std::ofstream(root / "file") << "in the way";
  Result<void> result = run({root / "file" / "shots", "app.mirelt.host", false});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().code, "output_directory_unavailable");
  // The folder is checked before anything visible happens: no wait, no change of the application's
  // policy and no `ready`. The failure is told through the returned result and not as an event.
  EXPECT_FALSE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 0);
  EXPECT_TRUE(recorder.take().empty());
}

// Each failure of the windows, workspace and panels areas, injected once in the watch mode, and the
// events a host command then gives: the exact `error` (with the capture's `id`, or the listing's
// `requestId`) or the answer that still comes; the mode keeps running in every row. The capture
// area's failures (content lookup, missing window, no capturable area, screenshot error or no
// image, time-out, the stream path's start and stop) are pinned by OneFrameCaptureTest with their
// messages, and reach the host with the capture's id as CaptureCoordinatorTest.AttemptFailureTest
// shows; missing Screen Recording by CaptureCoordinatorTest too.
class WatchModeFaultTest;

// One row of the table: a change to the simulated desktop, the command line without its newline,
// and what must follow `ready`, in order.
struct WatchFaultCase {
  const char* name;
  std::function<void(WatchModeFaultTest&)> breakIt;
  std::string command;
  // The events, without time stamps; a captured event by its type and id only. "trigger" gives
  // the capture an id of the mode's own, written here as "(triggered)".
  std::vector<nlohmann::json> events;
};

// The commands in the table spell this number out as "7", so the two must change together.
constexpr std::uint32_t kWindow = 7;
constexpr std::int32_t kEditor = 100;
const CaptureRect kBounds{100, 50, 400, 300};

// A desktop on which a capture succeeds, so that a row's own fault is the one thing wrong. The
// members are public, and `workspace` is made so by the using declaration, because the lambdas of
// the table reach them from outside the class.
class WatchModeFaultTest : public WatchModeTest,
                           public ::testing::WithParamInterface<WatchFaultCase> {
 public:
  // The window is entered both in the window list and among the things that can be captured, with
  // the same number, bounds and owner; the display is likewise entered for the window list and for
  // the panels. An entry left out or differing would add a second fault to the rows.
  WatchModeFaultTest() {
    editor = {.processIdentifier = kEditor,
              .bundleIdentifier = "org.example.editor",
              .localizedName = "Editor"};
    workspace->addApplication(editor);
    workspace->setFrontmostApplication(editor);
    windows->setOnScreenWindows(
        std::vector<WindowDescription>{simWindow(kWindow, kEditor, kBounds, "Notes")});
    windows->setDisplays(std::vector<DisplayDescription>{{1, {0, 0, 1440, 900}, 1440, 900}});
    capture->addWindow({kWindow, kBounds, kEditor});
    panels->addDisplay(1, {0, 0, 1440, 900});
  }

  // The window's description with `key` set to `value`.
  void describeWindowWith(const char* key, WindowValue value) {
    // Starts again from the healthy window and replaces the whole list, so just the one key
    // differs.
    WindowDescription description = simWindow(kWindow, kEditor, kBounds, "Notes");
    description[key] = std::move(value);
    windows->setOnScreenWindows(std::vector<WindowDescription>{std::move(description)});
  }

  // Runs the queues, virtual time moving on, until `count` events have come or a few real
  // seconds have passed: commands arrive on the reader's own thread.
  std::vector<nlohmann::json> takeEvents(std::size_t count) {
    std::vector<nlohmann::json> emitted;
    // With a sleep of 1 ms per round, 3000 rounds are about three real seconds of waiting. When
    // the events do not come, the shorter list is returned and the caller's comparison fails, so a
    // missing event cannot hang the test.
    for (int attempt = 0; attempt < 3000 && emitted.size() < count; ++attempt) {
      // One virtual second per round also lets timers and time-outs of the mode run out.
      scheduler.advanceBy(std::chrono::seconds(1));
      for (nlohmann::json& event : recorder.take())
        emitted.push_back(std::move(event));
      if (emitted.size() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return emitted;
  }

  using WatchModeTest::workspace;
  RunningApplication editor;
  // The casts are unchecked: the platform must really hold the simulated kinds. These initialisers
  // run after the base fixture is built and before the constructor's body, which already uses
  // them.
  std::shared_ptr<SimWindows> windows = std::static_pointer_cast<SimWindows>(platform.windows);
  std::shared_ptr<SimCapture> capture = std::static_pointer_cast<SimCapture>(platform.capture);
  std::shared_ptr<SimPanels> panels = std::static_pointer_cast<SimPanels>(platform.panels);
};

// Has no id of its own, as captures and listings name theirs differently. It must stay above the
// table, because objects of one file are initialised in the order of their definitions and the
// rows copy it.
const nlohmann::json kListUnavailable = {{"type", "error"},
                                         {"code", "window_list_unavailable"},
                                         {"message", "The desktop did not provide a window list."}};

nlohmann::json triggered(const char* id) {
  return {{"type", "triggered"}, {"id", id}};
}
nlohmann::json captured(const char* id) {
  return {{"type", "captured"}, {"id", id}};
}
nlohmann::json failed(const char* id, const char* code, const char* message) {
  return {{"type", "error"}, {"code", code}, {"message", message}, {"id", id}};
}
// Takes the event by value, so the shared constant stays unchanged. A listing is answered under
// `requestId`, a capture under `id`.
nlohmann::json withRequestId(nlohmann::json event, const char* requestId) {
  event["requestId"] = requestId;
  return event;
}
nlohmann::json withId(nlohmann::json event, const char* id) {
  event["id"] = id;
  return event;
}

// A value of the wrong type is not converted: the text "0" does not pass for layer 0, nor "7" for
// window 7. Faults of the display list and of the flash still end in `captured`, as the picture
// does not depend on them.
const WatchFaultCase kWatchFaults[] = {
    {"window list unreadable for the frontmost window",
     [](auto& t) { t.windows->setOnScreenWindows(std::nullopt); },
     "trigger",
     {triggered("(triggered)"), withId(kListUnavailable, "(triggered)")}},
    {"window list unreadable for a listing",
     [](auto& t) { t.windows->setOnScreenWindows(std::nullopt); },
     "list-windows r1",
     {withRequestId(kListUnavailable, "r1")}},
    {"window list unreadable for a window by number",
     [](auto& t) { t.windows->setOnScreenWindows(std::nullopt); },
     "capture-window r1 7",
     {triggered("r1"), withId(kListUnavailable, "r1")}},
    {"no window list on this desktop",
     [](auto& t) { t.windows->listsWindows = false; },
     "trigger",
     {triggered("(triggered)"), withId(kListUnavailable, "(triggered)")}},
    {"layer of the wrong type",
     [](auto& t) { t.describeWindowWith(window_key::layer, std::string("0")); },
     "trigger",
     {triggered("(triggered)"),
      failed("(triggered)", "no_eligible_window",
             "The frontmost application has no visible, shareable layer-0 window.")}},
    {"window number of the wrong type",
     [](auto& t) { t.describeWindowWith(window_key::number, std::string("7")); },
     "capture-window r1 7",
     {triggered("r1"), failed("r1", "window_unavailable",
                              "The requested window disappeared before it could be captured.")}},
    {"bounds of the wrong type",
     [](auto& t) { t.describeWindowWith(window_key::bounds, 400.0); },
     "capture-window r1 7",
     {triggered("r1"), failed("r1", "window_not_eligible",
                              "The requested window is no longer visible or shareable.")}},
    {"owner of the wrong type in a listing",
     [](auto& t) { t.describeWindowWith(window_key::ownerPID, std::string("100")); },
     "list-windows r1",
     {{{"type", "windows"}, {"requestId", "r1"}, {"windows", nlohmann::json::array()}}}},
    {"displays unreadable",
     [](auto& t) { t.windows->setDisplays(std::nullopt); },
     "capture-window r1 7",
     {triggered("r1"), captured("r1")}},
    {"no frontmost application",
     [](auto& t) { t.workspace->setFrontmostApplication(std::nullopt); },
     "trigger",
     {triggered("(triggered)"), failed("(triggered)", "no_frontmost_application",
                                       "There is no frontmost application to capture.")}},
    {"frontmost application has ended",
     [](auto& t) {
       // Marks a copy, so the fixture's `editor` and the application already added keep running;
       // an ended frontmost application must give the same answer as none at all.
       RunningApplication ended = t.editor;
       ended.terminated = true;
       t.workspace->setFrontmostApplication(ended);
     },
     "trigger",
     {triggered("(triggered)"), failed("(triggered)", "no_frontmost_application",
                                       "There is no frontmost application to capture.")}},
    {"owner of a window by number has gone",
     [](auto& t) {
       // Process 101 belongs to no application of the fixture. The window is still found under
       // number 7, hence "window_not_eligible" and not "window_unavailable".
       t.windows->setOnScreenWindows(
           std::vector<WindowDescription>{simWindow(kWindow, kEditor + 1, kBounds, "Notes")});
     },
     "capture-window r1 7",
     {triggered("r1"), failed("r1", "window_not_eligible",
                              "The requested window is no longer visible or shareable.")}},
    {"no screens for the flash",
     [](auto& t) { t.panels->screenList.clear(); },
     "capture-window r1 7",
     {triggered("r1"), captured("r1")}},
    {"no bounds for the flash's display",
     [](auto& t) { t.panels->displays.clear(); },
     "capture-window r1 7",
     {triggered("r1"), captured("r1")}},
    {"panels never reach the screen",
     [](auto& t) { t.panels->panelsReachScreen = false; },
     "capture-window r1 7",
     {triggered("r1"), captured("r1")}},
};

TEST_P(WatchModeFaultTest, GivesItsEventsAndKeepsRunning) {
  const WatchFaultCase& c = GetParam();
  c.breakIt(*this);
  const std::string line = c.command + "\n";
  // The command waits in the input before the mode starts, because `run` closes the writing end
  // when it returns.
  ASSERT_EQ(::write(commands[1], line.data(), line.size()), ssize_t(line.size()));
  ASSERT_TRUE(run({root / "shots", "app.mirelt.host", true}).ok());
  // One more than the row lists, for the `ready` that comes before them even though the command
  // was already waiting.
  std::vector<nlohmann::json> events = takeEvents(c.events.size() + 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (nlohmann::json{{"type", "ready"}}));
  events.erase(events.begin());
  // The mode makes up the id of a "trigger" capture, so it is learnt from the `triggered` event
  // and replaced from there on. For the other commands this stays empty and an id such as "r1" is
  // left alone.
  std::string triggeredId;
  for (nlohmann::json& event : events) {
    // The time stamp must be there on each event but the listing; its value changes from run to
    // run, so it is removed before the comparison. Erasing a key that is absent does nothing.
    EXPECT_TRUE(event.contains("capturedAt") || event["type"] == "windows");
    event.erase("capturedAt");
    if (event["type"] == "triggered" && c.command == "trigger")
      triggeredId = event["id"];
    if (event.contains("id") && event["id"] == triggeredId)
      event["id"] = "(triggered)";
    // Drops the details of the picture and keeps type and id, the form in which the rows are
    // written.
    if (event["type"] == "captured")
      event = captured(event["id"].get<std::string>().c_str());
  }
  EXPECT_EQ(events, c.events);
  EXPECT_TRUE(waited) << "the mode keeps running";
}

// GoogleTest takes only letters, digits and underscores in a case name and refuses duplicates, so
// a new row needs a name that stays distinct once it is turned into one.
INSTANTIATE_TEST_SUITE_P(EachWatchFault, WatchModeFaultTest, ::testing::ValuesIn(kWatchFaults),
                         CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
