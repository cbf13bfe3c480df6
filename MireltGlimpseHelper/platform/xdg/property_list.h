#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimpse {

// The top-level dictionary's "CFBundleIdentifier" string of an XML property list (UTF-8). The
// reader is strict: a document that is not a well-formed XML property list, or that names the key
// twice, has no identifier. An empty identifier is returned as it stands.
std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view document);

}  // namespace glimpse
