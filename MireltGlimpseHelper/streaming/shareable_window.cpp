#include "streaming/shareable_window.h"

#include <algorithm>

namespace glimpse {

Result<ShareableWindow> findShareableWindow(const Result<ShareableContent>& content,
                                            std::uint32_t windowID,
                                            std::optional<std::int32_t> ownerPID) {
  if (!content) {
    const std::string& message = content.failure().message;
    return GlimpseFailure{"target_unavailable", message.empty()
                                                    ? "The selected window is no longer available."
                                                    : message};
  }
  const auto found = std::find_if(content->windows.begin(), content->windows.end(),
                                  [&](const ShareableWindow& candidate) {
                                    return candidate.windowID == windowID &&
                                           (!ownerPID || candidate.owningProcessID == ownerPID);
                                  });
  if (found == content->windows.end())
    return GlimpseFailure{"target_unavailable", "The selected window is no longer available."};
  if (!(found->frame.width >= kMinimumWindowSide && found->frame.height >= kMinimumWindowSide))
    return GlimpseFailure{"invalid_window_dimensions",
                          "The selected window has no capturable area."};
  return *found;
}

}  // namespace glimpse
