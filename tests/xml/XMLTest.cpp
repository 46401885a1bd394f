// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XML documents and value helpers: number texts that read the same under any
// locale, readers that fall back to their default, compact and indented
// saving, and where a parse error lies.
#include "foundation/Utils.XML.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace trellink {
namespace {

// Runs a test under a German locale, where the C library's decimal separator
// is ",", so any dependence on the process locale shows.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    FOldCLocale = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name)) {
        FActive = true;
        try {
          FOldGlobal = std::locale::global(std::locale(name));
          FGlobalSet = true;
        } catch (const std::runtime_error&) {
        }
        break;
      }
    }
    if (!FActive)
      GTEST_SKIP() << "no German locale installed (generate de_DE.UTF-8)";
    ASSERT_STREQ(",", std::localeconv()->decimal_point);
  }
  void TearDown() override {
    if (FGlobalSet)
      std::locale::global(FOldGlobal);
    std::setlocale(LC_ALL, FOldCLocale.c_str());
  }

 private:
  std::string FOldCLocale;
  std::locale FOldGlobal;
  bool FActive = false;
  bool FGlobalSet = false;
};

struct FloatToStrCase {
  double Value;
  const char* Text;
};

// General format, at most 7 significant digits, "." as separator.
void CheckFloatToStr() {
  const std::vector<FloatToStrCase> cases = {
      {1.0, "1"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {37.5, "37.5"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.0001234, "0.0001234"},
      {0.00001, "1E-5"},
      {-0.000015, "-1.5E-5"},
      {1234567, "1234567"},
      {-1234567, "-1234567"},
      {12345678, "1.234568E7"},
      {10000000, "1E7"},
      {1e20, "1E20"},
      {1.5e-10, "1.5E-10"},
      {static_cast<float>(0.1), "0.1"},
      {3.33f, "3.33"},
      {0.25f, "0.25"},
      {1.0f / 3.0f, "0.3333333"},
      {2.0 / 3.0, "0.6666667"},
      // Halves go away from zero, also where a tie would round to even.
      {12345665, "1.234567E7"},
      {-12345665, "-1.234567E7"},
      {1.2345675, "1.234568"},
      {0.00012345675, "0.0001234568"},
      // Rounding carries into a new leading digit and may change the notation.
      {9999999.5, "1E7"},
      {9.9999996, "10"},
      {0.000099999999, "0.0001"},
      {0.00009999999, "9.999999E-5"},
  };
  for (const FloatToStrCase& c : cases)
    EXPECT_EQ(c.Text, XMLFloatToStr(c.Value)) << "value " << c.Value;
}

TEST(XMLFloatToStr, NonFiniteValues) {
  EXPECT_EQ("INF", XMLFloatToStr(std::numeric_limits<double>::infinity()));
  EXPECT_EQ("-INF", XMLFloatToStr(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ("NAN", XMLFloatToStr(std::numeric_limits<double>::quiet_NaN()));
}

struct StrToFloatCase {
  const char* Text;
  double Expected; // NaN: the default comes back
};

// Spaces, sign, digits with one ".", exponent, spaces: nothing else.
void CheckStrToFloatDef() {
  constexpr double kDefault = -99;
  const double fallback = std::numeric_limits<double>::quiet_NaN();
  const std::vector<StrToFloatCase> cases = {
      {"1.5", 1.5},       {"  3  ", 3},        {"1e2", 100},        {"1E+3", 1000},
      {"-2.5E-1", -0.25}, {"+2", 2},           {"1.", 1},           {".5", 0.5},
      {"007", 7},         {"1,5", fallback},   {"", fallback},      {"   ", fallback},
      {".", fallback},    {"-", fallback},     {"1.2.3", fallback}, {"1e", fallback},
      {"1e+", fallback},  {"e5", fallback},    {"+-1", fallback},   {"1 2", fallback},
      {"\t1", fallback},  {"0x10", fallback},  {"1.5f", fallback},  {"inf", fallback},
      {"nan", fallback},  {"1e999", fallback},
  };
  for (const StrToFloatCase& c : cases) {
    const double expected = std::isnan(c.Expected) ? kDefault : c.Expected;
    EXPECT_EQ(expected, XMLStrToFloatDef(c.Text, kDefault)) << "text \"" << c.Text << "\"";
  }
}

TEST(XMLNumberText, FloatToStrTable) {
  CheckFloatToStr();
}
TEST(XMLNumberText, StrToFloatDefTable) {
  CheckStrToFloatDef();
}

TEST_F(GermanLocale, NumberTextIgnoresTheLocale) {
  CheckFloatToStr();
  CheckStrToFloatDef();
}

TEST(XMLStrToFloatDef, ReadsBackWhatFloatToStrWrites) {
  // Seven digits identify these singles; not every single has such a text.
  for (float value : {0.1f, 3.33f, 0.25f, 1234567.0f, 1.5e-10f, -7.125f}) {
    const std::string text = XMLFloatToStr(value);
    EXPECT_EQ(value, static_cast<float>(XMLStrToFloatDef(text, 0))) << text;
  }
}

struct StrToIntCase {
  const char* Text;
  bool Converts;
  int32_t Value;
};

TEST(XMLStrToInt, DecimalAndHexWithinThe32BitRange) {
  const std::vector<StrToIntCase> cases = {
      {"-5", true, -5},
      {"+3", true, 3},
      {"  7", true, 7},
      {"007", true, 7},
      {"$1F", true, 31},
      {"x10", true, 16},
      {"X10", true, 16},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"$7FFFFFFF", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$80000000", false, 0},
      {"99999999999999999999999", false, 0},
      {"12a", false, 0},
      {"7 ", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"--3", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
  };
  for (const StrToIntCase& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(c.Converts, XMLStrToInt(c.Text, value)) << "text \"" << c.Text << "\"";
    if (c.Converts) {
      EXPECT_EQ(c.Value, value) << "text \"" << c.Text << "\"";
    }
  }
}

struct StrToBoolCase {
  const char* Text;
  int Expected; // 1 true, 0 false, -1 the default
};

TEST(XMLStrToBool, NumbersAndWordsInAnyCase) {
  const std::vector<StrToBoolCase> cases = {
      {"1", 1},      {"2", 1},     {"-1", 1},          {"0", 0},    {"0.0", 0},  {"0.5", 1},
      {"$0", 0},     {"1e-5", 1},  {"true", 1},        {"TRUE", 1}, {"True", 1}, {"false", 0},
      {"False", 0},  {"FALSE", 0}, {"yes", -1},        {"no", -1},  {"", -1},    {" true", -1},
      {"truex", -1}, {"1,0", -1},  {"99999999999", 1},
  };
  for (const StrToBoolCase& c : cases) {
    bool value = false;
    const bool converts = XMLStrToBool(c.Text, value);
    EXPECT_EQ(c.Expected != -1, converts) << "text \"" << c.Text << "\"";
    if (converts) {
      EXPECT_EQ(c.Expected == 1, value) << "text \"" << c.Text << "\"";
    }
  }
}

TEST(XMLBoolToStr, ZeroAndOne) {
  EXPECT_EQ("0", XMLBoolToStr(false));
  EXPECT_EQ("1", XMLBoolToStr(true));
}

// A parsed document whose root children are looked up by name.
class ParsedDocument : public ::testing::Test {
 protected:
  IXMLNode Load(const std::string& Text) {
    FDocument.LoadFromXML(Text);
    return FDocument.DocumentElement();
  }
  TXMLDocument FDocument;
};

TEST_F(ParsedDocument, ElementReadersFallBackOnMissingOrEmptyText) {
  const IXMLNode root = Load("<r><self/><pair></pair><blank>   </blank><text>x y</text>"
                             "<cdata><![CDATA[a<b]]></cdata><int>-5</int><bad>12a</bad>"
                             "<float>0.5</float><comma>0,5</comma><huge>1e300</huge>"
                             "<bool>True</bool><yes>yes</yes></r>");
  ASSERT_TRUE(root);
  EXPECT_EQ("def", GetNodeString(root.FindNode("self"), "def"));
  EXPECT_EQ("def", GetNodeString(root.FindNode("pair"), "def"));
  EXPECT_EQ("def", GetNodeString(root.FindNode("blank"), "def"));
  EXPECT_EQ("def", GetNodeString(root.FindNode("absent"), "def"));
  EXPECT_EQ("x y", GetNodeString(root.FindNode("text"), "def"));
  EXPECT_EQ("a<b", GetNodeString(root.FindNode("cdata"), "def"));
  EXPECT_EQ(7, GetNodeInteger(root.FindNode("self"), 7));
  EXPECT_EQ(-5, GetNodeInteger(root.FindNode("int"), 7));
  EXPECT_EQ(7, GetNodeInteger(root.FindNode("bad"), 7));
  EXPECT_EQ(0.5f, GetNodeFloat(root.FindNode("float"), 2));
  EXPECT_EQ(2.0f, GetNodeFloat(root.FindNode("comma"), 2));
  EXPECT_EQ(2.0f, GetNodeFloat(root.FindNode("huge"), 2));
  EXPECT_TRUE(GetNodeBoolean(root.FindNode("bool"), false));
  EXPECT_FALSE(GetNodeBoolean(root.FindNode("yes"), false));
  EXPECT_TRUE(GetNodeBoolean(root.FindNode("yes"), true));
  EXPECT_TRUE(GetNodeBoolean(root.FindNode("self"), true));
}

TEST_F(ParsedDocument, TextOfAnElementHoldingElementsRaises) {
  const IXMLNode root = Load("<r><nested><x>1</x></nested><mixed>a<x/>b</mixed></r>");
  EXPECT_THROW(GetNodeString(root.FindNode("nested"), ""), EXMLError);
  EXPECT_THROW(GetNodeInteger(root.FindNode("nested"), 0), EXMLError);
  EXPECT_THROW(GetNodeBoolean(root.FindNode("mixed"), false), EXMLError);
  EXPECT_THROW(root.NodeValue(), EXMLError);
}

TEST_F(ParsedDocument, AttributeAbsentDiffersFromEmpty) {
  const IXMLNode root = Load(R"(<sw id="" addr="12" dir="$a" v="-0.25" on="true" bad="x"/>)");
  EXPECT_EQ("def", GetAttributeString(root, "name", "def"));
  EXPECT_EQ("", GetAttributeString(root, "id", "def"));
  EXPECT_EQ(7, GetAttributeInteger(root, "id", 7));
  EXPECT_EQ(7, GetAttributeInteger(root, "name", 7));
  EXPECT_EQ(12, GetAttributeInteger(root, "addr", 7));
  EXPECT_EQ(10, GetAttributeInteger(root, "dir", 7));
  EXPECT_EQ(-0.25f, GetAttributeFloat(root, "v", 1));
  EXPECT_EQ(1.0f, GetAttributeFloat(root, "bad", 1));
  EXPECT_TRUE(GetAttributeBoolean(root, "on", false));
  EXPECT_TRUE(GetAttributeBoolean(root, "bad", true));
  // Names are compared exactly.
  EXPECT_EQ("def", GetAttributeString(root, "ADDR", "def"));
  EXPECT_EQ("def", GetAttributeString(root, "ad", "def"));
}

TEST_F(ParsedDocument, NullNodeGivesTheDefault) {
  EXPECT_EQ("def", GetNodeString(IXMLNode(), "def"));
  EXPECT_EQ(3, GetAttributeInteger(IXMLNode(), "a", 3));
}

TEST_F(ParsedDocument, ChildrenInDocumentOrderAndFindByName) {
  const IXMLNode root = Load("<plan><sw id='1'/>text<sg id='2'/><sw id='3'/></plan>");
  std::vector<std::string> names;
  for (IXMLNode child : root.ChildNodes())
    names.emplace_back(child.IsElement() ? child.NodeName() : "#text");
  EXPECT_EQ((std::vector<std::string>{"sw", "#text", "sg", "sw"}), names);
  EXPECT_EQ("1", GetAttributeString(root.FindNode("sw"), "id", ""));
  EXPECT_FALSE(root.FindNode("SW"));
  EXPECT_FALSE(root.FindNode("fb"));
}

TEST_F(ParsedDocument, MalformedTextRaisesAndLeavesNoRoot) {
  Load("<ok/>");
  EXPECT_THROW(Load("<a><b></a>"), EXMLError);
  EXPECT_FALSE(FDocument.DocumentElement());
  EXPECT_THROW(Load(""), EXMLError);
  EXPECT_THROW(Load("just text"), EXMLError);
  // The same document serves the next message.
  EXPECT_EQ("next", Load("<next/>").NodeName());
}

TEST_F(ParsedDocument, ElementMarkupIsCompact) {
  const IXMLNode root = Load("<fb id=\"f&amp;1\" state=\"true\">\n  <empty></empty>\n</fb>");
  EXPECT_EQ(R"(<fb id="f&amp;1" state="true"><empty/></fb>)", root.XML());
}

TEST(TXMLDocument, InPlaceParseAcceptsATrailingNul) {
  const std::string payload =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lc id=\"ice\" V=\"42\" dir=\"true\"/>\n";
  for (const std::string& bytes :
       {payload, payload + '\0', std::string(payload, 0, payload.size() - 1)}) {
    std::vector<char> buffer(bytes.begin(), bytes.end());
    // Bytes beyond the given size must not be read.
    buffer.push_back('<');
    TXMLDocument document;
    document.LoadFromBufferInPlace(buffer.data(), bytes.size());
    const IXMLNode lc = document.DocumentElement();
    ASSERT_TRUE(lc);
    EXPECT_EQ("lc", lc.NodeName());
    EXPECT_EQ("ice", GetAttributeString(lc, "id", ""));
    EXPECT_EQ(42, GetAttributeInteger(lc, "V", 0));
  }
}

TEST(TXMLDocument, InPlaceParseOfBrokenPayloadRaises) {
  std::string bytes = "<lc id=\"a\">\n";
  bytes += '\0';
  TXMLDocument document;
  EXPECT_THROW(document.LoadFromBufferInPlace(bytes.data(), bytes.size()), EXMLError);
  EXPECT_FALSE(document.DocumentElement());
}

TEST(TXMLDocument, StreamEncodingFromByteOrderMarkOrDeclaration) {
  struct Case {
    std::string Bytes;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA4</a>", "\xC3\xA4"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>", "\xC3\xA4"},
      {std::string("\xFF\xFE<\0a\0>\0\xE4\0<\0/\0a\0>\0", 18), "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    std::istringstream stream(c.Bytes);
    TXMLDocument document;
    document.LoadFromStream(stream);
    EXPECT_EQ(c.Text, GetNodeString(document.DocumentElement(), ""));
  }
}

TEST(TXMLDocument, SavesDeclarationAndTreeWithoutWhitespace) {
  TXMLDocument document;
  document.SetEncoding("UTF-8");
  IXMLNode root = document.CreateDocumentElement("settings");
  IXMLNode general = root.AddChild("general");
  SetNodeBoolean(general.AddChild("auto"), true);
  SetNodeString(general.AddChild("host"), "a<b&c");
  SetNodeInteger(general.AddChild("port"), -8051);
  SetNodeFloat(general.AddChild("factor"), 0.25f);
  SetNodeString(general.AddChild("empty"), "");
  IXMLNode window = root.AddChild("window");
  SetAttributeString(window, "name", "x\"y");
  SetAttributeString(window, "name", "Main");
  const std::string expected =
      R"(<?xml version="1.0" encoding="UTF-8"?><settings><general><auto>1</auto>)"
      R"(<host>a&lt;b&amp;c</host><port>-8051</port><factor>0.25</factor><empty></empty>)"
      R"(</general><window name="Main"/></settings>)";
  EXPECT_EQ(expected, document.SaveToString());
  std::ostringstream stream;
  document.SaveToStream(stream);
  EXPECT_EQ(expected, stream.str());

  TXMLDocument reread;
  reread.LoadFromXML(expected);
  const IXMLNode back = reread.DocumentElement().FindNode("general");
  EXPECT_EQ("a<b&c", GetNodeString(back.FindNode("host"), ""));
  EXPECT_EQ("def", GetNodeString(back.FindNode("empty"), "def"));
}

TEST(TXMLDocument, IndentedLayoutPutsAnElementPerLineAndKeepsText) {
  TXMLDocument source;
  std::istringstream in("<!-- top --><r a=\"1\"><v> x </v><e/><m>one<b/>two</m><!-- c -->"
                        "<n><k>1</k></n></r>");
  source.LoadFromStream(in);
  TXMLDocument document;
  document.SetEncoding("UTF-8");
  for (IXMLNode node : source.DocumentNode().ChildNodes())
    document.DocumentNode().AppendCopy(node);
  SetNodeString(document.DocumentElement().AddChild("empty"), "");
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- top -->\n"
            "<r a=\"1\">\n"
            "  <v> x </v>\n"
            "  <e />\n"
            "  <m>one<b />two</m>\n"
            "  <!-- c -->\n"
            "  <n>\n"
            "    <k>1</k>\n"
            "  </n>\n"
            "  <empty></empty>\n"
            "</r>\n",
            document.SaveToString(TXMLLayout::xlIndented));
  // What is written reads back the same.
  TXMLDocument reread;
  reread.LoadFromXML(document.SaveToString(TXMLLayout::xlIndented));
  EXPECT_EQ(" x ", GetNodeString(reread.DocumentElement().FindNode("v"), ""));
  EXPECT_EQ("<m>one<b/>two</m>", reread.DocumentElement().FindNode("m").XML());
}

// Indentation grows with the square of the depth: a deep tree would make a
// small file huge.
TEST(TXMLDocument, ATreeTooDeepToEditByHandIsWrittenCompact) {
  for (const size_t depth : {size_t(60), size_t(70)}) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
      text += "<a>";
    for (size_t i = 0; i < depth; ++i)
      text += "</a>";
    TXMLDocument document;
    document.LoadFromXML(text);
    const std::string saved = document.SaveToString(TXMLLayout::xlIndented);
    EXPECT_EQ(saved.find("\n") == std::string::npos, depth > 64) << depth;
  }
}

TEST(TXMLDocument, CopiedAttributesKeepTheirOrderAndTakeNewValues) {
  TXMLDocument document;
  document.LoadFromXML(R"(<r><s b="1" a="2" c="&quot;"/><t a="old" z="z"/></r>)");
  IXMLNode t = document.DocumentElement().FindNode("t");
  t.CopyAttributes(document.DocumentElement().FindNode("s"));
  EXPECT_EQ(R"(<t a="2" z="z" b="1" c="&quot;"/>)", t.XML());
}

TEST(TXMLDocument, CommentsInAValueAreNoText) {
  TXMLDocument document;
  std::istringstream in("<r><v><!-- port -->8051<?pi x?></v><w>80<!-- x -->51</w><e><!-- -->"
                        "</e></r>");
  document.LoadFromStream(in);
  EXPECT_EQ(8051, GetNodeInteger(document.DocumentElement().FindNode("v"), 0));
  EXPECT_EQ(7, GetNodeInteger(document.DocumentElement().FindNode("e"), 7));
  EXPECT_THROW(GetNodeInteger(document.DocumentElement().FindNode("w"), 0), EXMLError);
}

// A user who edits the file by hand must find the spot: the line and the
// column in characters, counted in the text as the user's editor shows it.
TEST(TXMLDocument, ParseErrorsNameLineAndColumn) {
  struct TCase {
    const char* Label;
    std::string Bytes;
    std::string Position;
  };
  const std::vector<TCase> cases = {
      {"first line", "<a></b>", "line 1, column 6 (offset 5)"},
      {"line breaks", "<a>\n<b>\n  <c></d>", "line 3, column 8 (offset 15)"},
      {"Windows line breaks", "<a>\r\n<b>\r\n  <c></d>", "line 3, column 8 (offset 17)"},
      {"lone carriage return", "<a>\r<b>\r  <c></d>", "line 3, column 8 (offset 15)"},
      {"byte-order mark", "\xEF\xBB\xBF<a></b>", "line 1, column 6 (offset 8)"},
      {"characters of two bytes", "<a>\n\xC3\xA4\xC3\xA4<b></c>", "line 2, column 8 (offset 13)"},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE4\xE4\n\xE4<b></c>",
       "line 3, column 7 (offset 59)"},
      {"UTF-16, unmapped", std::string("\xFF\xFE<\0a\0>\0<\0/\0b\0>\0", 16),
       "error: Start-end tags mismatch at offset 8"},
  };
  for (const TCase& c : cases) {
    std::istringstream stream(c.Bytes);
    TXMLDocument document;
    try {
      document.LoadFromStream(stream);
      ADD_FAILURE() << c.Label << ": no error";
    } catch (const EXMLError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Position), std::string::npos)
          << c.Label << ": " << error.what();
    }
  }
  // Text parsed from memory is placed the same way.
  TXMLDocument document;
  try {
    document.LoadFromXML("<a>\n <b></c>");
    ADD_FAILURE() << "no error";
  } catch (const EXMLError& error) {
    EXPECT_NE(std::string(error.what()).find("line 2, column 7"), std::string::npos)
        << error.what();
  }
}

TEST(TXMLDocument, WritingTextReplacesTheContent) {
  TXMLDocument document;
  document.LoadFromXML("<r><v><old/>text</v></r>");
  IXMLNode v = document.DocumentElement().FindNode("v");
  SetNodeInteger(v, 5);
  EXPECT_EQ("<v>5</v>", v.XML());
  EXPECT_EQ(5, GetNodeInteger(v, 0));
}

TEST(TXMLDocument, NewRootReplacesTheOldOne) {
  TXMLDocument document;
  document.LoadFromXML("<old><x/></old>");
  document.SetEncoding("UTF-8");
  document.CreateDocumentElement("new");
  EXPECT_EQ(R"(<?xml version="1.0" encoding="UTF-8"?><new/>)", document.SaveToString());
}

} // namespace
} // namespace trellink
