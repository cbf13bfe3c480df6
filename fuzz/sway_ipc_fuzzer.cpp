// The readers of sway's IPC replies with arbitrary text: a tree, an output list or a workspace
// event is read or refused, never failing in another way, and no view carries the number of the
// window picked in the portal's dialog.

#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.h"
#include "platform/wayland/sway_ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (const auto views = glimpse::swayViewsFromTree(reply)) {
    for (const glimpse::SwayView& view : *views)
      FUZZ_CHECK(view.id != std::numeric_limits<std::uint32_t>::max());
  }
  if (const auto outputs = glimpse::swayOutputsFromReply(reply))
    FUZZ_CHECK(outputs->size() <= size);
  glimpse::isActiveWorkspaceChange(reply);
  return 0;
}
