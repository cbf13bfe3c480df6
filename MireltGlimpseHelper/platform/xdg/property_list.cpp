#include "platform/xdg/property_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "core/text.h"

namespace glimpse {

namespace {

// Deep enough for any real Info.plist, shallow enough that recursion stays small.
constexpr int maximumDepth = 64;

struct Element {
  std::string name;
  std::string text;  // character data, entity references decoded
  std::vector<Element> children;
};

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAllSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isSpace);
}

// XML allows no control characters besides tab, line feed and carriage return.
bool hasForbiddenControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 && !isSpace(c); });
}

void appendUTF8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// A recursive-descent reader of the XML subset that property lists use: a prolog with the XML
// declaration, comments, processing instructions and a DOCTYPE without internal subset; elements
// with attributes; character data with the predefined and numeric entity references; CDATA.
class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : input_(input) {}

  std::optional<Element> document() {
    if (input_.starts_with("\xEF\xBB\xBF"))
      position_ = 3;
    if (input_.substr(position_).starts_with("<?xml") && !declaration())
      return std::nullopt;
    if (!miscellany(true))
      return std::nullopt;
    std::optional<Element> root = element(0);
    if (!root || !miscellany(false) || position_ != input_.size())
      return std::nullopt;
    return root;
  }

 private:
  bool lookingAt(std::string_view text) const { return input_.substr(position_).starts_with(text); }

  bool consume(std::string_view text) {
    if (!lookingAt(text))
      return false;
    position_ += text.size();
    return true;
  }

  void skipSpace() {
    while (position_ < input_.size() && isSpace(input_[position_]))
      ++position_;
  }

  // Moves past the next `terminator`; false when there is none.
  bool skipPast(std::string_view terminator) {
    const std::size_t end = input_.find(terminator, position_);
    if (end == std::string_view::npos)
      return false;
    position_ = end + terminator.size();
    return true;
  }

  std::optional<std::string> name() {
    if (position_ >= input_.size() || !isNameStart(input_[position_]))
      return std::nullopt;
    const std::size_t start = position_;
    while (position_ < input_.size() && isNameChar(input_[position_]))
      ++position_;
    return std::string(input_.substr(start, position_ - start));
  }

  // name = "value" pairs up to the end of a tag; returns the raw attribute values by name.
  std::optional<std::vector<std::pair<std::string, std::string>>> attributes() {
    std::vector<std::pair<std::string, std::string>> result;
    while (true) {
      const std::size_t before = position_;
      skipSpace();
      if (lookingAt(">") || lookingAt("/>") || lookingAt("?>"))
        return result;
      if (position_ == before)
        return std::nullopt;  // attributes are separated by white space
      std::optional<std::string> attributeName = name();
      if (!attributeName)
        return std::nullopt;
      skipSpace();
      if (!consume("="))
        return std::nullopt;
      skipSpace();
      if (position_ >= input_.size())
        return std::nullopt;
      const char quote = input_[position_];
      if (quote != '"' && quote != '\'')
        return std::nullopt;
      const std::size_t end = input_.find(quote, position_ + 1);
      if (end == std::string_view::npos)
        return std::nullopt;
      std::string value(input_.substr(position_ + 1, end - position_ - 1));
      if (value.find('<') != std::string::npos)
        return std::nullopt;
      position_ = end + 1;
      result.emplace_back(std::move(*attributeName), std::move(value));
    }
  }

  bool declaration() {
    position_ += 5;  // "<?xml"
    const auto declared = attributes();
    if (!declared || !consume("?>"))
      return false;
    for (const auto& [key, value] : *declared) {
      if (key != "encoding")
        continue;
      std::string lower(value);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower != "utf-8")
        return false;
    }
    return true;
  }

  // Comments, processing instructions, white space and (before the root only) one DOCTYPE.
  bool miscellany(bool beforeRoot) {
    bool sawDoctype = false;
    while (true) {
      skipSpace();
      if (consume("<!--")) {
        if (!skipPast("-->"))
          return false;
      } else if (lookingAt("<?")) {
        if (!skipPast("?>"))
          return false;
      } else if (beforeRoot && !sawDoctype && consume("<!DOCTYPE")) {
        const std::size_t end = input_.find('>', position_);
        if (end == std::string_view::npos)
          return false;
        // An internal subset could declare entities; property lists never have one.
        if (input_.substr(position_, end - position_).find('[') != std::string_view::npos) {
          return false;
        }
        position_ = end + 1;
        sawDoctype = true;
      } else {
        return true;
      }
    }
  }

  bool reference(std::string& out) {
    const std::size_t end = input_.find(';', position_);
    if (end == std::string_view::npos || end - position_ > 10)
      return false;
    const std::string_view entity = input_.substr(position_ + 1, end - position_ - 1);
    position_ = end + 1;
    static constexpr std::array<std::pair<std::string_view, char>, 5> predefined{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [entityName, character] : predefined) {
      if (entity == entityName) {
        out += character;
        return true;
      }
    }
    if (entity.size() < 2 || entity[0] != '#')
      return false;
    const bool hexadecimal = entity[1] == 'x';
    const std::string_view digits = entity.substr(hexadecimal ? 2 : 1);
    if (digits.empty())
      return false;
    std::uint32_t codePoint = 0;
    for (const char c : digits) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hexadecimal && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hexadecimal && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      codePoint = codePoint * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (codePoint > 0x10FFFF)
        return false;
    }
    if (codePoint == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    appendUTF8(out, codePoint);
    return true;
  }

  std::optional<Element> element(int depth) {
    if (depth > maximumDepth || !consume("<"))
      return std::nullopt;
    std::optional<std::string> elementName = name();
    if (!elementName || !attributes())
      return std::nullopt;
    Element result{.name = std::move(*elementName)};
    if (consume("/>"))
      return result;
    if (!consume(">"))
      return std::nullopt;
    while (position_ < input_.size()) {
      const char c = input_[position_];
      if (c == '&') {
        if (!reference(result.text))
          return std::nullopt;
      } else if (c != '<') {
        if (c == '>' && result.text.ends_with("]]"))
          return std::nullopt;
        result.text += c;
        ++position_;
      } else if (consume("</")) {
        if (name() != result.name)
          return std::nullopt;
        skipSpace();
        if (!consume(">"))
          return std::nullopt;
        return result;
      } else if (consume("<![CDATA[")) {
        const std::size_t end = input_.find("]]>", position_);
        if (end == std::string_view::npos)
          return std::nullopt;
        result.text += input_.substr(position_, end - position_);
        position_ = end + 3;
      } else if (consume("<!--")) {
        if (!skipPast("-->"))
          return std::nullopt;
      } else if (lookingAt("<?")) {
        if (!skipPast("?>"))
          return std::nullopt;
      } else {
        std::optional<Element> child = element(depth + 1);
        if (!child)
          return std::nullopt;
        result.children.push_back(std::move(*child));
      }
    }
    return std::nullopt;  // the end tag is missing
  }

  std::string_view input_;
  std::size_t position_ = 0;
};

bool isValue(const Element& element);

bool isLeaf(const Element& element) {
  return element.children.empty();
}

bool isDictionary(const Element& element) {
  if (element.name != "dict" || !isAllSpace(element.text))
    return false;
  if (element.children.size() % 2 != 0)
    return false;
  for (std::size_t index = 0; index < element.children.size(); index += 2) {
    const Element& key = element.children[index];
    if (key.name != "key" || !isLeaf(key) || !isValue(element.children[index + 1]))
      return false;
  }
  return true;
}

// One of the property list's value types, recursively well-formed.
bool isValue(const Element& element) {
  static constexpr std::array<std::string_view, 5> textTypes{"string", "data", "date", "integer",
                                                             "real"};
  if (element.name == "dict")
    return isDictionary(element);
  if (element.name == "array") {
    return isAllSpace(element.text) &&
           std::all_of(element.children.begin(), element.children.end(), isValue);
  }
  if (element.name == "true" || element.name == "false") {
    return isLeaf(element) && element.text.empty();
  }
  return std::find(textTypes.begin(), textTypes.end(), element.name) != textTypes.end() &&
         isLeaf(element);
}

}  // namespace

std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view document) {
  if (!isValidUTF8(document) || hasForbiddenControl(document))
    return std::nullopt;
  std::optional<Element> root = XmlReader(document).document();
  if (!root || root->name != "plist" || !isAllSpace(root->text) || root->children.size() != 1) {
    return std::nullopt;
  }
  const Element& dictionary = root->children.front();
  if (!isDictionary(dictionary))
    return std::nullopt;
  std::optional<std::string> identifier;
  for (std::size_t index = 0; index < dictionary.children.size(); index += 2) {
    if (dictionary.children[index].text != "CFBundleIdentifier")
      continue;
    const Element& value = dictionary.children[index + 1];
    if (identifier || value.name != "string")
      return std::nullopt;
    identifier = value.text;
  }
  return identifier;
}

}  // namespace glimpse
