// The desktop-entry writer with arbitrary identifiers and paths: a file name never leaves its
// folder, and every entry that is written reads back to what was written into it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/xdg/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string identifier = provider.ConsumeRandomLengthString(512);
  const std::string location = provider.ConsumeRemainingBytesAsString();

  if (const auto name = glimpse::desktopEntryFileName(identifier)) {
    FUZZ_CHECK(name->find('/') == std::string::npos);
    FUZZ_CHECK(*name != "." && *name != "..");
    FUZZ_CHECK(name->size() <= 255);
  }
  const glimpse::RegisteredApplication application{identifier, location};
  const auto text = glimpse::desktopEntryText(application);
  if (text && !identifier.empty() && application.location.is_absolute()) {
    const auto parsed = glimpse::parseDesktopEntry(*text);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(*parsed == application);
  }
  return 0;
}
