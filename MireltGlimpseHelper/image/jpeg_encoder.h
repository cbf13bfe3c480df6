#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "image/image.h"

namespace glimpse {

// Encodes BGRA images as baseline JPEG (4:2:0, fast integer DCT) through libjpeg-turbo. An encoder
// keeps its compressor and its output buffer from one image to the next, so encoding a stream of
// frames of one size allocates nothing after the first. One encoder serves one thread at a time.
class JPEGEncoder {
 public:
  JPEGEncoder();
  ~JPEGEncoder();
  JPEGEncoder(const JPEGEncoder&) = delete;
  JPEGEncoder& operator=(const JPEGEncoder&) = delete;

  // `quality` is the compression factor from 0.0 (smallest file) to 1.0 (best image); 0.7 is
  // libjpeg quality 70. Alpha is dropped: the colour channels are taken as they are, so a
  // premultiplied pixel shows as if composited over black. The returned bytes stay valid until
  // the next call.
  Result<std::span<const std::uint8_t>> encode(const Image& image, double quality);

  // The libjpeg quality (1...100) for a compression factor.
  static int libjpegQuality(double quality);

 private:
  void* compressor_;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace glimpse
