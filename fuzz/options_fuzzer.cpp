// The command line parser with arbitrary arguments (the input split at zero bytes): it either
// yields options or one failure with a code and a sentence (or the unknown argument, as given).

#include <cstdint>
#include <string>
#include <vector>

#include "core/options.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  const glimpse::ParseEnvironment environment{
      .currentDirectory = "/work/current",
      .itemExists = [](const std::string& path) { return path.size() % 2 == 0; }};
  const glimpse::Result<glimpse::GlimpseOptions> options =
      glimpse::GlimpseOptions::parse(arguments, environment);
  if (!options) {
    const glimpse::GlimpseFailure& failure = options.failure();
    FUZZ_CHECK(!failure.code.empty());
    const bool unknownArgument = failure.message.rfind("Unknown argument: ", 0) == 0;
    FUZZ_CHECK(unknownArgument || (!failure.message.empty() && failure.message.back() == '.'));
  }
  return 0;
}
