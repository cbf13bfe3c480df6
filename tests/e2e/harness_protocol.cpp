#include "harness_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "harness.h"

namespace e2e {

namespace {

// One validator process per test binary, started on first use: loading the schema once keeps
// each check to a pipe round trip.
class ProtocolValidator {
 public:
  ProtocolValidator()
      : process_({GLIMPSE_EVENT_VALIDATOR, GLIMPSE_PROTOCOL_SCHEMA},
                 ChildProcess::Options{.captureStderr = false}) {}

  std::string verdict(const std::vector<std::string>& arguments, const std::string& line) {
    try {
      (void)Json(line).dump();
    } catch (const Json::exception&) {
      return "invalid: not UTF-8";
    }
    // Arguments may hold any bytes; they only choose the mode.
    const std::string request = Json{{"arguments", arguments}, {"line", line}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard hold(lock_);
    process_.write(request + "\n");
    return process_.readLine(30s).value_or("no answer from the protocol validator");
  }

 private:
  std::mutex lock_;
  ChildProcess process_;
};

}  // namespace

void expectProtocolLine(const std::vector<std::string>& arguments, const std::string& line) {
  static ProtocolValidator validator;
  const std::string verdict = validator.verdict(arguments, line);
  EXPECT_EQ(verdict, "ok") << "protocol violation in: " << line;
}

}  // namespace e2e
