#include "core/emitter.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "core/timestamp.h"
#include "core/uuid.h"

namespace glimpse {
namespace {

using testing::IsEmpty;

// A pipe drained by a thread of its own, so that writers never block on a full pipe.
class CapturedStream {
 public:
  CapturedStream() {
    int fds[2];
    if (pipe(fds) != 0)
      throw std::runtime_error("pipe failed");
    readFd_ = fds[0];
    writeFd_ = fds[1];
    drainer_ = std::thread([this] {
      char chunk[4096];
      ssize_t count;
      while ((count = read(readFd_, chunk, sizeof chunk)) > 0)
        text_.append(chunk, count);
    });
  }
  ~CapturedStream() { finish(); }

  int fd() const { return writeFd_; }

  // Closes the writing end and returns everything written.
  const std::string& finish() {
    if (writeFd_ >= 0) {
      close(writeFd_);
      writeFd_ = -1;
      drainer_.join();
      close(readFd_);
    }
    return text_;
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread drainer_;
  std::string text_;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

class EmitterTest : public testing::Test {
 protected:
  // Everything written to standard output, as parsed events; checks the framing on the way.
  std::vector<Event> events() {
    const std::string& text = output_.finish();
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find("\n\n"), std::string::npos) << "blank line";
      EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    std::vector<Event> parsed;
    for (const std::string& line : linesOf(text))
      parsed.push_back(Event::parse(line));
    return parsed;
  }
  Event onlyEvent() {
    auto all = events();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Event() : all.front();
  }

  CapturedStream output_;
  CapturedStream diagnostics_;
  NDJSONEmitter emitter_{output_.fd(), diagnostics_.fd()};
};

constexpr const char* at = "2025-03-07T14:05:09.042Z";

TEST_F(EmitterTest, ErrorEventKeepsEmptyIdsAndOmitsMissingOnes) {
  const GlimpseFailure failure{"capture_timed_out", "The capture timed out."};
  emitter_.emitError(failure, at);
  emitter_.emitError(failure, at, "", std::nullopt);
  emitter_.emitError(failure, at, std::nullopt, "r1");
  const auto all = events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (Event{{"type", "error"},
                           {"code", "capture_timed_out"},
                           {"message", "The capture timed out."},
                           {"capturedAt", at}}));
  EXPECT_EQ(all[1].at("id"), "");
  EXPECT_FALSE(all[1].contains("requestId"));
  EXPECT_EQ(all[2].at("requestId"), "r1");
  EXPECT_FALSE(all[2].contains("id"));
}

TEST_F(EmitterTest, SnapshotEventShapes) {
  emitter_.emitTriggered("c1", at);
  emitter_.emitCaptured("c1", at, "/out/glimpse-c1.png", "glimpse-c1.png",
                        {.appName = "Editor",
                         .bundleIdentifier = "org.editor",
                         .appIconDataURL = "data:image/png;base64,AAAA",
                         .windowTitle = "",
                         .pid = 4242,
                         .bounds = WindowBounds{-1280, 80.5, 1e21, 0.125}},
                        false);
  emitter_.emitCaptured("c2", at, "/p", "n", {.bundleIdentifier = "", .windowTitle = "Title"},
                        true);
  emitter_.emitWindows("r7", {{.windowID = 5},
                              {.windowID = 6,
                               .appName = "Editor",
                               .bundleIdentifier = "org.editor",
                               .windowTitle = "Notes",
                               .appIconDataURL = "data:image/png;base64,AAAA",
                               .pid = 4242,
                               .bounds = WindowBounds{80, 60, 640, 480.5}}});
  emitter_.emitReady();
  const auto all = events();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], (Event{{"type", "triggered"}, {"id", "c1"}, {"capturedAt", at}}));
  EXPECT_EQ(all[1],
            (Event{{"type", "captured"},
                   {"id", "c1"},
                   {"capturedAt", at},
                   {"path", "/out/glimpse-c1.png"},
                   {"name", "glimpse-c1.png"},
                   {"sourceAppName", "Editor"},
                   {"sourceBundleIdentifier", "org.editor"},
                   {"sourceAppIconDataUrl", "data:image/png;base64,AAAA"},
                   {"pid", 4242},
                   {"bounds", {{"x", -1280}, {"y", 80.5}, {"width", 1e21}, {"height", 0.125}}}}));
  EXPECT_EQ(all[2], (Event{{"type", "captured"},
                           {"id", "c2"},
                           {"capturedAt", at},
                           {"path", "/p"},
                           {"name", "n"},
                           {"sourceWindowTitle", "Title"},
                           {"coveringWindowsShow", true}}));
  EXPECT_EQ(all[3], (Event{{"type", "windows"}, {"requestId", "r7"}, {"windows", Event::parse(R"([
      {"windowId":5,"appName":null,"bundleIdentifier":null,"windowTitle":null},
      {"windowId":6,"appName":"Editor","bundleIdentifier":"org.editor","windowTitle":"Notes",
       "appIconDataUrl":"data:image/png;base64,AAAA","pid":4242,
       "bounds":{"x":80,"y":60,"width":640,"height":480.5}}])")}}));
  EXPECT_EQ(all[4], (Event{{"type", "ready"}}));
}

// The flag is written only when true, so a platform that captures windows alone writes the
// lines it always wrote.
TEST_F(EmitterTest, ReadyCarriesTheCoveringWindowsFlagOnlyWhenSet) {
  emitter_.emitReady();
  emitter_.emitReady(true);
  EXPECT_EQ(linesOf(output_.finish()),
            (std::vector<std::string>{R"({"type":"ready"})",
                                      R"({"type":"ready","coveringWindowsShow":true})"}));
}

TEST_F(EmitterTest, PermissionAndAudioEventShapes) {
  emitter_.emitPermissions({{"screenRecording", true}, {"accessibility", false}});
  emitter_.emitAudioInputs(
      {{.id = "usb-mic", .name = "USB", .bluetooth = false, .isDefault = true}});
  emitter_.emitAudioInputs({});
  emitter_.emitAudioLevel(0.66666f);
  emitter_.emitAudioLevel(1.0f);
  const std::vector<std::string> lines = linesOf(output_.finish());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Event::parse(lines[0]), (Event{{"type", "permissions"},
                                           {"screenRecording", "granted"},
                                           {"accessibility", "denied"}}));
  EXPECT_EQ(Event::parse(lines[1]), Event::parse(R"({"type":"audio-inputs","devices":[
      {"id":"usb-mic","name":"USB","bluetooth":false,"default":true}]})"));
  EXPECT_EQ(lines[2], R"({"devices":[],"type":"audio-inputs"})");
  EXPECT_EQ(lines[3], R"({"level":0.667,"type":"audio-level"})");
  EXPECT_EQ(lines[4], R"({"level":1,"type":"audio-level"})");
}

TEST_F(EmitterTest, InputSafetyEventShapes) {
  constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
  emitter_.emitPhysicalInput("keyboard", 412, 4294967295u, 10, int64Min, int64Max, true, false, at);
  emitter_.emitPhysicalInput("mouse", std::nullopt, std::nullopt, 1, 0, -1, false, std::nullopt,
                             at);
  emitter_.emitEscapeMonitorState(true, at);
  const auto all = events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (Event{{"type", "physical-input"},
                           {"kind", "keyboard"},
                           {"pid", 412},
                           {"windowId", 4294967295u},
                           {"eventType", 10},
                           {"sourcePid", int64Min},
                           {"sourceStateId", int64Max},
                           {"sourceTagged", true},
                           {"modifierKey", false},
                           {"capturedAt", at}}));
  EXPECT_EQ(all[0].at("sourcePid").get<std::int64_t>(), int64Min);
  EXPECT_EQ(all[1], (Event{{"type", "physical-input"},
                           {"kind", "mouse"},
                           {"eventType", 1},
                           {"sourcePid", 0},
                           {"sourceStateId", -1},
                           {"sourceTagged", false},
                           {"capturedAt", at}}));
  EXPECT_EQ(all[2], (Event{{"type", "escape-monitor-state"}, {"armed", true}, {"capturedAt", at}}));
}

TEST_F(EmitterTest, EscapeAndReleaseShapes) {
  emitter_.emitEscape(at);
  emitter_.emitReleaseHeldInput(true, std::vector<std::string>{"left_mouse_up", "modifier_flags"},
                                std::nullopt);
  emitter_.emitReleaseHeldInput(false, std::nullopt, "mouse_event_create_failed");
  const auto all = events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (Event{{"type", "escape"}, {"capturedAt", at}}));
  EXPECT_EQ(all[1], (Event{{"type", "release-held-input"},
                           {"released", true},
                           {"details", {"left_mouse_up", "modifier_flags"}}}));
  EXPECT_EQ(all[2], (Event{{"type", "release-held-input"},
                           {"released", false},
                           {"reason", "mouse_event_create_failed"}}));
}

TEST_F(EmitterTest, EscapesTextSoTheEventStaysOnOneLine) {
  const std::string awkward = "line\nbreak \"quoted\" back\\slash\r\ttab \x01 / \xE2\x80\xA8";
  emitter_.emit({{"type", "shield"}, {"label", awkward}});
  const std::string& text = output_.finish();
  EXPECT_EQ(linesOf(text).size(), 1u);
  EXPECT_EQ(Event::parse(text).at("label"), awkward);
}

TEST_F(EmitterTest, WritesCompactJSON) {
  emitter_.emit({{"type", "ready"}, {"nested", {{"list", {1, 2}}}}});
  EXPECT_EQ(output_.finish(), "{\"nested\":{\"list\":[1,2]},\"type\":\"ready\"}\n");
}

TEST_F(EmitterTest, ReplacesInvalidUTF8AndStillWritesTheEvent) {
  emitter_.emit({{"type", "windows"},
                 {"requestId", "r\xFF"},
                 {"windows", Event::array({{{"title", "ab\xC3(cd\xED\xA0\x80"}}})}});
  const Event event = onlyEvent();
  EXPECT_EQ(event.at("requestId"), "r\xEF\xBF\xBD");
  EXPECT_EQ(event.at("windows")[0].at("title"),
            "ab\xEF\xBF\xBD(cd\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_THAT(diagnostics_.finish(), IsEmpty());
}

// The typed events are written without a JSON tree; their text must read back exactly as the
// same event written through emit().
TEST_F(EmitterTest, TypedEventsEncodeTextLikeEmit) {
  const std::vector<std::string> awkward{
      std::string("nul\0end", 7),
      "\x01\x08\x0C\x1F\x7F controls",
      "\"quotes\" and \\backslashes\\ / solidus",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xE2\x80\xA8",
      "cut \xE2\x82 short",
      "\xF0\x9F\x98",
      "\xFF\xFE\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
      "\xC3(",
  };
  for (const std::string& text : awkward) {
    emitter_.emitError({"code", text}, at, text);
    emitter_.emit(
        {{"type", "error"}, {"code", "code"}, {"message", text}, {"capturedAt", at}, {"id", text}});
  }
  const auto all = events();
  ASSERT_EQ(all.size(), 2 * awkward.size());
  for (std::size_t index = 0; index < awkward.size(); ++index) {
    EXPECT_EQ(all[2 * index], all[2 * index + 1]) << testing::PrintToString(awkward[index]);
  }
}

TEST_F(EmitterTest, NonFiniteNumbersYieldOneDiagnosticAndNoLine) {
  emitter_.emit({{"type", "audio-level"}, {"level", std::nan("")}});
  emitter_.emit({{"type", "audio-level"},
                 {"sources", Event::array({{{"peak", std::numeric_limits<double>::infinity()}}})}});
  emitter_.emit({{"type", "audio-level"}, {"level", 0.25}});
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].at("level"), 0.25);
  EXPECT_EQ(diagnostics_.finish(),
            "[mirelt-glimpse-helper] Could not encode helper protocol event.\n"
            "[mirelt-glimpse-helper] Could not encode helper protocol event.\n");
}

// A window whose bounds have no JSON form still reaches the host, without them.
TEST_F(EmitterTest, BoundsThatAreNotFiniteAreLeftOutAndTheEventIsWritten) {
  const double nan = std::nan(""), infinity = std::numeric_limits<double>::infinity();
  const WindowBounds cases[] = {
      {nan, 0, 10, 10}, {0, -infinity, 10, 10}, {0, 0, infinity, 10}, {0, 0, 10, nan}};
  for (const WindowBounds& bounds : cases) {
    emitter_.emitCaptured("c1", at, "/p", "n", {.pid = 7, .bounds = bounds}, false);
    emitter_.emitWindows("r1", {{.windowID = 5, .pid = 7, .bounds = bounds}});
  }
  const auto all = events();
  ASSERT_EQ(all.size(), 2 * std::size(cases));
  for (std::size_t index = 0; index < all.size(); index += 2) {
    SCOPED_TRACE(index / 2);
    EXPECT_EQ(all[index].at("pid"), 7);
    EXPECT_FALSE(all[index].contains("bounds"));
    const Event& window = all[index + 1].at("windows").at(0);
    EXPECT_EQ(window.at("pid"), 7);
    EXPECT_FALSE(window.contains("bounds"));
  }
  EXPECT_EQ(diagnostics_.finish(), "");
}

TEST_F(EmitterTest, AnEventThatIsNotAnObjectIsNotWritten) {
  emitter_.emit(Event::array({1, 2}));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(linesOf(diagnostics_.finish()).size(), 1u);
}

TEST_F(EmitterTest, ConcurrentWritersProduceOnlyWholeLines) {
  constexpr int threadCount = 8;
  constexpr int eventsPerThread = 300;
  std::vector<std::thread> writers;
  for (int thread = 0; thread < threadCount; ++thread) {
    writers.emplace_back([this, thread] {
      for (int index = 0; index < eventsPerThread; ++index) {
        // Some lines are longer than a pipe's atomic write size.
        const std::string padding(index % 10 == 0 ? 8000 : index % 50, 'x');
        emitter_.emit(
            {{"type", "audio-level"}, {"thread", thread}, {"index", index}, {"padding", padding}});
        if (index % 50 == 0)
          emitter_.emit({{"type", "audio-level"}, {"bad", std::nan("")}});
      }
    });
  }
  for (auto& writer : writers)
    writer.join();

  std::map<int, int> nextIndex;
  const auto all = events();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(threadCount * eventsPerThread));
  for (const Event& event : all) {
    const int thread = event.at("thread");
    EXPECT_EQ(event.at("index").get<int>(), nextIndex[thread]++) << "order within a thread";
  }
  const auto diagnostics = linesOf(diagnostics_.finish());
  EXPECT_EQ(diagnostics.size(), static_cast<std::size_t>(threadCount * eventsPerThread / 50));
}

// A host that gave the helper a non-blocking pipe and reads slowly still gets every line whole.
TEST(EmitterStreamTest, ANonBlockingOutputGetsEveryLineWhole) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  constexpr int eventCount = 200;
  std::string received;
  std::thread reader([&] {
    ::fcntl(fds[0], F_SETFL, 0);
    char chunk[1024];
    ssize_t count;
    while ((count = ::read(fds[0], chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  {
    NDJSONEmitter emitter(fds[1], fds[1]);
    for (int index = 0; index < eventCount; ++index)
      emitter.emit({{"type", "windows"}, {"index", index}, {"padding", std::string(6000, 'x')}});
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  const auto lines = linesOf(received);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(eventCount));
  for (int index = 0; index < eventCount; ++index)
    EXPECT_EQ(Event::parse(lines[index]).at("index"), index);
}

// With SIGPIPE ignored, a closed event stream is a gone host: the helper ends with status 0.
TEST(EmitterStreamTest, AClosedOutputWithSIGPIPEIgnoredEndsTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::vector<int> statuses;
  {
    ScopedExitInterceptor interceptor([&](int status) { statuses.push_back(status); });
    NDJSONEmitter emitter(fds[1], STDERR_FILENO);
    emitter.emit({{"type", "ready"}});
  }
  ::signal(SIGPIPE, previous);
  ::close(fds[1]);
  EXPECT_EQ(statuses, std::vector<int>{0});
}

TEST(TimestampTest, FormatsUTCWithMilliseconds) {
  using namespace std::chrono;
  const auto time = sys_days{year{2025} / March / 7} + hours{14} + minutes{5} + seconds{9} +
                    milliseconds{42} + microseconds{999};
  EXPECT_EQ(timestampText(time), "2025-03-07T14:05:09.042Z");
  EXPECT_TRUE(std::regex_match(timestampNow(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
}

TEST(UUIDTest, IsLowerCaseVersionFourAndFresh) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = makeUUID();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, makeUUID());
}

}  // namespace
}  // namespace glimpse
