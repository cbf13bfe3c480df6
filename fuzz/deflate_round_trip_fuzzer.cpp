// The image module's deflate coders with data made from the input: zlib inflates every stream
// back to the data, within the coder's bound, and a stream that is not the last continues.
//
// Input: a flags byte (bit 0: the last stream, bit 1: literals only), a 16-bit little-endian
// length L, then bytes B. The data is B repeated to 4 × L bytes (B alone when that is shorter),
// so that short inputs reach several of the string matcher's 64 KiB blocks and repeat at every
// distance up to the window and beyond.

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "image/literal_deflate.h"
#include "image/match_deflate.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const bool last = (input[0] & 1) != 0;
  const bool literalsOnly = (input[0] & 2) != 0;
  const std::size_t repeatedSize = (input[1] | std::size_t{input[2]} << 8) * 4;
  std::vector<std::uint8_t> data(input + kHeaderBytes, input + size);
  for (std::size_t i = 0; !data.empty() && data.size() < repeatedSize; ++i)
    data.push_back(data[i]);

  // One deflater for all inputs, as each pool thread keeps one for all its bands.
  static glimpse::MatchDeflater deflater;
  const std::size_t bound = literalsOnly ? glimpse::literalDeflateBound(data.size())
                                         : glimpse::MatchDeflater::bound(data.size());
  std::vector<std::uint8_t> stream(bound);
  const std::size_t written =
      literalsOnly ? glimpse::deflateLiterals(data.data(), data.size(), last, stream.data())
                   : deflater.deflate(data.data(), data.size(), last, stream.data());
  FUZZ_CHECK(written + 8 <= bound);
  stream.resize(written);
  // A stream that is not the last gets a final empty block with fixed codes (header bits 1 and
  // 01, the seven-bit end-of-block code 0).
  if (!last)
    stream.insert(stream.end(), {0x03, 0x00});

  std::vector<std::uint8_t> inflated(data.size() + 1);
  z_stream inflater{};
  FUZZ_CHECK(inflateInit2(&inflater, -15) == Z_OK);
  inflater.next_in = stream.data();
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = inflated.data();
  inflater.avail_out = static_cast<uInt>(inflated.size());
  const int status = inflate(&inflater, Z_FINISH);
  const std::size_t inflatedSize = inflater.total_out;
  inflateEnd(&inflater);
  FUZZ_CHECK(status == Z_STREAM_END);
  inflated.resize(inflatedSize);
  FUZZ_CHECK(inflated == data);
  return 0;
}
