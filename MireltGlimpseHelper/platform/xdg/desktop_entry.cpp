/*
 * Writes and reads the desktop entries that record where an application bundle is. For writing,
 * one function derives the file name from the identifier and another builds the text from escaped
 * values. For reading, the text is split into the raw values of its main group, and escapes are
 * undone when a value is asked for. Both directions share the group and key constants and have to
 * agree on the escapes, so changing one side makes entries already on disk unreadable.
 */
#include "platform/xdg/desktop_entry.h"

#include "core/text.h"

namespace glimpse {

namespace {

constexpr std::string_view fileNamePrefix = "mirelt-glimpse-app-";
constexpr std::string_view fileNameSuffix = ".desktop";
// Linux file names have at most 255 bytes; this leaves room for the temporary name that an
// atomic write of the entry uses beside it.
constexpr std::size_t maximumFileNameLength = 240;

constexpr std::string_view mainGroup = "[Desktop Entry]";
// The "X-" prefix marks extension keys in the desktop entry format. parseDesktopEntry depends on
// these two keys and ignores `Name` and `URL`.
constexpr std::string_view identifierKey = "X-Mirelt-Glimpse-Bundle-Identifier";
constexpr std::string_view locationKey = "X-Mirelt-Glimpse-Application-Path";

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A value in the entry's string syntax: backslash, line breaks, tabs and a leading space are
// escaped, so the value stays on its one line.
std::optional<std::string> escapedValue(std::string_view value) {
  if (!isValidUTF8(value))
    return std::nullopt;
  std::string escaped;
  // Working byte by byte is enough because the bytes of a multi-byte UTF-8 character are 0x80 or
  // higher and match none of the cases.
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // non-ASCII text would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          return std::nullopt;
        // The parser drops blanks after "=", so a leading space has to be escaped to survive. Two
        // spaces and "a" become "\s a"; later spaces are kept by the parser and stay as they are.
        escaped += (c == ' ' && escaped.empty()) ? std::string("\\s") : std::string(1, c);
    }
  }
  return escaped;
}

// Undoes `escapedValue` in one pass from left to right, so two backslashes followed by "n" give a
// backslash and an "n", not a line feed.
std::optional<std::string> unescapedValue(std::string_view value) {
  std::string result;
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] != '\\') {
      result += value[index];
      continue;
    }
    // Steps onto the character after the backslash; a backslash at the very end has none and makes
    // the value malformed.
    if (++index == value.size())
      return std::nullopt;
    switch (value[index]) {
      case '\\':
        result += '\\';
        break;
      case 'n':
        result += '\n';
        break;
      case 'r':
        result += '\r';
        break;
      case 't':
        result += '\t';
        break;
      case 's':
        result += ' ';
        break;
      default:
        return std::nullopt;
    }
  }
  return result;
}

// "file://" and the path with every byte outside the URI's unreserved characters and "/"
// percent-encoded.
std::string fileURL(const std::string& path) {
  std::string url = "file://";
  for (const char c : path) {
    // The shift below indexes a 16-character table, so the byte must be unsigned. The two bytes C3
    // A9 come out as "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (isAlphanumeric(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hexDigits[byte >> 4];
      url += hexDigits[byte & 0xF];
    }
  }
  return url;
}

}  // namespace

std::optional<std::string> desktopEntryFileName(std::string_view bundleIdentifier) {
  if (bundleIdentifier.empty())
    return std::nullopt;
  std::string name(fileNamePrefix);
  for (const char c : bundleIdentifier) {
    const auto byte = static_cast<unsigned char>(c);
    if (isAlphanumeric(byte) || c == '.' || c == '-') {
      name += c;
    } else {
      // The underscore is itself outside the kept set, which keeps the names distinct: "a/b"
      // becomes "a_2Fb", while "a_2Fb" becomes "a_5F2Fb".
      name += '_';
      name += hexDigits[byte >> 4];
      name += hexDigits[byte & 0xF];
    }
  }
  name += fileNameSuffix;
  // The prefix takes 19 bytes and the suffix 8, leaving 213 for the encoded identifier. That is
  // 213 kept characters, or 71 when each one is escaped to three.
  if (name.size() > maximumFileNameLength)
    return std::nullopt;
  return name;
}

std::optional<std::string> desktopEntryText(const RegisteredApplication& application) {
  const std::string path = application.location.string();
  std::filesystem::path bundleName = application.location.filename();
  // A location with a trailing slash has an empty file name: "/Apps/Mirelt.app/" needs its parent
  // path to give "Mirelt.app", and then "Mirelt" as the name.
  if (bundleName.empty())
    bundleName = application.location.parent_path().filename();
  const std::optional<std::string> name = escapedValue(bundleName.stem().string());
  const std::optional<std::string> identifier = escapedValue(application.bundleIdentifier);
  const std::optional<std::string> location = escapedValue(path);
  if (!name || !identifier || !location)
    return std::nullopt;
  std::string text;
  text += "# Where mirelt-glimpse-helper found this application; it keeps this entry current.\n";
  text += std::string(mainGroup) + "\n";
  text += "Type=Link\n";
  text += "Name=" + *name + "\n";
  // The path needs no `escapedValue` here, since percent-encoding leaves neither line breaks nor
  // backslashes.
  text += "URL=" + fileURL(path) + "\n";
  text += "NoDisplay=true\n";
  text += std::string(identifierKey) + "=" + *identifier + "\n";
  text += std::string(locationKey) + "=" + *location + "\n";
  return text;
}

// Walks the text line by line while `inMainGroup` tells whether the current line belongs to the
// main group and `sawMainGroup` catches a second one. Text without a main group is accepted and
// gives an empty group, in which each lookup finds nothing.
std::optional<DesktopEntryGroup> DesktopEntryGroup::parse(std::string_view text) {
  if (!isValidUTF8(text))
    return std::nullopt;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  DesktopEntryGroup group;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a line feed this lands one past the end of the text, which ends the
    // loop.
    start = end + 1;
    // The carriage return has to go before the header check, which expects "]" as the last
    // character.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front()))
      line.remove_prefix(1);
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      if (line.back() != ']')
        return std::nullopt;
      if (line == mainGroup && sawMainGroup)
        return std::nullopt;
      inMainGroup = line == mainGroup;
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    // The first "=" splits the line, so a value may contain further ones.
    const std::size_t equals = line.find('=');
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && isBlank(key.back()))
      key.remove_suffix(1);
    if (equals == std::string_view::npos || key.empty())
      return std::nullopt;
    // This comes after the syntax check, so a malformed line in another group still rejects the
    // text, whereas keys repeated there do not.
    if (!inMainGroup)
      continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && isBlank(value.front()))
      value.remove_prefix(1);
    // emplace leaves an existing key untouched and reports false, which is how a duplicate is
    // noticed.
    if (!group.values_.emplace(std::string(key), std::string(value)).second)
      return std::nullopt;
  }
  return group;
}

std::optional<std::string> DesktopEntryGroup::value(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end())
    return std::nullopt;
  return unescapedValue(found->second);
}

std::optional<RegisteredApplication> parseDesktopEntry(std::string_view text) {
  const std::optional<DesktopEntryGroup> group = DesktopEntryGroup::parse(text);
  if (!group)
    return std::nullopt;
  // A missing key compares unequal to "true", so an entry without `Hidden` counts as visible.
  if (group->value("Hidden") == "true")
    return std::nullopt;
  std::optional<std::string> identifier = group->value(identifierKey);
  std::optional<std::string> location = group->value(locationKey);
  if (!identifier || identifier->empty() || !location)
    return std::nullopt;
  std::filesystem::path path(*location);
  if (!path.is_absolute())
    return std::nullopt;
  return RegisteredApplication{std::move(*identifier), std::move(path)};
}

}  // namespace glimpse
