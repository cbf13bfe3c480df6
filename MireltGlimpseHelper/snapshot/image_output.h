#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "image/png_encoder.h"

namespace glimpse {

// A PNG is accepted when it is strictly smaller than this (10 MiB).
inline constexpr std::size_t kAttachmentLimitBytes = 10'485'760;
// At most this many encodings are made of one capture.
inline constexpr int kMaximumPNGEncodings = 20;

// Creates `directory` with any missing parents and makes it private (0700), also when it
// already existed, as makePrivateDirectory does: a symbolic link, another user's folder or a
// shared one is refused unchanged. Fails with "output_directory_unavailable".
Result<void> preparePrivateOutputDirectory(const std::filesystem::path& directory);

// The factor by which each side shrinks after a PNG of `pngSize` bytes was too large:
// 0.9 × √(limit − 1 ÷ size), kept within [0.25, 0.82].
double attachmentShrinkFactor(std::size_t pngSize);

// PNG bytes of `image` under the attachment limit, shrinking the image as needed. Fails with
// "png_encoding_failed" or "png_too_large".
Result<std::vector<std::uint8_t>> encodePNGUnderAttachmentLimit(
    const Image& image, const PNGEncoder& encoder = encodePNG);

// Where a snapshot was written.
struct WrittenPNG {
  std::string path;  // full path of the file
  std::string name;  // "glimpse-" + id + ".png"
};

// Writes `png` as "glimpse-<id>.png" in `directory`, atomically (through a temporary file in the
// same directory) and private (0600); an existing file of that name is replaced. Fails with
// "output_write_failed" and leaves no file behind; an id that is not a plain file-name part
// (containing "/") is refused before anything is written.
Result<WrittenPNG> writePrivatePNG(const std::vector<std::uint8_t>& png, const std::string& id,
                                   const std::filesystem::path& directory);

}  // namespace glimpse
