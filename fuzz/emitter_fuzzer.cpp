// The emitter with arbitrary text and numbers: every event is one line of JSON that reads back to
// the values given (invalid UTF-8 aside, which is replaced), and an event that has no JSON form
// writes one diagnostic instead.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/emitter.h"
#include "core/text.h"
#include "fuzz_check.h"

namespace {

// Everything written to `fd` since the last call.
std::string takeWritten(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  std::string text(static_cast<std::size_t>(end), '\0');
  FUZZ_CHECK(::pread(fd, text.data(), text.size(), 0) == end);
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  ::lseek(fd, 0, SEEK_SET);
  return text;
}

glimpse::Event onlyLine(int fd) {
  const std::string text = takeWritten(fd);
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  FUZZ_CHECK(text.find('\n') == text.size() - 1);
  glimpse::Event event = glimpse::Event::parse(text, nullptr, false);
  FUZZ_CHECK(event.is_object());
  return event;
}

bool readsBack(const glimpse::Event& value, const std::string& text) {
  return !glimpse::isValidUTF8(text) || value == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int output = ::memfd_create("events", MFD_CLOEXEC);
  static const int diagnostics = ::memfd_create("diagnostics", MFD_CLOEXEC);
  static glimpse::NDJSONEmitter emitter(output, diagnostics);
  FuzzedDataProvider provider(data, size);
  const std::string code = provider.ConsumeRandomLengthString(64);
  const std::string message = provider.ConsumeRandomLengthString(256);
  const std::string id = provider.ConsumeRandomLengthString(64);
  const double number = provider.ConsumeFloatingPoint<double>();
  const auto pid = provider.ConsumeIntegral<std::int32_t>();
  const auto sourcePid = provider.ConsumeIntegral<std::int64_t>();
  const bool coveringWindowsShow = provider.ConsumeBool();
  const std::string title = provider.ConsumeRemainingBytesAsString();

  emitter.emitError({code, message}, "2025-03-07T14:05:09.042Z", id);
  const glimpse::Event error = onlyLine(output);
  FUZZ_CHECK(error.at("type") == "error");
  FUZZ_CHECK(readsBack(error.at("code"), code) && readsBack(error.at("message"), message));
  FUZZ_CHECK(readsBack(error.at("id"), id));

  emitter.emitCaptured(id, "2025-03-07T14:05:09.042Z", message, code, title, std::nullopt,
                       std::nullopt, title, coveringWindowsShow);
  const glimpse::Event captured = onlyLine(output);
  FUZZ_CHECK(captured.contains("coveringWindowsShow") == coveringWindowsShow);
  FUZZ_CHECK(captured.contains("sourceWindowTitle") == !title.empty());
  if (!title.empty())
    FUZZ_CHECK(readsBack(captured.at("sourceWindowTitle"), title));

  emitter.emitPhysicalInput(code, pid, std::nullopt, static_cast<std::uint32_t>(pid), sourcePid,
                            ~sourcePid, pid % 2 == 0, std::nullopt, "2025-03-07T14:05:09.042Z");
  const glimpse::Event input = onlyLine(output);
  FUZZ_CHECK(input.at("pid") == pid && input.at("sourcePid") == sourcePid);

  emitter.emit({{"type", "audio-level"}, {"level", number}, {"label", title}});
  if (std::isfinite(number)) {
    const glimpse::Event level = onlyLine(output);
    FUZZ_CHECK(level.at("level").get<double>() == number);
    FUZZ_CHECK(takeWritten(diagnostics).empty());
  } else {
    FUZZ_CHECK(takeWritten(output).empty());
    FUZZ_CHECK(takeWritten(diagnostics) ==
               "[mirelt-glimpse-helper] Could not encode helper protocol event.\n");
  }
  return 0;
}
