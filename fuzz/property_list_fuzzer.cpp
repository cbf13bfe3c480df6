// The property-list reader with arbitrary documents: it reads an identifier or nothing, and
// never fails in another way.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/xdg/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  if (const auto identifier = glimpse::bundleIdentifierFromPropertyList(document))
    FUZZ_CHECK(identifier->size() <= size);
  return 0;
}
