#include "platform/xdg/property_list.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string propertyList(const std::string& dictionaryBody) {
  return header + "<plist version=\"1.0\">\n<dict>\n" + dictionaryBody + "</dict>\n</plist>\n";
}

TEST(PropertyListTest, ReadsTheBundleIdentifierOfATypicalInfoPlist) {
  const std::string document = propertyList(
      "  <key>CFBundleDevelopmentRegion</key>\n  <string>en</string>\n"
      "  <key>CFBundleExecutable</key>\n  <string>Mirelt</string>\n"
      "  <!-- the identity -->\n"
      "  <key>CFBundleIdentifier</key>\n  <string>app.mirelt.desktop</string>\n"
      "  <key>LSUIElement</key>\n  <true/>\n"
      "  <key>NSHighResolutionCapable</key><false/>\n"
      "  <key>LSMinimumSystemVersion</key><string>12.3</string>\n"
      "  <key>CFBundleURLTypes</key>\n  <array>\n    <dict>\n"
      "      <key>CFBundleURLSchemes</key><array><string>mirelt</string></array>\n"
      "    </dict>\n  </array>\n"
      "  <key>Build</key><integer>42</integer><key>Scale</key><real>1.5</real>\n"
      "  <key>Icon</key><data>AAEC</data><key>Built</key><date>2024-01-01T00:00:00Z</date>\n"
      "  <key>Empty</key><string/>\n");
  EXPECT_EQ(bundleIdentifierFromPropertyList(document), "app.mirelt.desktop");
}

TEST(PropertyListTest, DecodesCharacterData) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"com.a&amp;b", "com.a&b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"<![CDATA[x<y&z]]>", "x<y&z"},
      {"a<!-- note -->b", "ab"},
      {"", ""},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(bundleIdentifierFromPropertyList(propertyList(
                  "<key>CFBundleIdentifier</key><string>" + testCase.value + "</string>")),
              testCase.expected)
        << testCase.value;
  }
}

TEST(PropertyListTest, MinimalDocumentWithoutPrologIsRead) {
  EXPECT_EQ(bundleIdentifierFromPropertyList(
                "<plist><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>"),
            "x.y");
}

TEST(PropertyListTest, HasNoIdentifierWhenTheDocumentIsNotAWellFormedPropertyList) {
  const std::string identifier = "<key>CFBundleIdentifier</key><string>x.y</string>";
  const std::string cases[] = {
      "",
      "bplist00\x01\x02",
      propertyList("<key>CFBundleName</key><string>X</string>"),
      propertyList("<key>CFBundleIdentifier</key><integer>1</integer>"),
      propertyList(identifier + identifier),
      propertyList("<key>CFBundleIdentifier</key>"),
      propertyList(identifier + "<string>stray</string>"),
      propertyList("<key>CFBundleIdentifier</key><string>x.y</strin>"),
      propertyList("<key>CFBundleIdentifier</key><string>x&bogus;y</string>"),
      propertyList("<key>CFBundleIdentifier</key><string>x&#0;y</string>"),
      propertyList("<key>CFBundleIdentifier</key><string>x&#xD800;y</string>"),
      propertyList("<key>CFBundleIdentifier</key><string>x\x01y</string>"),
      propertyList("<key>CFBundleIdentifier</key><string>x\xFFy</string>"),
      propertyList(identifier + "text between"),
      propertyList(identifier + "<key>A</key><true>x</true>"),
      propertyList(identifier + "<key>A</key><unknown/>"),
      propertyList(identifier + "<key>A</key><string><b/></string>"),
      propertyList(identifier).substr(0, propertyList(identifier).size() - 10),
      propertyList(identifier) + "<plist/>",
      propertyList(identifier) + "trailing",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict>" + identifier + "</dict></plist>",
      "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict>" + identifier + "</dict></plist>",
      "<plist><dict>" + identifier + "</dict><dict/></plist>",
      "<plist><array><string>x</string></array></plist>",
      "<dict>" + identifier + "</dict>",
      "<plist version=\"1.0><dict>" + identifier + "</dict></plist>",
      "<plist version=\"1.0\"version=\"2\"><dict>" + identifier + "</dict></plist>",
  };
  for (const std::string& document : cases) {
    EXPECT_EQ(bundleIdentifierFromPropertyList(document), std::nullopt) << document;
  }
}

TEST(PropertyListTest, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  std::string nested;
  for (int level = 0; level < 100000; ++level)
    nested += "<array>";
  EXPECT_EQ(bundleIdentifierFromPropertyList(propertyList("<key>A</key>" + nested)), std::nullopt);
}

}  // namespace
}  // namespace glimpse
