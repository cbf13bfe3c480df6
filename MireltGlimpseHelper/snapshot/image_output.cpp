/*
 * Prepares the private output directory, encodes a capture as a PNG below the attachment limit and
 * writes it under a name made from its id. The encoding step repeats: each result that is too
 * large sets the factor for the next, smaller image. Failures come back as a code with a readable
 * message.
 */
#include "snapshot/image_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/file_io.h"
#include "image/scale.h"

namespace glimpse {

namespace {

constexpr mode_t kPrivateFileMode = 0600;

GlimpseFailure directoryUnavailable(const std::string& description) {
  return {"output_directory_unavailable",
          "Could not prepare the private capture directory: " + description};
}

GlimpseFailure writeFailed(const std::string& description) {
  return {"output_write_failed", "Could not write the captured PNG: " + description};
}

GlimpseFailure tooLarge() {
  return {"png_too_large",
          "The captured window could not be reduced below the 10 MiB image limit."};
}

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error) + ".";
}

}  // namespace

Result<void> preparePrivateOutputDirectory(const std::filesystem::path& directory) {
  if (Result<void> made = makePrivateDirectory(directory); !made)
    return directoryUnavailable(made.failure().message);
  return {};
}

double attachmentShrinkFactor(std::size_t pngSize) {
  // Size is taken to follow the pixel count, so the square root gives the factor for one side, and
  // 0.9 leaves a margin. Four times the limit gives about 0.9 × 0.5 = 0.45.
  const double factor = 0.9 * std::sqrt(static_cast<double>(kAttachmentLimitBytes - 1) /
                                        static_cast<double>(pngSize));
  return std::clamp(factor, 0.25, 0.82);
}

Result<std::vector<std::uint8_t>> encodePNGUnderAttachmentLimit(const Image& image,
                                                                const PNGEncoder& encoder) {
  Image reduced;
  // Points at the caller's image until the first reduction, so the original is never copied.
  const Image* current = &image;
  for (int reductions = 0;; ++reductions) {
    Result<std::vector<std::uint8_t>> png = encoder(*current);
    if (!png.ok())
      return png.failure();
    if (png->size() < kAttachmentLimitBytes)
      return png;
    const double factor = attachmentShrinkFactor(png->size());
    // Rounding down makes each side above one pixel shrink, while the minimum of 1 keeps a thin
    // image valid: 1 × 4 becomes 1 × 3.
    const int width = std::max(1, static_cast<int>(std::floor(factor * current->width)));
    const int height = std::max(1, static_cast<int>(std::floor(factor * current->height)));
    // Neither side can shrink any more, which happens at 1 × 1; another round would encode the
    // same image again.
    if (width >= current->width && height >= current->height)
      return tooLarge();
    // Checked before scaling, so no image is made that would not be encoded.
    if (reductions + 1 == kMaximumPNGEncodings)
      return tooLarge();
    // Scaled into a separate image, because current may point at reduced, which must stay intact
    // while it is read.
    Image next = scaleImage(*current, width, height);
    if (next.empty())
      return tooLarge();
    reduced = std::move(next);
    current = &reduced;
  }
}

Result<WrittenPNG> writePrivatePNG(const std::vector<std::uint8_t>& png, const std::string& id,
                                   const std::filesystem::path& directory) {
  if (id.find('/') != std::string::npos)
    return writeFailed("the capture id \"" + id + "\" is not a plain file name.");
  const std::string name = "glimpse-" + id + ".png";
  const std::filesystem::path path = directory / name;

  // A snapshot is read once by the host right away, so it is not flushed to disk first.
  if (const int error = replaceFileAtomically(path, png, kPrivateFileMode, Durability::cached);
      error != 0) {
    return writeFailed(describe("cannot write", path, error));
  }
  return WrittenPNG{path.string(), name};
}

}  // namespace glimpse
