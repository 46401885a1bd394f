// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Rocrail's words on a command it dropped: the address and the command read
// from them, the object the command names, in the form Rocrail sends (each
// '"' a space) and in the quoted one of older servers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "rocrail/RCPExceptions.h"

namespace trellink {
namespace {

// What Rocrail makes of a command it repeats: every '"' a space.
std::string Spaced(std::string Command) {
  for (char& character : Command)
    if (character == '"')
      character = ' ';
  return Command;
}

// An attribute value as this program writes it.
std::string Escaped(std::string_view Text) {
  std::string out;
  for (const char character : Text) {
    switch (character) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += character;
    }
  }
  return out;
}

struct TParseCase {
  const char* Name;
  std::string Text;
  bool Parses;
  std::string Address, Command;
};

class RCPReadOnlyParse : public testing::TestWithParam<TParseCase> {};

TEST_P(RCPReadOnlyParse, ReadsTheAddressAndTheCommand) {
  const TParseCase& c = GetParam();
  std::string_view address = "untouched", command = "untouched";
  ASSERT_EQ(ParseRCPReadOnly(c.Text, address, command), c.Parses);
  if (!c.Parses)
    return;
  EXPECT_EQ(address, c.Address);
  EXPECT_EQ(command, c.Command);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RCPReadOnlyParse,
    testing::Values(
        TParseCase{"AsRocrailSendsIt", "readonly mode for 127.0.0.1: <sw id= sw1  cmd= turnout  />",
                   true, "127.0.0.1", "<sw id= sw1  cmd= turnout  />"},
        TParseCase{"OnANewLine", "readonly mode for 127.0.0.1:\n<sw id=\"sw1\" />", true,
                   "127.0.0.1", "<sw id=\"sw1\" />"},
        TParseCase{"IPv6", "readonly mode for ::1: <sys cmd= go />", true, "::1",
                   "<sys cmd= go />"},
        TParseCase{"MappedIPv4", "readonly mode for ::ffff:192.0.2.1: <x/>", true,
                   "::ffff:192.0.2.1", "<x/>"},
        TParseCase{"AnyCase", "Readonly Mode For 192.0.2.1: <x/>", true, "192.0.2.1", "<x/>"},
        TParseCase{"NoCommand", "readonly mode for 192.0.2.1:", true, "192.0.2.1", ""},
        TParseCase{"NoColon", "readonly mode for 192.0.2.1", false, "", ""},
        TParseCase{"OtherWords", "Emergency break", false, "", ""},
        TParseCase{"Short", "readonly", false, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RCPReadOnly, AddressesAreTheSameInEveryNotation) {
  EXPECT_TRUE(SameRCPAddress("127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(SameRCPAddress("::ffff:127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(SameRCPAddress("127.0.0.1", "::FFFF:127.0.0.1"));
  EXPECT_TRUE(SameRCPAddress("[fe80::1]", "FE80::1"));
  EXPECT_FALSE(SameRCPAddress("192.0.2.9", "127.0.0.1"));
  EXPECT_FALSE(SameRCPAddress("::ffff:7f00:1", "::1"));
  // An own address not known yet matches nothing.
  EXPECT_FALSE(SameRCPAddress("", ""));
}

// Every id as this program writes it into a command comes back whole, from
// Rocrail's form and from the quoted one.
TEST(RCPCommandId, ReadsTheIdInBothForms) {
  const std::vector<std::string> ids = {
      "sw1", "a&b", "a b", "a  b", "trailing ", " leading", "<q>\"", "\xC3\xA4\xE2\x82\xAC", ""};
  for (const std::string& id : ids) {
    for (const std::string& command :
         {"<sw id=\"" + Escaped(id) + "\" cmd=\"turnout\" />",
          "<fn id=\"" + Escaped(id) + "\" f1=\"false\" fnchanged=\"1\" />",
          "<fb id=\"" + Escaped(id) + "\" />"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(RCPCommandId(command), id);
      EXPECT_EQ(RCPCommandId(Spaced(command)), id);
    }
  }
}

TEST(RCPCommandId, IsEmptyWithoutAWholeId) {
  for (const std::string command :
       {"<model cmd= plan  />", "<sys cmd=\"go\"/>", "<sw id= sw1", "<sw id=\"sw1", "<sw id= sw1 ",
        "<sw xid=\"w1\" />", "<sw id=w1 />", "<sw id=", ""}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(RCPCommandId(command), "");
    EXPECT_EQ(RCPCommandId(Spaced(command)), "");
  }
  // Cut inside a long id.
  const std::string command = "<sw id=\"" + std::string(300, 'w') + "\" cmd=\"turnout\" />";
  EXPECT_EQ(RCPCommandId(RCPRefusedForm(command)), "");
}

TEST(RCPRefusedForm, IsTheCommandAsRocrailRepeatsIt) {
  EXPECT_EQ(RCPRefusedForm("<sw id=\"sw1\" cmd=\"turnout\" />"), "<sw id= sw1  cmd= turnout  />");
  // Cut after 256 characters, and the same again from that form.
  const std::string command = "<sw id=\"" + std::string(300, 'w') + "\" />";
  const std::string form = RCPRefusedForm(command);
  EXPECT_EQ(form, "<sw id= " + std::string(RCPRefusedCommandSize - 8, 'w'));
  EXPECT_EQ(RCPRefusedForm(form), form);
  EXPECT_EQ(RCPRefusedForm(Spaced("<sys cmd=\"go\"/>")), RCPRefusedForm("<sys cmd=\"go\"/>"));
  // White space at the end does not count.
  EXPECT_EQ(RCPRefusedForm("<x a=\"1\" />\n"), "<x a= 1  />");
  EXPECT_EQ(RCPRefusedForm("<x a=\"\"/>"), "<x a=  />");
}

} // namespace
} // namespace trellink
