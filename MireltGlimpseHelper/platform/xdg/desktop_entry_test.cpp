#include "platform/xdg/desktop_entry.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

TEST(DesktopEntryFileNameTest, KeepsTheIdentifierInsideOneFileName) {
  struct Case {
    std::string identifier;
    std::string expected;
  };
  const Case cases[] = {
      {"app.mirelt.desktop", "mirelt-glimpse-app-app.mirelt.desktop.desktop"},
      {"Com.Example-App2", "mirelt-glimpse-app-Com.Example-App2.desktop"},
      {"../../etc/passwd", "mirelt-glimpse-app-.._2F.._2Fetc_2Fpasswd.desktop"},
      {"..", "mirelt-glimpse-app-...desktop"},
      {"a_b", "mirelt-glimpse-app-a_5Fb.desktop"},
      {"a/b", "mirelt-glimpse-app-a_2Fb.desktop"},
      {"x y\n[z]", "mirelt-glimpse-app-x_20y_0A_5Bz_5D.desktop"},
      {std::string("a\0b", 3), "mirelt-glimpse-app-a_00b.desktop"},
      {"\xC3\xA9", "mirelt-glimpse-app-_C3_A9.desktop"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(desktopEntryFileName(testCase.identifier), testCase.expected) << testCase.identifier;
  }
}

TEST(DesktopEntryFileNameTest, DistinctIdentifiersNeverShareAnEntry) {
  // "_" is itself encoded, so an identifier cannot spell another one's escape.
  EXPECT_NE(desktopEntryFileName("a_2Fb"), desktopEntryFileName("a/b"));
  EXPECT_NE(desktopEntryFileName("a.b"), desktopEntryFileName("a_b"));
}

TEST(DesktopEntryFileNameTest, RefusesEmptyAndOverlongIdentifiers) {
  EXPECT_EQ(desktopEntryFileName(""), std::nullopt);
  EXPECT_NE(desktopEntryFileName(std::string(200, 'a')), std::nullopt);
  EXPECT_EQ(desktopEntryFileName(std::string(250, 'a')), std::nullopt);
  EXPECT_EQ(desktopEntryFileName(std::string(80, '/')), std::nullopt);
}

TEST(DesktopEntryTextTest, WritesAHiddenLinkEntry) {
  const std::optional<std::string> text =
      desktopEntryText({"app.mirelt.desktop", "/opt/My Apps/Mirelt.app"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "# Where mirelt-glimpse-helper found this application; it keeps this entry current.\n"
            "[Desktop Entry]\n"
            "Type=Link\n"
            "Name=Mirelt\n"
            "URL=file:///opt/My%20Apps/Mirelt.app\n"
            "NoDisplay=true\n"
            "X-Mirelt-Glimpse-Bundle-Identifier=app.mirelt.desktop\n"
            "X-Mirelt-Glimpse-Application-Path=/opt/My Apps/Mirelt.app\n");
}

TEST(DesktopEntryTextTest, ValuesCannotAddKeysOrGroups) {
  const RegisteredApplication hostile{"x\nExec=/bin/sh -c evil\n[Desktop Action x]\\",
                                      "/tmp/a\nNoDisplay=false\r\t/ b\\s.app"};
  const std::optional<std::string> text = desktopEntryText(hostile);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("\nExec="), std::string::npos);
  EXPECT_EQ(text->find("\nNoDisplay=false"), std::string::npos);
  EXPECT_EQ(text->find("\n[Desktop Action"), std::string::npos);
  EXPECT_EQ(parseDesktopEntry(*text), hostile);
}

TEST(DesktopEntryTextTest, RoundTripsUnusualValues) {
  const RegisteredApplication cases[] = {
      {" leading space", "/ leading/x.app"},
      {"caf\xC3\xA9", "/Applications/Caf\xC3\xA9.app"},
      {"a=b#c", "/a=b/#c.app"},
  };
  for (const RegisteredApplication& application : cases) {
    const std::optional<std::string> text = desktopEntryText(application);
    ASSERT_TRUE(text) << application.bundleIdentifier;
    EXPECT_EQ(parseDesktopEntry(*text), application);
  }
}

TEST(DesktopEntryTextTest, RefusesValuesThatAnEntryCannotHold) {
  EXPECT_EQ(desktopEntryText({"a\x01"
                              "b",
                              "/x.app"}),
            std::nullopt);
  EXPECT_EQ(desktopEntryText({"ab", "/x\xFF.app"}), std::nullopt);
  EXPECT_EQ(desktopEntryText({"ab", "/x\x7F.app"}), std::nullopt);
}

TEST(DesktopEntryGroupTest, ReadsTheMainGroupsKeysAndUndoesTheirEscapes) {
  struct Case {
    std::string text;
    std::string key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nIcon=foo\n", "Icon", "foo"},
      {"[Desktop Entry]\nIcon = foo\n", "Icon", "foo"},
      {"[Desktop Entry]\r\n\tIcon\t=\tfoo bar \r\n", "Icon", "foo bar "},
      {"[Desktop Entry]\nIcon=\\sfoo\\tbar\\\\\n", "Icon", " foo\tbar\\"},
      {"[Desktop Entry]\nIcon=a\\qb\n", "Icon", std::nullopt},
      {"[Desktop Entry]\nIcon[de]=foo\n", "Icon", std::nullopt},
      {"[Desktop Entry]\nIcon[de]=foo\n", "Icon[de]", "foo"},
      {"Icon=before\n[Desktop Entry]\nName=x\n", "Icon", std::nullopt},
      {"[Desktop Entry]\nName=x\n[Desktop Action new]\nIcon=action\n", "Icon", std::nullopt},
      {"[Desktop Entry]\nIcon=\n", "Icon", ""},
  };
  for (const Case& test : cases) {
    const std::optional<DesktopEntryGroup> group = DesktopEntryGroup::parse(test.text);
    ASSERT_TRUE(group) << test.text;
    EXPECT_EQ(group->value(test.key), test.value) << test.text;
  }
  for (const char* malformed :
       {"[Desktop Entry]\nIcon\n", "[Desktop Entry]\n = foo\n",
        "[Desktop Entry]\nIcon=a\nIcon = b\n", "[Desktop Entry\n",
        "[Desktop Entry]\n[Desktop Entry]\n", "[Desktop Entry]\nName=\xFF\n"})
    EXPECT_FALSE(DesktopEntryGroup::parse(malformed)) << malformed;
}

TEST(ParseDesktopEntryTest, ReadsOnlyAWellFormedVisibleEntry) {
  const std::string keys =
      "X-Mirelt-Glimpse-Bundle-Identifier=a.b\nX-Mirelt-Glimpse-Application-Path=/x/A.app\n";
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"[Desktop Entry]\n" + keys, true},
      {"# note\n\n[Desktop Entry]\nType=Link\n" + keys + "[Other]\nHidden=true\nbroken=\n", true},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier = a.b\n"
       "X-Mirelt-Glimpse-Application-Path= /x/A.app",
       true},
      {keys, false},
      {"[Other]\n" + keys, false},
      {"[Desktop Entry]\nHidden=true\n" + keys, false},
      {"[Desktop Entry]\n" + keys + "X-Mirelt-Glimpse-Bundle-Identifier=c.d\n", false},
      {"[Desktop Entry]\n" + keys + "[Desktop Entry]\n", false},
      {"[Desktop Entry]\nno equals sign\n" + keys, false},
      {"[Desktop Entry\n" + keys, false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Application-Path=/x/A.app\n", false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier=a.b\n", false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier=\n"
       "X-Mirelt-Glimpse-Application-Path=/x/A.app\n",
       false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier=a.b\n"
       "X-Mirelt-Glimpse-Application-Path=relative/A.app\n",
       false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier=a\\qb\n"
       "X-Mirelt-Glimpse-Application-Path=/x/A.app\n",
       false},
      {"[Desktop Entry]\nX-Mirelt-Glimpse-Bundle-Identifier=a.b\\\n"
       "X-Mirelt-Glimpse-Application-Path=/x/A.app\n",
       false},
      {"[Desktop Entry]\n" + keys + "Name=\xFF\n", false},
  };
  for (const Case& testCase : cases) {
    const std::optional<RegisteredApplication> entry = parseDesktopEntry(testCase.text);
    EXPECT_EQ(entry.has_value(), testCase.readable) << testCase.text;
    if (entry) {
      EXPECT_EQ(*entry, (RegisteredApplication{"a.b", "/x/A.app"}));
    }
  }
}

}  // namespace
}  // namespace glimpse
