// The command channel with arbitrary bytes in arbitrary chunks: the line framer alone (every line
// is trimmed, non-empty UTF-8, and chunking never changes the lines), then the command listeners
// of watch and shield modes and the permission guide's reader on the same bytes.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/command_channel.h"
#include "core/emitter.h"
#include "core/text.h"
#include "dispatch/virtual_scheduler.h"
#include "fuzz_check.h"
#include "shield/shield_command_listener.h"
#include "snapshot/watch_command_listener.h"

namespace {

using Lines = std::vector<std::string>;

// An over-long line is recorded as a lone "\n" in its place among the others. No framed line can
// be mistaken for it, because the caller requires every other entry to be free of newlines.
Lines frame(const std::vector<std::string_view>& chunks) {
  Lines lines;
  glimpse::LineFramer framer([&](const std::string& line) { lines.push_back(line); },
                             [&] { lines.push_back("\n"); });
  for (const std::string_view chunk : chunks) {
    framer.consume(chunk);
    // Checked after every chunk, so the limit also holds in the middle of a line that never ends.
    FUZZ_CHECK(framer.bufferedByteCount() <= glimpse::LineFramer::kMaximumLineBytes);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::size_t> cuts;
  // The provider takes integers from the end of the input, so the cuts come from its tail and the
  // front stays intact as command text.
  for (int count = provider.ConsumeIntegralInRange(0, 8); count > 0; --count)
    cuts.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  std::vector<std::string_view> chunks;
  std::string_view rest = bytes;
  // Ten bytes with cuts 4, 0 and 64 give chunks of 4, 0 and 6 bytes, then an empty last one.
  // Without the minimum, remove_prefix would run past the end of the view. The chunks point into
  // `bytes`, which must outlive them.
  for (const std::size_t cut : cuts) {
    const std::size_t length = std::min(cut, rest.size());
    chunks.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  chunks.push_back(rest);

  const Lines lines = frame(chunks);
  FUZZ_CHECK(lines == frame({bytes}));
  for (const std::string& line : lines) {
    if (line == "\n")
      continue;  // an over-long line
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(glimpse::isValidUTF8(line));
    FUZZ_CHECK(glimpse::trimWhitespaceAndNewlines(line) == line);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
  }

  // Opened once per process and shared by all runs, so descriptors do not pile up. What the
  // listeners write is discarded; only the callbacks are counted.
  static const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static glimpse::NDJSONEmitter emitter(nowhere, nowhere);
  glimpse::VirtualScheduler scheduler;
  int commands = 0;
  auto listener = std::make_shared<glimpse::WatchCommandListener>(
      emitter, glimpse::WatchCommandListener::Options{
                   .emitsReady = true,
                   .onTrigger = [&] { ++commands; },
                   .onListWindows = [&](const std::string&) { ++commands; },
                   .onCaptureWindow = [&](const std::string&, std::uint32_t) { ++commands; },
                   .mainQueue = scheduler.mainQueue()});
  for (const std::string_view chunk : chunks)
    listener->consume(chunk);
  listener->finishInput();
  // Work queued on the scheduler has to run before `commands` is compared.
  scheduler.runUntilIdle();
  // An upper bound, not an exact count: `lines` also holds the over-long markers and lines that
  // are no command.
  FUZZ_CHECK(commands <= static_cast<int>(lines.size()));

  // Without a controller, accepted shield commands go nowhere; refusals are written.
  auto shield = std::make_shared<glimpse::ShieldCommandListener>(
      emitter, glimpse::ShieldCommandListener::Options{.mainQueue = scheduler.mainQueue()});
  for (const std::string_view chunk : chunks)
    shield->consume(chunk);
  shield->finishInput();
  scheduler.runUntilIdle();

  int closes = 0;
  const glimpse::GuideCommandReader guide([&] { ++closes; });
  for (const std::string_view chunk : chunks)
    guide.consume(chunk);
  // The bound is per chunk, not per line, so several lines in one chunk may close the guide once
  // at most.
  FUZZ_CHECK(closes <= static_cast<int>(chunks.size()));
  return 0;
}
