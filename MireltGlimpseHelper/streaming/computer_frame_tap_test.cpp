#include "streaming/computer_frame_tap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

#include "core/lifecycle.h"
#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"

namespace glimpse {

void PrintTo(const GlimpseFailure& failure, std::ostream* out) {
  *out << failure.code << ": " << failure.message;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kWindowID = 42;
constexpr std::int32_t kOwnerPID = 777;

// What the fake socket does on each send call.
struct SendStep {
  ssize_t maximumBytes = -1;  // -1: everything asked for
  int error = 0;              // non-zero: the call fails with this errno
};

// An in-memory frame socket: records what the tap writes and plays a script of send results.
struct FakeSocket {
  bool openFails = false;
  int connectError = 0;
  std::deque<SendStep> sendScript;
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> sendSizes;
  std::vector<std::size_t> sendBufferSizes;
  int opened = 0;
  std::string connectedPath;

  FrameSocketSystem system() {
    return {
        .openSocket =
            [this] {
              ++opened;
              return openFails ? -1 : ::dup(STDIN_FILENO);
            },
        .connectSocket =
            [this](int, const sockaddr_un& address, socklen_t length) {
              connectedPath.assign(address.sun_path, length - offsetof(sockaddr_un, sun_path) - 1);
              errno = connectError;
              return connectError == 0 ? 0 : -1;
            },
        .send = [this](int, const std::uint8_t* bytes, std::size_t count) -> ssize_t {
          sendSizes.push_back(count);
          SendStep step;
          if (!sendScript.empty()) {
            step = sendScript.front();
            sendScript.pop_front();
          }
          if (step.error != 0) {
            errno = step.error;
            return -1;
          }
          const std::size_t taken =
              step.maximumBytes < 0 ? count
                                    : std::min(count, static_cast<std::size_t>(step.maximumBytes));
          written.insert(written.end(), bytes, bytes + taken);
          return static_cast<ssize_t>(taken);
        },
        .setSendBufferSize = [this](int, std::size_t bytes) { sendBufferSizes.push_back(bytes); },
    };
  }
};

struct Record {
  std::uint32_t declaredLength = 0;
  std::vector<std::uint8_t> jpeg;
};

// Splits a byte stream into length-prefixed records; fails the test on a torn record.
std::vector<Record> splitRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<Record> records;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    EXPECT_LE(offset + 4, bytes.size()) << "torn length prefix";
    if (offset + 4 > bytes.size())
      break;
    Record record;
    record.declaredLength = bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                            static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
    offset += 4;
    EXPECT_LE(offset + record.declaredLength, bytes.size()) << "torn JPEG";
    if (offset + record.declaredLength > bytes.size())
      break;
    record.jpeg.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + record.declaredLength));
    offset += record.declaredLength;
    records.push_back(std::move(record));
  }
  return records;
}

std::pair<int, int> jpegSize(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  const int status = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height,
                                         &subsampling, &colourspace);
  tjDestroy(handle);
  return status == 0 ? std::pair{width, height} : std::pair{0, 0};
}

class ComputerFrameTapTest : public ::testing::Test {
 protected:
  ComputerFrameTapTest() {
    capture_ = std::make_shared<SimCapture>();
    capture_->addWindow({kWindowID, {100, 100, 1600, 900}, kOwnerPID});
    permissions_ = std::make_shared<SimPermissions>();
    permissions_->granted.insert(GlimpsePermission::screenRecording);
  }

  std::shared_ptr<ComputerFrameTap> makeTap(std::string path = "/run/host/frames.sock",
                                            const std::optional<FrameSocketSystem>& sockets = {}) {
    return ComputerFrameTap::make(
        emitted_.emitter(), scheduler_,
        {.seam = {.permissions = *permissions_, .capture = *capture_, .windows = *windows_},
         .windowID = kWindowID,
         .ownerPID = kOwnerPID,
         .socketPath = std::move(path),
         .sockets = sockets.value_or(socket_.system())});
  }

  // A started tap whose stream is running.
  std::shared_ptr<ComputerFrameTap> startStreaming() {
    auto tap = makeTap();
    tap->start();
    scheduler_.runUntilIdle();
    EXPECT_THAT(events(), ElementsAre(nlohmann::json{{"type", "ready"}}));
    EXPECT_NE(nullptr, capture_->lastStream());
    return tap;
  }

  // The events written since the last call.
  std::vector<nlohmann::json> events() { return emitted_.take(); }

  // The error events since the last call, as code and message.
  std::vector<GlimpseFailure> errors() {
    std::vector<GlimpseFailure> failures;
    for (const auto& event : events()) {
      EXPECT_EQ("error", event["type"]);
      EXPECT_TRUE(event.contains("capturedAt"));
      EXPECT_FALSE(event.contains("id") || event.contains("requestId"));
      failures.push_back({event["code"], event["message"]});
    }
    return failures;
  }

  VirtualScheduler scheduler_;
  EmittedEvents emitted_;
  std::shared_ptr<SimCapture> capture_;
  std::shared_ptr<SimPermissions> permissions_;
  std::shared_ptr<SimWindows> windows_ = std::make_shared<SimWindows>();
  FakeSocket socket_;
  std::vector<int> exits_;
  ScopedExitInterceptor interceptor_{[this](int status) { exits_.push_back(status); }};
};

TEST(FrameRecordPrefixTest, IsTheLittleEndianByteCount) {
  struct Case {
    std::uint32_t count;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {70000, {0x70, 0x11, 0x01, 0x00}}, {0, {0, 0, 0, 0}}, {0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE}}};
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, frameRecordPrefix(c.count)) << c.count;
}

TEST_F(ComputerFrameTapTest, ConnectsAnnouncesReadyAndStartsTheMonitoredStream) {
  auto tap = makeTap("/run/host/frames.sock");
  tap->start();
  EXPECT_EQ(0, socket_.opened) << "start returns before connecting";
  scheduler_.runUntilIdle();

  EXPECT_EQ("/run/host/frames.sock", socket_.connectedPath);
  EXPECT_THAT(events(), ElementsAre(nlohmann::json{{"type", "ready"}}));
  EXPECT_THAT(exits_, IsEmpty());
  const auto stream = capture_->lastStream();
  ASSERT_NE(nullptr, stream);
  // A 1600 × 900-point window at 960 pixels and 2 pixels per point at most, 15 frames a second.
  EXPECT_EQ(960, stream->initialConfiguration.width);
  EXPECT_EQ(540, stream->initialConfiguration.height);
  EXPECT_EQ(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / 15)),
            stream->initialConfiguration.minimumFrameInterval);
  EXPECT_EQ(2, stream->initialConfiguration.queueDepth) << "a monitored stream";
  EXPECT_EQ(1, stream->startCount);
  EXPECT_THAT(scheduler_.queueLabels(),
              ::testing::Contains("app.mirelt.glimpse.computer-frame-tap"));
}

// The host learns before the first frame whether frames will show the windows that cover the
// one it streams.
TEST_F(ComputerFrameTapTest, ReadySaysWhenFramesShowCoveringWindows) {
  capture_->coveringWindows = true;
  auto tap = makeTap();
  tap->start();
  scheduler_.runUntilIdle();
  EXPECT_THAT(events(),
              ElementsAre(nlohmann::json{{"type", "ready"}, {"coveringWindowsShow", true}}));
}

TEST_F(ComputerFrameTapTest, ConnectionFailuresEndBeforeReady) {
  const std::string longest(ComputerFrameTap::kSocketPathCapacity - 1, 'p');
  struct Case {
    std::string name;
    std::string path;
    bool openFails;
    int connectError;
    GlimpseFailure failure;
    int socketsOpened;
  };
  const Case cases[] = {
      {"path of 104 bytes",
       longest + "p",
       false,
       0,
       {"socket_path_too_long", "The frame socket path is too long."},
       0},
      {"no socket",
       "/run/host/frames.sock",
       true,
       0,
       {"socket_unavailable", "Could not create the frame socket."},
       1},
      {"nobody listening",
       "/run/host/frames.sock",
       false,
       ECONNREFUSED,
       {"socket_connect_failed",
        std::string("Could not reach the host frame socket: ") + std::strerror(ECONNREFUSED)},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    socket_ = FakeSocket{.openFails = c.openFails, .connectError = c.connectError};
    exits_.clear();
    auto tap = makeTap(c.path);
    tap->start();
    scheduler_.runUntilIdle();
    EXPECT_THAT(errors(), ElementsAre(c.failure));
    EXPECT_THAT(exits_, ElementsAre(1));
    EXPECT_EQ(c.socketsOpened, socket_.opened);
    EXPECT_EQ(0, capture_->contentLookups) << "no capture without a connection";
  }
}

TEST_F(ComputerFrameTapTest, WritesEachFrameAsALengthPrefixedJPEG) {
  auto tap = startStreaming();
  const auto stream = capture_->lastStream();
  stream->deliverFrame(960, 540);
  scheduler_.runUntilIdle();
  stream->deliverFrame(480, 270, 0xff00ff00);
  scheduler_.runUntilIdle();

  const std::vector<Record> records = splitRecords(socket_.written);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(std::pair(960, 540), jpegSize(records[0].jpeg));
  EXPECT_EQ(std::pair(480, 270), jpegSize(records[1].jpeg));
  // The prefix and the JPEG go out as two writes per frame.
  EXPECT_THAT(socket_.sendSizes, ElementsAre(4, records[0].jpeg.size(), 4, records[1].jpeg.size()));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(exits_, IsEmpty());
}

TEST_F(ComputerFrameTapTest, DropsFramesWhileOneIsInFlight) {
  auto tap = startStreaming();
  const auto stream = capture_->lastStream();
  // Three frames reach the tap before it gets to encode the first: the later two are dropped,
  // not queued.
  stream->deliverFrame(64, 36, 0xff0000ff);
  stream->deliverFrame(32, 18);
  stream->deliverFrame(16, 8);
  scheduler_.runUntilIdle();
  ASSERT_EQ(1u, splitRecords(socket_.written).size());
  EXPECT_EQ(std::pair(64, 36), jpegSize(splitRecords(socket_.written)[0].jpeg));

  // Once the write is done the next frame is taken again.
  stream->deliverFrame(16, 8);
  scheduler_.runUntilIdle();
  const auto records = splitRecords(socket_.written);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(std::pair(16, 8), jpegSize(records[1].jpeg));
}

TEST_F(ComputerFrameTapTest, AFrameHandedOverBeforeTheFinishRequestIsStillWritten) {
  auto tap = startStreaming();
  const auto stream = capture_->lastStream();
  stream->deliverFrame(64, 36);
  // SIGTERM's action on the main queue, after the stream handed the frame to the tap.
  scheduler_.mainQueue()->async([tap] { tap->finish(std::nullopt); });
  scheduler_.runUntilIdle();
  EXPECT_EQ(1u, splitRecords(socket_.written).size());
  EXPECT_EQ(1, stream->stopCount);
  EXPECT_THAT(exits_, ElementsAre(0));
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(ComputerFrameTapTest, FramesAfterTheFinishRequestAreDropped) {
  auto tap = startStreaming();
  const auto stream = capture_->lastStream();
  stream->behaviour.holdStop = true;
  tap->finish(std::nullopt);
  scheduler_.runUntilIdle();
  stream->deliverFrame(64, 36);
  scheduler_.runUntilIdle();
  EXPECT_THAT(socket_.written, IsEmpty());
  EXPECT_THAT(exits_, IsEmpty()) << "the process ends once the capture has stopped";
  stream->finishStop();
  scheduler_.runUntilIdle();
  EXPECT_THAT(exits_, ElementsAre(0));
}

// A host that stops reading blocks the tap's queue in a write, and a stopped X server keeps the
// capture from stopping: the finish request still ends the process by its deadline.
TEST_F(ComputerFrameTapTest, FinishEndsTheProcessByItsDeadlineWhateverTheCaptureDoes) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failure" : "SIGTERM");
    exits_.clear();
    auto tap = startStreaming();
    capture_->lastStream()->behaviour.holdStop = true;
    tap->finish(failed ? std::optional(GlimpseFailure{"capture_stopped", "Stopped."})
                       : std::nullopt);
    scheduler_.advanceBy(ComputerFrameTap::kFinishDeadline - std::chrono::milliseconds(1));
    EXPECT_THAT(exits_, IsEmpty());
    EXPECT_EQ(failed ? 1u : 0u, errors().size()) << "the failure is reported before the deadline";
    scheduler_.advanceBy(std::chrono::milliseconds(1));
    EXPECT_THAT(exits_, ElementsAre(failed ? 1 : 0));
    capture_->lastStream()->finishStop();
    scheduler_.advanceBy(std::chrono::seconds(1));
    EXPECT_THAT(exits_, ElementsAre(failed ? 1 : 0)) << "the process ends once";
  }
}

// Each record gets a send buffer of its own size, so that at most about one record waits in the
// kernel for a host that stalls.
TEST_F(ComputerFrameTapTest, SizesTheSendBufferToEachRecord) {
  auto tap = startStreaming();
  for (const auto& [width, height] : {std::pair{64, 36}, std::pair{640, 360}}) {
    capture_->lastStream()->deliverFrame(width, height);
    scheduler_.runUntilIdle();
  }
  const auto records = splitRecords(socket_.written);
  ASSERT_EQ(2u, records.size());
  EXPECT_THAT(socket_.sendBufferSizes,
              ElementsAre(records[0].jpeg.size() + 4, records[1].jpeg.size() + 4));
}

TEST_F(ComputerFrameTapTest, TheFirstFinishWins) {
  const GlimpseFailure first{"socket_write_failed",
                             "The host frame socket stopped accepting frames."};
  const GlimpseFailure later{"target_unavailable", "The selected window is no longer available."};
  struct Case {
    std::string name;
    std::vector<std::optional<GlimpseFailure>> requests;
    std::vector<GlimpseFailure> reported;
    int status;
  };
  const Case cases[] = {
      {"failure, then another, then SIGTERM", {first, later, std::nullopt}, {first}, 1},
      {"SIGTERM, then a failure", {std::nullopt, later}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exits_.clear();
    auto tap = startStreaming();
    for (const auto& request : c.requests)
      tap->finish(request);
    scheduler_.runUntilIdle();
    EXPECT_EQ(c.reported, errors());
    EXPECT_THAT(exits_, ElementsAre(c.status));
    EXPECT_EQ(1, capture_->lastStream()->stopCount);
  }
}

TEST_F(ComputerFrameTapTest, StopOutcomeDecidesTheExit) {
  const GlimpseFailure refused{"capture_stop_failed", "The capture refused to stop."};
  const GlimpseFailure closed{"target_unavailable",
                              "The selected window was closed. Waiting for the next target."};
  struct Case {
    std::string name;
    std::optional<GlimpseFailure> finishWith;
    Result<void> stopResult;
    std::vector<GlimpseFailure> reported;
    int status;
  };
  const Case cases[] = {
      {"clean finish, clean stop", std::nullopt, Result<void>{}, {}, 0},
      {"clean finish, stop refused",
       std::nullopt,
       GlimpseFailure{"stop_error", "The capture refused to stop."},
       {refused},
       1},
      {"failure, clean stop", closed, Result<void>{}, {closed}, 1},
      {"failure, stop refused", closed, GlimpseFailure{"stop_error", "No."}, {closed}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exits_.clear();
    capture_->streamBehaviour.stopResult = c.stopResult;
    auto tap = startStreaming();
    tap->finish(c.finishWith);
    scheduler_.runUntilIdle();
    EXPECT_EQ(c.reported, errors());
    EXPECT_THAT(exits_, ElementsAre(c.status));
  }
}

TEST_F(ComputerFrameTapTest, WriteOutcomes) {
  const GlimpseFailure writeFailed{"socket_write_failed",
                                   "The host frame socket stopped accepting frames."};
  struct Case {
    std::string name;
    std::deque<SendStep> script;
    bool delivered;
  };
  const Case cases[] = {
      {"short writes are continued", {{1}, {2}, {1}, {5}, {100}}, true},
      {"an interrupted write is continued", {{-1, EINTR}, {2}, {-1, EINTR}}, true},
      {"the host has gone", {{-1, EPIPE}}, false},
      {"the JPEG write fails after the prefix", {{-1}, {-1, ECONNRESET}}, false},
      {"a write that takes nothing", {{0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    socket_ = FakeSocket{.sendScript = c.script};
    exits_.clear();
    auto tap = startStreaming();
    capture_->lastStream()->deliverFrame(64, 36);
    scheduler_.runUntilIdle();
    if (c.delivered) {
      EXPECT_EQ(1u, splitRecords(socket_.written).size());
      EXPECT_THAT(errors(), IsEmpty());
      EXPECT_THAT(exits_, IsEmpty());
    } else {
      EXPECT_THAT(errors(), ElementsAre(writeFailed));
      EXPECT_EQ(1, capture_->lastStream()->stopCount);
      EXPECT_THAT(exits_, ElementsAre(1));
    }
  }
}

TEST_F(ComputerFrameTapTest, AFrameThatCannotBeEncodedEndsTheMode) {
  auto tap = startStreaming();
  // A complete sample whose image has no pixels.
  capture_->lastStream()->deliver({FrameStatus::complete, std::make_shared<const Image>()});
  scheduler_.runUntilIdle();
  EXPECT_THAT(errors(), ElementsAre(GlimpseFailure{"frame_encode_failed",
                                                   "Could not encode a captured frame as JPEG."}));
  EXPECT_THAT(socket_.written, IsEmpty());
  EXPECT_THAT(exits_, ElementsAre(1));
}

TEST_F(ComputerFrameTapTest, StreamFailuresEndTheMode) {
  const GlimpseFailure foreignOwner{"target_unavailable",
                                    "The selected window is no longer available."};
  const GlimpseFailure platformStopped{"capture_stopped", "The display went to sleep."};
  struct Case {
    std::string name;
    std::optional<std::int32_t> windowOwner;  // of the one shareable window
    bool stopNotice;
    GlimpseFailure failure;
  };
  const Case cases[] = {
      {"the window belongs to another process", kOwnerPID + 1, false, foreignOwner},
      {"the platform stops the stream", kOwnerPID, true, platformStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exits_.clear();
    capture_->contentReply = ShareableContent{{{kWindowID, {0, 0, 800, 600}, c.windowOwner}}};
    auto tap = makeTap();
    tap->start();
    scheduler_.runUntilIdle();
    if (c.stopNotice) {
      ASSERT_NE(nullptr, capture_->lastStream());
      capture_->lastStream()->raiseStopNotice({"stream_error", c.failure.message});
      scheduler_.runUntilIdle();
    }
    const std::vector<nlohmann::json> written = events();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ("ready", written[0]["type"]);
    EXPECT_EQ(c.failure.code, written[1]["code"]);
    EXPECT_EQ(c.failure.message, written[1]["message"]);
    EXPECT_THAT(exits_, ElementsAre(1));
  }
}

// The real socket: a host that closes its end makes the next write fail, without SIGPIPE (which
// would kill this test binary).
TEST_F(ComputerFrameTapTest, RealSocketHostGoingAwayIsAWriteFailure) {
  ASSERT_EQ(SIG_DFL, ::signal(SIGPIPE, SIG_DFL));
  // A 103-byte path, the longest the address field takes.
  std::string path = "/tmp/glimpse-tap-" + std::to_string(::getpid()) + "-";
  path.resize(103, 'x');
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(listener, 1));

  auto tap = makeTap(path, FrameSocketSystem::posix());
  tap->start();
  scheduler_.runUntilIdle();
  ASSERT_THAT(events(), ElementsAre(nlohmann::json{{"type", "ready"}}));
  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);

  const auto stream = capture_->lastStream();
  stream->deliverFrame(200, 100);
  scheduler_.runUntilIdle();
  std::vector<std::uint8_t> received(1 << 16);
  const ssize_t count = ::recv(connection, received.data(), received.size(), MSG_DONTWAIT);
  ASSERT_GT(count, 4);
  received.resize(static_cast<std::size_t>(count));
  ASSERT_EQ(1u, splitRecords(received).size());
  EXPECT_EQ(std::pair(200, 100), jpegSize(splitRecords(received)[0].jpeg));

  ::close(connection);
  stream->deliverFrame(200, 100);
  scheduler_.runUntilIdle();
  EXPECT_THAT(errors(),
              ElementsAre(GlimpseFailure{"socket_write_failed",
                                         "The host frame socket stopped accepting frames."}));
  EXPECT_THAT(exits_, ElementsAre(1));
  ::close(listener);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace glimpse
