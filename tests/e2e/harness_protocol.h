#pragma once

#include <string>
#include <vector>

namespace e2e {

// Fails the current test when `line`, written by a helper started with `arguments`, is not an
// event that the protocol schema allows for the mode those arguments select.
void expectProtocolLine(const std::vector<std::string>& arguments, const std::string& line);

}  // namespace e2e
