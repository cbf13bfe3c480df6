#include "image/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace glimpse {

namespace {

constexpr int kSubsampling = TJSAMP_420;
// The fast integer DCT: about a fifth less encoding time for frames, at a loss in fidelity well
// below what quality 70 quantises away.
constexpr int kFlags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;

GlimpseFailure encodeFailure(const std::string& reason) {
  return {"jpeg_encode_failed", "Could not encode the image as JPEG: " + reason};
}

}  // namespace

JPEGEncoder::JPEGEncoder() : compressor_(tjInitCompress()) {}

JPEGEncoder::~JPEGEncoder() {
  tjFree(buffer_);
  if (compressor_)
    tjDestroy(compressor_);
}

int JPEGEncoder::libjpegQuality(double quality) {
  if (!std::isfinite(quality))
    return 100;
  return static_cast<int>(std::clamp(std::lround(quality * 100.0), 1L, 100L));
}

Result<std::span<const std::uint8_t>> JPEGEncoder::encode(const Image& image, double quality) {
  if (!compressor_)
    return encodeFailure("the compressor could not be created.");
  if (image.empty() || image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height)) {
    return encodeFailure("the image has no pixels.");
  }
  // The worst case for this size, so the compressor never has to grow the buffer itself.
  const unsigned long needed = tjBufSize(image.width, image.height, kSubsampling);
  if (needed > capacity_) {
    tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_)
      return encodeFailure("out of memory.");
  }
  unsigned long size = capacity_;
  if (tjCompress2(compressor_, image.pixels.data(), image.width, static_cast<int>(image.stride),
                  image.height, TJPF_BGRA, &buffer_, &size, kSubsampling, libjpegQuality(quality),
                  kFlags) != 0) {
    return encodeFailure(std::string(tjGetErrorStr2(compressor_)) + ".");
  }
  return std::span<const std::uint8_t>(buffer_, size);
}

}  // namespace glimpse
