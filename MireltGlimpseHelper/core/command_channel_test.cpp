/*
 * Tests the command channel from line framing up to whole listeners. Framing cases feed chunks
 * directly and need no threads, while the pipe tests use a real reader thread and wait on promises
 * with a ten-second limit. The backlog tests run posted commands on a virtual scheduler, so the
 * test thread decides when the main queue moves. Object lifetime matters throughout: readers do
 * not own their descriptor, so a pipe has to outlive the reader using it.
 */
#include "core/command_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <vector>

#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

using Lines = std::vector<std::string>;

// One input cut into chunks, with one expected list of lines for each chunk.
struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;
  // The lines handled while each chunk was consumed.
  std::vector<Lines> linesPerChunk;
};

// Makes test output show the case name instead of the raw bytes of its chunks.
std::ostream& operator<<(std::ostream& stream, const FramingCase& framing) {
  return stream << framing.name;
}

class LineFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(LineFramingTest, HandlesEachCompleteLineWhileItsChunkIsConsumed) {
  const FramingCase& framing = GetParam();
  Lines handled;
  LineFramer framer([&](const std::string& line) { handled.push_back(line); });
  // Both lists are indexed together below, so unequal lengths must stop the test first.
  ASSERT_EQ(framing.chunks.size(), framing.linesPerChunk.size());
  for (std::size_t index = 0; index < framing.chunks.size(); ++index) {
    // Clearing before each chunk proves when a line is handled, not just that it is handled in the
    // end.
    handled.clear();
    framer.consume(framing.chunks[index]);
    EXPECT_EQ(handled, framing.linesPerChunk[index]) << "chunk " << index;
  }
}

// Lists with no lines matter as much as the others: "disarm" alone yields nothing, the line feed
// after it yields the line, and a second line feed yields nothing because an empty line is not
// passed on. An invalid line is lost by itself, without harming its neighbours.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineFramingTest,
    testing::Values(
        FramingCase{"CarriageReturnIsTrimmed", {"arm\r\n"}, {{"arm"}}},
        FramingCase{"ThreeCommandsInOneWrite",
                    {"trigger\nlist-windows r1\nquit\n"},
                    {{"trigger", "list-windows r1", "quit"}}},
        FramingCase{"SplitOverTwoWrites",
                    {"list-win", "dows r1\nrelease", "-all\n"},
                    {{}, {"list-windows r1"}, {"release-all"}}},
        FramingCase{"OnlyBlankInput", {"\n \t\n\n\r\n   \n"}, {{}}},
        FramingCase{"InvalidUTF8BetweenValidLines",
                    {"one\n\xFF\xFE\ntwo\xC3\n", "three\n"},
                    {{"one"}, {"three"}}},
        FramingCase{"InnerWhiteSpaceKept",
                    {"  engage a1 1 2 3 4  two  words \t\r\n"},
                    {{"engage a1 1 2 3 4  two  words"}}},
        FramingCase{"UnicodeWhiteSpaceTrimmed",
                    {"\xC2\xA0\xE3\x80\x80quit\xE2\x80\xA8\xC2\x85\n"},
                    {{"quit"}}},
        FramingCase{
            "CharacterSplitAcrossChunks", {"label \xC3", "\xA9\n"}, {{}, {"label \xC3\xA9"}}},
        FramingCase{"LineFeedAloneInAChunk", {"disarm", "\n", "\n"}, {{}, {"disarm"}, {}}},
        FramingCase{"CarriageReturnAloneIsNoLineEnd", {"arm\rdisarm\n"}, {{"arm\rdisarm"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineFramerTest, KeepsBytesAfterTheLastLineFeed) {
  Lines handled;
  LineFramer framer([&](const std::string& line) { handled.push_back(line); });
  framer.consume("a\nbc");
  EXPECT_THAT(handled, ElementsAre("a"));
  // The two bytes are "b" and "c"; the finished line "a" was passed on without entering the
  // buffer.
  EXPECT_EQ(framer.bufferedByteCount(), 2u);
}

// A line longer than the cap is dropped whole, its memory released while it still streams in,
// and reported once, in order, when its line feed comes; lines around it are untouched.
TEST(LineFramerTest, DropsAnOverlongLineWholeAndReportsItInOrder) {
  Lines handled;
  LineFramer framer([&](const std::string& line) { handled.push_back(line); },
                    [&] { handled.push_back("<over-long>"); });
  const std::string chunk(64 * 1024, 'x');
  framer.consume("first\n");
  // Sixteen chunks of 64 KiB fill the buffer to exactly 1 MiB. The seventeenth would pass the cap,
  // so the buffer is emptied and the remaining chunks, up to 48, are skipped.
  for (std::size_t sent = 0; sent < 3 * LineFramer::kMaximumLineBytes; sent += chunk.size()) {
    framer.consume(chunk);
    EXPECT_LE(framer.bufferedByteCount(), LineFramer::kMaximumLineBytes);
  }
  EXPECT_EQ(framer.bufferedByteCount(), 0u);
  // The first line feed here ends the skipped line, so the report comes now and "last" is framed
  // normally again.
  framer.consume("xxx\nlast\n");
  // A line of exactly the cap is still a line; one byte more, in a single chunk, is not.
  framer.consume(std::string(LineFramer::kMaximumLineBytes, 'a') + "\n");
  framer.consume(std::string(LineFramer::kMaximumLineBytes + 1, 'b') + "\nend\n");
  // Six entries: first, the report, last, the line of exactly the cap, a second report, and end.
  ASSERT_EQ(handled.size(), 6u);
  EXPECT_THAT(Lines(handled.begin(), handled.begin() + 3),
              ElementsAre("first", "<over-long>", "last"));
  EXPECT_EQ(handled[3].size(), LineFramer::kMaximumLineBytes);
  EXPECT_EQ(handled[4], "<over-long>");
  EXPECT_EQ(handled[5], "end");
}

// A listener that records what reaches it; `onLineHandled` lets tests wait on the reader thread.
class RecordingListener : public CommandLineListener {
 public:
  void start(int fd) { startReading(fd); }

  Lines lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int endOfInputCount() const {
    std::lock_guard lock(mutex_);
    return endOfInputCount_;
  }
  // A promise gives out its future once, so call this at most once per listener.
  std::future<void> endOfInputReached() { return endOfInput_.get_future(); }

  std::function<void(const std::string&)> onLineHandled;
  std::shared_ptr<RecordingListener> keepAlive;
  std::promise<void> destroyed;

  // The future's shared state survives the promise, so a test can still wait on it after the
  // listener is gone.
  ~RecordingListener() override { destroyed.set_value(); }

 private:
  void handle(const std::string& line) override {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    // Called after the lock is released, so a callback may use lines() without deadlocking.
    if (onLineHandled)
      onLineHandled(line);
  }
  void onEndOfInput() override {
    {
      std::lock_guard lock(mutex_);
      ++endOfInputCount_;
    }
    // Setting a promise twice throws, so a second end-of-input report would not go unnoticed.
    endOfInput_.set_value();
  }

  mutable std::mutex mutex_;
  Lines lines_;
  int endOfInputCount_ = 0;
  std::promise<void> endOfInput_;
};

TEST(CommandLineListenerTest, EndOfInputStopsReadingAndDropsUnfinishedLines) {
  auto listener = std::make_shared<RecordingListener>();
  listener->consume("arm\ndisa");
  EXPECT_TRUE(listener->reading());
  listener->finishInput();
  listener->finishInput();
  // "disa" was still waiting when the input ended. Had reading gone on, these bytes would have
  // completed "disarm" and added "quit".
  listener->consume("rm\nquit\n");
  EXPECT_THAT(listener->lines(), ElementsAre("arm"));
  EXPECT_EQ(listener->endOfInputCount(), 1);
  EXPECT_FALSE(listener->reading());
}

// Owns both ends of a pipe; a reader given `readFd` must be gone before this object is.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0)
      throw std::runtime_error("pipe failed");
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~Pipe() {
    closeWriting();
    close(readFd);
  }
  void write(std::string_view bytes) const {
    // Expects the whole text in one call, so a short write fails the test. The call blocks while
    // the pipe is full.
    ASSERT_EQ(::write(writeFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriting() {
    if (writeFd >= 0)
      close(writeFd);
    // Marks the end as closed, so the destructor does not close the same descriptor number again.
    writeFd = -1;
  }
  int readFd;
  int writeFd;
};

TEST(CommandLineListenerTest, ReadsAPipeOnItsOwnThreadUntilTheWriterCloses) {
  Pipe input;
  auto listener = std::make_shared<RecordingListener>();
  std::promise<std::thread::id> readerThread;
  std::promise<void> secondLine;
  // Set before start(), because the reader thread uses this callback without a lock.
  listener->onLineHandled = [&](const std::string& line) {
    if (line == "a")
      readerThread.set_value(std::this_thread::get_id());
    if (line == "b")
      secondLine.set_value();
  };
  auto endOfInput = listener->endOfInputReached();
  listener->start(input.readFd);

  input.write("a\r\nb");
  // Completes "b" from the previous write, then sends an invalid line, which is dropped, then "c"
  // and an ending without a line feed, which is never handled.
  input.write("\n\xFF\nc\nunfinished");
  auto reader = readerThread.get_future();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_NE(reader.get(), std::this_thread::get_id());
  ASSERT_EQ(secondLine.get_future().wait_for(10s), std::future_status::ready);
  input.closeWriting();
  // Once the end is reported no further line can be handled, so the list below is final.
  ASSERT_EQ(endOfInput.wait_for(10s), std::future_status::ready);

  EXPECT_THAT(listener->lines(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(listener->endOfInputCount(), 1);
}

TEST(CommandLineListenerTest, DestroyingAListenerStopsItsBlockedReader) {
  Pipe input;
  auto listener = std::make_shared<RecordingListener>();
  auto destroyed = listener->destroyed.get_future();
  listener->start(input.readFd);
  // The reader holds the listener weakly, so this drops the last owner. The thread is waiting in
  // poll with no bytes to read, and only the wake from the destructor can end that wait.
  listener.reset();
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  input.write("late\n");  // nobody reads it any more; nothing may crash
}

TEST(CommandLineListenerTest, AListenerReleasedOnItsReaderThreadEndsCleanly) {
  Pipe input;
  auto listener = std::make_shared<RecordingListener>();
  auto destroyed = listener->destroyed.get_future();
  // The listener keeps itself alive and lets go while handling a line: its last owner is then
  // the reader thread.
  listener->keepAlive = listener;
  RecordingListener* raw = listener.get();
  // Dropping `keepAlive` inside the handler does not destroy the listener yet, because the
  // reader's callback holds it until the chunk is done. Destruction then happens on the reader
  // thread, which must detach instead of joining itself.
  raw->onLineHandled = [raw](const std::string&) { raw->keepAlive.reset(); };
  listener->start(input.readFd);
  // The test lets go before writing, so `keepAlive` is the sole remaining owner when the line
  // arrives.
  listener.reset();

  input.write("drop\n");
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  input.write("after\n");
}

// A listener whose every line is a command for `queue`; each command records its line as it
// runs there.
class PostingListener : public CommandLineListener {
 public:
  explicit PostingListener(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  void start(int fd) { startReading(fd); }

  std::function<void(const std::string&)> onLineHandled;
  std::function<void(const std::string&)> onCommand;

 private:
  void handle(const std::string& line) override {
    // The command holds a plain `this`, so the listener has to stay alive until the scheduler has
    // run everything it posted.
    postCommand(queue_, [this, line] { onCommand(line); });
    if (onLineHandled)
      onLineHandled(line);
  }
  void onEndOfInput() override {}

  std::shared_ptr<Queue> queue_;
};

TEST(CommandBacklogTest, WorkQueuedByACommandRunsBeforeTheCommandsReadAfterIt) {
  VirtualScheduler scheduler;
  auto main = scheduler.mainQueue();
  auto listener = std::make_shared<PostingListener>(main);
  Lines ran;
  listener->onCommand = [&](const std::string& line) {
    ran.push_back(line);
    if (line == "capture")
      main->async([&] { ran.emplace_back("captured"); });
  };
  // Fed from the test thread, so the listener posts all four lines without waiting for room.
  listener->consume("capture\nlist 1\nlist 2\nlist 3\n");
  scheduler.runUntilIdle();
  // "capture" queues its follow-up while it runs, and the backlog queues its next turn only
  // afterwards. "captured" is therefore ahead of "list 1" although all the list lines were already
  // waiting.
  EXPECT_THAT(ran, ElementsAre("capture", "captured", "list 1", "list 2", "list 3"));
}

TEST(CommandBacklogTest, TheReaderWaitsWhileTheBacklogIsFull) {
  constexpr int kLines = 1000;
  // Declared first, so that the listener's reader thread has ended before the pipe is closed.
  Pipe input;
  VirtualScheduler scheduler;
  auto listener = std::make_shared<PostingListener>(scheduler.mainQueue());
  std::atomic<int> commandsRun{0};
  std::atomic<int> linesHandled{0};
  std::atomic<int> mostAhead{0};
  listener->onCommand = [&](const std::string&) { ++commandsRun; };
  listener->onLineHandled = [&](const std::string&) {
    // Counts lines handled but not yet run, the current one included.
    const int ahead = ++linesHandled - commandsRun.load();
    if (ahead > mostAhead.load())
      mostAhead.store(ahead);
  };
  listener->start(input.readFd);
  std::string lines;
  for (int index = 0; index < kLines; ++index)
    lines += "list " + std::to_string(index) + "\n";
  // Written from a second thread, so a full pipe could never block the thread that has to run the
  // commands.
  std::thread writer([&] { input.write(lines); });

  // The scheduler goes idle whenever the reader has not posted yet, so it is run again until every
  // command has been counted.
  while (commandsRun.load() < kLines)
    scheduler.runUntilIdle();
  writer.join();
  EXPECT_EQ(linesHandled.load(), kLines);
  // At most 32 commands wait in the backlog, and one more may have left it without being counted
  // yet, which makes 33.
  EXPECT_LE(mostAhead.load(), static_cast<int>(CommandBacklog::kMaximumPendingCommands) + 1);
  // Its reader stops before the pipe closes under it.
  listener.reset();
}

TEST(GuideCommandReaderTest, AcceptsOnlyAChunkThatIsExactlyClose) {
  struct Case {
    std::string chunk;
    bool closes;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows, and
  // the "c" of "close" is one. "clo" and "se" show that chunks are never joined, and two closes in
  // one chunk do not equal the single word.
  for (const Case& testCase : std::vector<Case>{
           {"close", true},
           {"close\n", true},
           {" \tclose \r\n", true},
           {"\xC2\xA0"
            "close\xE2\x80\xA9",
            true},
           {"Close\n", false},
           {"close now\n", false},
           {"close\nclose\n", false},
           {"clo", false},
           {"se\n", false},
           {"\xFF"
            "close",
            false},
           {"\n", false},
       }) {
    int closeCount = 0;
    const GuideCommandReader reader([&] { ++closeCount; });
    reader.consume(testCase.chunk);
    EXPECT_EQ(closeCount, testCase.closes ? 1 : 0) << testing::PrintToString(testCase.chunk);
  }
}

TEST(GuideCommandReaderTest, ReadsCloseFromAPipeAndStopsAtEndOfInput) {
  Pipe input;
  std::promise<void> closed;
  // Declared after the pipe and the promise, so it is destroyed first and its thread has ended
  // before either of them goes away.
  GuideCommandReader reader([&] { closed.set_value(); });
  reader.start(input.readFd);
  input.write("close\n");
  ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
  input.closeWriting();
}

}  // namespace
}  // namespace glimpse
