#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace glimpse {

// The [Desktop Entry] group of a desktop entry, in the freedesktop format: "Key=Value" lines
// (spaces and tabs around "=" and before the key are ignored), blank lines, comments from "#",
// and group headers in brackets; a line may end in CR LF. Keys before the first group and in
// other groups are passed over.
class DesktopEntryGroup {
 public:
  // Absent for text that is no such file: not UTF-8, a line that is none of the above, the group
  // given twice, or a key given twice in it.
  static std::optional<DesktopEntryGroup> parse(std::string_view text);

  // The value of `key` with its escapes (\s, \n, \t, \r, \\) undone; nothing for a missing key or
  // a malformed escape.
  std::optional<std::string> value(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// What one registry entry records: an application bundle's identifier and where it is.
struct RegisteredApplication {
  std::string bundleIdentifier;
  std::filesystem::path location;

  friend bool operator==(const RegisteredApplication&, const RegisteredApplication&) = default;
};

// The file name of the entry for `bundleIdentifier`: a fixed prefix, the identifier with every
// byte outside [A-Za-z0-9.-] written as "_" and two hexadecimal digits, and ".desktop". So no
// identifier can add a directory, climb out of the folder or collide with another identifier's
// entry. Absent for an empty identifier or one whose name would be too long for a file name.
std::optional<std::string> desktopEntryFileName(std::string_view bundleIdentifier);

// The text of the entry for `application`: a link to the bundle that stays out of menus
// (NoDisplay=true). Values are escaped, so no identifier or path can add keys or groups. Absent
// when a value cannot be written into an entry: text that is not UTF-8, or control characters
// other than tab, line feed and carriage return.
std::optional<std::string> desktopEntryText(const RegisteredApplication& application);

// Reads back an entry that `desktopEntryText` wrote. Absent for a malformed entry, a hidden
// (deleted) one, one without identifier or location, or one whose location is not absolute.
std::optional<RegisteredApplication> parseDesktopEntry(std::string_view text);

}  // namespace glimpse
