// The desktop-entry writer with arbitrary identifiers and paths: a file name never leaves its
// folder, and every entry that is written reads back to what was written into it. The reader
// with arbitrary text: it answers, and an entry it reads holds what its group says.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/xdg/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (const auto entry = glimpse::parseDesktopEntry(raw)) {
    const auto group = glimpse::DesktopEntryGroup::parse(raw);
    FUZZ_CHECK(group.has_value());
    FUZZ_CHECK(group->value("X-Mirelt-Glimpse-Bundle-Identifier") == entry->bundleIdentifier);
    FUZZ_CHECK(group->value("Hidden") != "true");
  }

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
