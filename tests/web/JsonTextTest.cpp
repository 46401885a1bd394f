// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// JSON strings written directly: the exact text for each kind of character,
// and every text, UTF-8 or not, read back by Qt's JSON parser as what it
// should mean.
#include <gtest/gtest.h>

#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "web/JsonText.h"

namespace trellink {
namespace {

std::string Escaped(std::string_view Text) {
  std::string out;
  AppendJsonString(out, Text);
  return out;
}

// What a JSON parser reads from the text: the one string of an array.
QString ReadBack(const std::string& Json, bool& Valid) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString("[" + Json + "]"), &error);
  Valid = error.error == QJsonParseError::NoError && document.isArray() &&
          document.array().size() == 1 && document.array().at(0).isString();
  return Valid ? document.array().at(0).toString() : QString();
}

TEST(JsonString, EachCharacterAsJsonWantsIt) {
  const struct {
    std::string Text;
    std::string Json;
    QString Meaning;
  } cases[] = {
      {"", R"("")", ""},
      {"w3", R"("w3")", "w3"},
      {"say \"hi\"", R"("say \"hi\"")", "say \"hi\""},
      {"a\\b", R"("a\\b")", "a\\b"},
      {"/", R"("/")", "/"},
      // Every control character as \uXXXX, line breaks too.
      {"a\nb", R"("a\u000ab")", "a\nb"},
      {"\r\t\b\f", R"("\u000d\u0009\u0008\u000c")", "\r\t\b\f"},
      {std::string("x\0y", 3), R"("x\u0000y")", QString::fromUtf16(u"x\u0000y", 3)},
      {"\x1f\x7f", R"("\u001f\u007f")", QString::fromUtf16(u"\u001f\u007f")},
      {"\xC2\x80\xC2\x9F", R"("\u0080\u009f")", QString::fromUtf16(u"\u0080\u009f")},
      {"</script>", R"("</script>")", "</script>"},
      // Valid UTF-8 stays as it is; the two separators are escaped anyway.
      {"Weiche Süd", "\"Weiche Süd\"", QString::fromUtf8("Weiche Süd")},
      {"\xC2\xA0", "\"\xC2\xA0\"", QString::fromUtf16(u"\u00a0")},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")", QString::fromUtf16(u"\u2028\u2029")},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\"", QString::fromUtf16(u"\u20ac")},
      {"\xEF\xBF\xBF", "\"\xEF\xBF\xBF\"", QString::fromUtf16(u"\uffff")},
      {"\xF0\x9F\x9A\x82", "\"\xF0\x9F\x9A\x82\"", QString::fromUtf8("\xF0\x9F\x9A\x82")},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"", QString::fromUtf8("\xF4\x8F\xBF\xBF")},
      // Not UTF-8: U+FFFD for each maximal invalid part, the rest kept.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\"",
       QString::fromUtf16(u"a\ufffdb")},
      {"\x80", "\"\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd")},
      {"\xC3", "\"\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd")},
      {"\xC3\"", "\"\xEF\xBF\xBD\\\"\"", QString::fromUtf16(u"\ufffd\"")},
      {"\xE2\x82", "\"\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd")},
      {"\xE2\x82"
       "A",
       "\"\xEF\xBF\xBD"
       "A\"",
       QString::fromUtf16(u"\ufffdA")},
      {"\xF0\x9F\x9A", "\"\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd")},
      {"\xF0\x9F\x9A\n", "\"\xEF\xBF\xBD\\u000a\"", QString::fromUtf16(u"\ufffd\n")},
      // Overlong forms, surrogates and beyond U+10FFFF.
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd\ufffd")},
      {"\xC1\x81", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd\ufffd")},
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       QString::fromUtf16(u"\ufffd\ufffd\ufffd")},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       QString::fromUtf16(u"\ufffd\ufffd\ufffd")},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       QString::fromUtf16(u"\ufffd\ufffd\ufffd\ufffd")},
      {"\xF5\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", QString::fromUtf16(u"\ufffd\ufffd")},
  };
  for (const auto& c : cases) {
    const std::string json = Escaped(c.Text);
    EXPECT_EQ(json, c.Json) << "for " << testing::PrintToString(c.Text);
    bool valid = false;
    EXPECT_EQ(ReadBack(json, valid), c.Meaning) << json;
    EXPECT_TRUE(valid) << json;
  }
}

TEST(JsonString, EveryByteAndEveryPairOfBytesGivesValidJson) {
  // The text a peer may send, in short pieces: whatever it holds, the JSON
  // is read back, and valid UTF-8 means what it meant.
  for (int first = 0; first < 256; ++first)
    for (int second = 0; second < 256; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second), 'z'};
      bool valid = false;
      const QString meaning = ReadBack(Escaped(text), valid);
      ASSERT_TRUE(valid) << testing::PrintToString(text);
      ASSERT_TRUE(meaning.endsWith(QLatin1Char('z'))) << testing::PrintToString(text);
      const QString decoded = QString::fromUtf8(text.data(), 3);
      if (decoded.toUtf8().toStdString() == text) {
        ASSERT_EQ(meaning, decoded) << testing::PrintToString(text);
      }
    }
}

TEST(JsonObjectWriter, MembersInOrderReadBackAsAnObject) {
  std::string out;
  TJsonObjectWriter object(out);
  object.String("id", "w\"3");
  object.Number("count", -12);
  object.Bool("on", true);
  object.Raw("rows", "[]");
  object.End();
  EXPECT_EQ(out, R"({"id":"w\"3","count":-12,"on":true,"rows":[]})");
  const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  EXPECT_EQ(read.value("id").toString(), "w\"3");
  EXPECT_EQ(read.value("count").toInt(), -12);
  std::string empty;
  TJsonObjectWriter none(empty);
  none.End();
  EXPECT_EQ(empty, "{}");
}

} // namespace
} // namespace trellink
