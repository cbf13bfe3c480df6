#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/literal_deflate.h"
#include "image/match_deflate.h"

namespace glimpse {
namespace {

// Text-like runs, noise and long repeats, so that compressors choose stored, fixed and dynamic
// blocks and split long inputs into several.
std::vector<std::uint8_t> mixedData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t region = i / 4096 % 3;
    data[i] = region == 0   ? static_cast<std::uint8_t>(random())
              : region == 1 ? static_cast<std::uint8_t>('a' + random() % 6)
                            : static_cast<std::uint8_t>(i / 64);
  }
  return data;
}

std::vector<std::uint8_t> zlibStream(const std::vector<std::uint8_t>& data, int strategy,
                                     int level = 6) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy));
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<std::uint8_t> inflateRaw(const std::vector<std::uint8_t>& stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  z_stream inflater{};
  EXPECT_EQ(Z_OK, inflateInit2(&inflater, -15));
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&inflater, Z_FINISH));
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  return out;
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, bool last) {
  std::vector<std::uint8_t> out(literalDeflateBound(data.size()));
  out.resize(deflateLiterals(data.data(), data.size(), last, out.data()));
  return out;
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
    EXPECT_EQ(sample.data, inflateRaw(stream, sample.data.size()));
    EXPECT_LE(stream.size(), zlibStream(sample.data, Z_HUFFMAN_ONLY).size() * 1005 / 1000 + 40);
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
  EXPECT_EQ(data, inflateRaw(stream, data.size()));
}

std::vector<std::uint8_t> matched(MatchDeflater& deflater, const std::vector<std::uint8_t>& data,
                                  bool last) {
  std::vector<std::uint8_t> out(MatchDeflater::bound(data.size()));
  out.resize(deflater.deflate(data.data(), data.size(), last, out.data()));
  return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes)
    byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Rows of a filtered screen: zeros (flat colour) broken by strokes, drawn from a few glyph-like
// patterns, at random places.
std::vector<std::uint8_t> screenRows(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const std::vector<std::uint8_t> strokes = randomBytes(16 * 24, seed + 1);
  std::vector<std::uint8_t> rows(size, 0);
  for (std::size_t at = random() % 64; at + 24 <= size; at += 24 + random() % 200) {
    const std::size_t stroke = random() % 16;
    std::copy_n(strokes.begin() + static_cast<std::ptrdiff_t>(stroke * 24), 24,
                rows.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return rows;
}

std::vector<Sample> matchSamples() {
  std::vector<std::uint8_t> atWindowEdge = randomBytes(32768, 5);
  atWindowEdge.insert(atWindowEdge.end(), atWindowEdge.begin(), atWindowEdge.end());
  std::vector<std::uint8_t> beyondWindow = randomBytes(33000, 6);
  beyondWindow.insert(beyondWindow.end(), beyondWindow.begin(), beyondWindow.end());
  return {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"four bytes", {1, 1, 1, 1}},
      {"one value across segments", std::vector<std::uint8_t>(200000, 0)},
      {"mixed across segments", mixedData(300000, 4)},
      {"screen rows", screenRows(65535, 7)},
      {"repeat at the window's edge", atWindowEdge},
      {"repeat beyond the window", beyondWindow},
      {"noise", randomBytes(65535, 8)},
  };
}

// Every sample inflates back exactly, within the bound, and at most as large as zlib's fastest
// level makes it (but for the 0.2 % that Huffman codes cost on noise over zlib's stored blocks).
TEST(MatchDeflateTest, RoundTripsAtLeastAsSmallAsZlibsFastestLevel) {
  MatchDeflater deflater;
  for (const Sample& sample : matchSamples()) {
    SCOPED_TRACE(sample.name);
    const std::vector<std::uint8_t> stream = matched(deflater, sample.data, true);
    EXPECT_LE(stream.size() + 8, MatchDeflater::bound(sample.data.size()));
    EXPECT_EQ(sample.data, inflateRaw(stream, sample.data.size()));
    EXPECT_LE(stream.size(),
              zlibStream(sample.data, Z_DEFAULT_STRATEGY, 1).size() * 1002 / 1000 + 16);
  }
}

// The tables a deflater keeps from earlier inputs do not change what it makes of the next one,
// so a band comes out the same on whichever thread compresses it.
TEST(MatchDeflateTest, OutputDoesNotDependOnEarlierInputs) {
  const std::vector<Sample> all = matchSamples();
  MatchDeflater reused;
  for (const Sample& sample : all)
    matched(reused, sample.data, false);
  for (const Sample& sample : all) {
    SCOPED_TRACE(sample.name);
    MatchDeflater fresh;
    EXPECT_EQ(matched(fresh, sample.data, false), matched(reused, sample.data, false));
  }
}

// Streams of both coders that are not the last concatenate into one stream of all their data.
TEST(MatchDeflateTest, BlocksThatAreNotTheLastConcatenateWithLiteralBlocks) {
  const std::vector<Sample> all = matchSamples();
  MatchDeflater deflater;
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool last = i + 1 == all.size();
    const std::vector<std::uint8_t> block =
        i % 2 == 0 ? matched(deflater, all[i].data, last) : deflated(all[i].data, last);
    stream.insert(stream.end(), block.begin(), block.end());
    data.insert(data.end(), all[i].data.begin(), all[i].data.end());
  }
  EXPECT_EQ(data, inflateRaw(stream, data.size()));
}

}  // namespace
}  // namespace glimpse
