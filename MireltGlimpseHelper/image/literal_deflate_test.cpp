#include "image/literal_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/deflate_blocks.h"

namespace glimpse {
namespace {

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, bool last) {
  std::vector<std::uint8_t> out(literalDeflateBound(data.size()));
  out.resize(deflateLiterals(data.data(), data.size(), last, out.data()));
  return out;
}

// Raw inflate by zlib; empty with a failure when zlib refuses the stream or it does not end.
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
  z_stream inflater{};
  EXPECT_EQ(Z_OK, inflateInit2(&inflater, -15));
  std::vector<std::uint8_t> out(size + 1);
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&inflater, Z_FINISH);
  EXPECT_EQ(Z_STREAM_END, status) << (inflater.msg ? inflater.msg : "");
  EXPECT_EQ(0u, inflater.avail_in);
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  return out;
}

// zlib's Huffman-only coding of the same bytes, for the size its codes reach.
std::size_t zlibHuffmanOnlySize(const std::vector<std::uint8_t>& data) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY));
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  deflateEnd(&stream);
  return stream.total_out;
}

struct Sample {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Byte counts from one symbol to all 256, uniform and very skewed (counts that halve from value
// to value, or grow as Fibonacci numbers, give optimal codes longer than deflate allows).
std::vector<Sample> samples() {
  std::mt19937 random(3);
  std::vector<Sample> all;
  all.push_back({"empty", {}});
  all.push_back({"one byte", {0x7F}});
  all.push_back({"one value", std::vector<std::uint8_t>(70000, 9)});
  std::vector<std::uint8_t> uniform(65535);
  for (std::uint8_t& byte : uniform)
    byte = static_cast<std::uint8_t>(random());
  all.push_back({"uniform", uniform});
  std::normal_distribution<double> noise(0.0, 9.0);
  std::vector<std::uint8_t> photo(65535);
  for (std::uint8_t& byte : photo)
    byte = static_cast<std::uint8_t>(static_cast<int>(std::lround(noise(random))));
  all.push_back({"filtered photo", photo});
  std::vector<std::uint8_t> halving;
  for (unsigned value = 0; value < 24; ++value)
    halving.insert(halving.end(), std::max(1u, 40000u >> value), static_cast<std::uint8_t>(value));
  all.push_back({"halving", halving});
  std::vector<std::uint8_t> fibonacci;
  for (unsigned value = 0, a = 1, b = 1; value < 24; ++value, b += a, a = b - a)
    fibonacci.insert(fibonacci.end(), a, static_cast<std::uint8_t>(200 + value));
  all.push_back({"fibonacci", fibonacci});
  for (Sample& sample : all)
    std::shuffle(sample.data.begin(), sample.data.end(), random);
  return all;
}

// Every sample inflates back exactly, within the bound, and about as small as zlib's Huffman
// codes (which zlib fits to every 16 K bytes, where one code serves the whole block here).
TEST(LiteralDeflateTest, RoundTripsWithCodesAsShortAsZlibs) {
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    const std::vector<std::uint8_t> stream = deflated(sample.data, true);
    EXPECT_LE(stream.size() + 8, literalDeflateBound(sample.data.size()));
    EXPECT_EQ(sample.data, inflated(stream, sample.data.size()));
    EXPECT_LE(stream.size(), zlibHuffmanOnlySize(sample.data) * 1005 / 1000 + 40);
  }
}

// Blocks that are not the last end on a byte boundary and simply follow each other: the
// concatenation is one stream of the concatenated data.
TEST(LiteralDeflateTest, BlocksThatAreNotTheLastConcatenate) {
  const std::vector<Sample> all = samples();
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<std::uint8_t> block = deflated(all[i].data, i + 1 == all.size());
    stream.insert(stream.end(), block.begin(), block.end());
    data.insert(data.end(), all[i].data.begin(), all[i].data.end());
  }
  EXPECT_EQ(data, inflated(stream, data.size()));
  EXPECT_TRUE(layoutOfDeflateStream(stream.data(), stream.size()).has_value());
}

}  // namespace
}  // namespace glimpse
