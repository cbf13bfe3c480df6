#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "platform/capture.h"

namespace glimpse {

// The least width and height, in points, of a window worth capturing.
inline constexpr double kMinimumWindowSide = 2.0;

// The window that a capture is about to start on, out of the platform's shareable content: the
// one numbered `windowID` (owned by `ownerPID` when given) with at least 2 × 2 points to
// capture. Fails with "target_unavailable" (keeping the platform's own description when the
// content could not be read) or "invalid_window_dimensions".
Result<ShareableWindow> findShareableWindow(const Result<ShareableContent>& content,
                                            std::uint32_t windowID,
                                            std::optional<std::int32_t> ownerPID = std::nullopt);

}  // namespace glimpse
