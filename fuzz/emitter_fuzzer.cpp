// The emitter with arbitrary text, numbers and window listings: every event is one line of JSON
// that reads back to the values given (invalid UTF-8 aside, which is replaced), and an event that
// has no JSON form writes one diagnostic instead.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/emitter.h"
#include "core/text.h"
#include "fuzz_check.h"

namespace {

// Everything written to `fd` since the last call.
std::string takeWritten(int fd) {
  // The file is emptied and rewound after each call, so the current offset equals the number of
  // bytes written since then. With nothing written it is 0 and the result is empty.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  std::string text(static_cast<std::size_t>(end), '\0');
  // pread leaves the offset alone, and a short read fails the check.
  FUZZ_CHECK(::pread(fd, text.data(), text.size(), 0) == end);
  // Truncating and rewinding belong together. Without the rewind, the next write would start at
  // the old offset and leave a gap of zero bytes before it.
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  ::lseek(fd, 0, SEEK_SET);
  return text;
}

// Expects exactly one event since the last take, so each emit must be followed by its own call.
// The first newline has to be the last byte, which rules out a second line and a raw newline
// inside a string.
glimpse::Event onlyLine(int fd) {
  const std::string text = takeWritten(fd);
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  FUZZ_CHECK(text.find('\n') == text.size() - 1);
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the object
  // check then rejects.
  glimpse::Event event = glimpse::Event::parse(text, nullptr, false);
  FUZZ_CHECK(event.is_object());
  return event;
}

// Text that is not valid UTF-8 passes whatever was written, since the replaced bytes cannot equal
// the original. For valid text, a value of another JSON type fails too.
bool readsBack(const glimpse::Event& value, const std::string& text) {
  return !glimpse::isValidUTF8(text) || value == text;
}

// Absent and present but empty are different results: the drawn string may have no bytes at all.
std::optional<std::string> optionalText(FuzzedDataProvider& provider) {
  if (!provider.ConsumeBool())
    return std::nullopt;
  return provider.ConsumeRandomLengthString(64);
}

std::optional<glimpse::WindowBounds> optionalBounds(FuzzedDataProvider& provider) {
  if (!provider.ConsumeBool())
    return std::nullopt;
  // Braces evaluate their elements from left to right, so x, y, width and height are drawn in that
  // order. Width and height may be negative.
  return glimpse::WindowBounds{
      provider.ConsumeFloatingPoint<double>(), provider.ConsumeFloatingPoint<double>(),
      provider.ConsumeFloatingPoint<double>(), provider.ConsumeFloatingPoint<double>()};
}

std::vector<glimpse::WindowListEntry> windowEntries(FuzzedDataProvider& provider) {
  std::vector<glimpse::WindowListEntry> entries(provider.ConsumeIntegralInRange<std::size_t>(0, 4));
  // The order of the draws decides what a saved input means; moving one changes every value drawn
  // after it.
  for (glimpse::WindowListEntry& entry : entries) {
    entry.windowID = provider.ConsumeIntegral<std::uint32_t>();
    entry.appName = optionalText(provider);
    entry.bundleIdentifier = optionalText(provider);
    entry.windowTitle = optionalText(provider);
    entry.appIconDataURL = optionalText(provider);
    entry.pickedByUser = provider.ConsumeBool();
    entry.bounds = optionalBounds(provider);
  }
  return entries;
}

// The "bounds" of `event` hold exactly `bounds`, and are left out when absent or not finite.
bool boundsReadBack(const glimpse::Event& event,
                    const std::optional<glimpse::WindowBounds>& bounds) {
  // Testing `bounds` first keeps an empty optional from being dereferenced.
  const bool finite = bounds && std::isfinite(bounds->x) && std::isfinite(bounds->y) &&
                      std::isfinite(bounds->width) && std::isfinite(bounds->height);
  if (!finite)
    return !event.contains("bounds");
  const glimpse::Event& written = event.at("bounds");
  // The size check rules out extra keys. The comparison is exact, so numbers must be written with
  // enough digits to give back the same double.
  return written.size() == 4 && written.at("x").get<double>() == bounds->x &&
         written.at("y").get<double>() == bounds->y &&
         written.at("width").get<double>() == bounds->width &&
         written.at("height").get<double>() == bounds->height;
}

// `key` of `window` is null when `text` is absent, and reads back to it when present.
bool optionalReadsBack(const glimpse::Event& window, const char* key,
                       const std::optional<std::string>& text) {
  // The key must exist even when the text is absent, since `at` throws on a missing key. This
  // differs from "bounds", which is left out altogether.
  return text ? readsBack(window.at(key), *text) : window.at(key).is_null();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both files live as long as the process, so anything a run leaves unread would show up in the
  // next one.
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
  const std::vector<glimpse::WindowListEntry> entries = windowEntries(provider);
  const std::optional<glimpse::WindowBounds> bounds = optionalBounds(provider);
  // Has to be the last draw, as it leaves the provider empty. Short inputs therefore often give an
  // empty title, which reaches the case below where the title key is left out.
  const std::string title = provider.ConsumeRemainingBytesAsString();

  emitter.emitError({code, message}, "2025-03-07T14:05:09.042Z", id);
  const glimpse::Event error = onlyLine(output);
  FUZZ_CHECK(error.at("type") == "error");
  FUZZ_CHECK(readsBack(error.at("code"), code) && readsBack(error.at("message"), message));
  FUZZ_CHECK(readsBack(error.at("id"), id));

  emitter.emitCaptured(id, "2025-03-07T14:05:09.042Z", message, code,
                       {.appName = title, .windowTitle = title, .pid = pid, .bounds = bounds},
                       coveringWindowsShow);
  const glimpse::Event captured = onlyLine(output);
  FUZZ_CHECK(captured.at("pid") == pid && boundsReadBack(captured, bounds));
  // The key is there only when the flag is true; false is expressed by leaving it out.
  FUZZ_CHECK(captured.contains("coveringWindowsShow") == coveringWindowsShow);
  FUZZ_CHECK(captured.contains("sourceWindowTitle") == !title.empty());
  if (!title.empty())
    FUZZ_CHECK(readsBack(captured.at("sourceWindowTitle"), title));

  // One drawn number yields several edge values: a pid of -1 becomes 4294967295 as unsigned, and a
  // sourcePid of 0 becomes -1 when inverted.
  emitter.emitPhysicalInput(code, pid, std::nullopt, static_cast<std::uint32_t>(pid), sourcePid,
                            ~sourcePid, pid % 2 == 0, std::nullopt, "2025-03-07T14:05:09.042Z");
  const glimpse::Event input = onlyLine(output);
  // sourcePid covers the whole signed 64-bit range, so this fails if it is ever written through a
  // double, which is exact only up to 2^53.
  FUZZ_CHECK(input.at("pid") == pid && input.at("sourcePid") == sourcePid);

  emitter.emitWindows(id, entries);
  const glimpse::Event windows = onlyLine(output);
  FUZZ_CHECK(windows.at("type") == "windows" && readsBack(windows.at("requestId"), id));
  // Comes before the loop so that each index exists in the written array. The loop then pairs
  // entries by position, so the listing's order must be kept.
  FUZZ_CHECK(windows.at("windows").size() == entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const glimpse::WindowListEntry& entry = entries[index];
    const glimpse::Event& window = windows.at("windows").at(index);
    FUZZ_CHECK(window.at("windowId") == entry.windowID);
    FUZZ_CHECK(optionalReadsBack(window, "appName", entry.appName));
    FUZZ_CHECK(optionalReadsBack(window, "bundleIdentifier", entry.bundleIdentifier));
    FUZZ_CHECK(optionalReadsBack(window, "windowTitle", entry.windowTitle));
    // An absent icon leaves its key out, whereas the three texts above are written as null.
    FUZZ_CHECK(window.contains("appIconDataUrl") == entry.appIconDataURL.has_value());
    if (entry.appIconDataURL)
      FUZZ_CHECK(readsBack(window.at("appIconDataUrl"), *entry.appIconDataURL));
    FUZZ_CHECK(boundsReadBack(window, entry.bounds));
    FUZZ_CHECK(window.contains("pickedByUser") == entry.pickedByUser);
    if (entry.pickedByUser)
      FUZZ_CHECK(window.at("pickedByUser") == true);
  }

  emitter.emit({{"type", "audio-level"}, {"level", number}, {"label", title}});
  if (std::isfinite(number)) {
    const glimpse::Event level = onlyLine(output);
    FUZZ_CHECK(level.at("level").get<double>() == number);
    // The diagnostics are first read here, so this also shows that none of the earlier events in
    // this run wrote one.
    FUZZ_CHECK(takeWritten(diagnostics).empty());
  } else {
    FUZZ_CHECK(takeWritten(output).empty());
    FUZZ_CHECK(takeWritten(diagnostics) ==
               "[mirelt-glimpse-helper] Could not encode helper protocol event.\n");
  }
  return 0;
}
