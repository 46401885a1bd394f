// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue reader, the language choice and the catalogue search,
// without any UI framework.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "MOBuilder.h"
#include "foundation/Utils.Gettext.h"
#include "foundation/Utils.Platform.h"

namespace trellink {
namespace {

using test::TMOBuilder;

// The shared valid catalogue. RefusesDamagedCatalogues patches its bytes by table position and
// ReadsMessagesAndHeader counts its entries, so adding or removing a message here means checking
// both.
TMOBuilder GermanBuilder() {
  TMOBuilder builder;
  // The literal for "Über" is split after \x9C because a hex escape swallows the hex digits that
  // follow it, and b and e are such digits. The plural entry passes explicit lengths, since a
  // plain C string would end at the embedded NUL: 4 + 1 + 5 = 10 and 5 + 1 + 7 = 13 bytes.
  builder.Header("text/plain; charset=UTF-8")
      .Add("Settings", "Einstellungen")
      .Add("About", "\xC3\x9C"
                    "ber")
      .Add(std::string("file\0files", 10), std::string("Datei\0Dateien", 13))
      .Add("Untranslated", "");
  return builder;
}

// The parameter goes into the builder's BigEndian, so the same expectations run on both byte
// orders.
class MOCatalogueByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(MOCatalogueByteOrder, ReadsMessagesAndHeader) {
  TMOBuilder builder = GermanBuilder();
  builder.BigEndian = GetParam();
  const TMOCatalogue catalogue(builder.Build());

  EXPECT_EQ(catalogue.Translate("Settings"), "Einstellungen");
  EXPECT_EQ(catalogue.Translate("About"), "\xC3\x9C"
                                          "ber");
  // Plural entries are found by their singular and give the first form.
  EXPECT_EQ(catalogue.Translate("file"), "Datei");
  // An empty translation means "not translated".
  EXPECT_EQ(catalogue.Translate("Untranslated"), "Untranslated");
  // Find tells an untranslated message from a translated one, which Translate cannot, as it hands
  // the original back.
  EXPECT_FALSE(catalogue.Find("Untranslated"));
  EXPECT_EQ(catalogue.Translate("Missing"), "Missing");
  // The empty original is the key of the header entry in a catalogue, and it must not come out as
  // a message.
  EXPECT_FALSE(catalogue.Find(""));
  // Four messages were added; the one with the empty translation and the header are not counted,
  // and the plural pair counts once.
  EXPECT_EQ(catalogue.Count(), 3u);
  // The field is asked for in lower case here and in mixed case below; both must be found.
  EXPECT_EQ(catalogue.HeaderField("content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(catalogue.HeaderField("Project-Id-Version"), "test");
  // A field the header lacks gives an empty string, not an error.
  EXPECT_EQ(catalogue.HeaderField("Language"), "");
}

INSTANTIATE_TEST_SUITE_P(LittleAndBigEndian, MOCatalogueByteOrder, ::testing::Bool());

// The lookup comes after a move assignment and a move construction, so an index still tied to the
// old object would show up here. A default-constructed catalogue is usable too and gives each text
// back unchanged.
TEST(MOCatalogue, SurvivesMoves) {
  TMOCatalogue moved(GermanBuilder().Build());
  TMOCatalogue target;
  target = std::move(moved);
  TMOCatalogue constructed(std::move(target));
  EXPECT_EQ(constructed.Translate("Settings"), "Einstellungen");
  EXPECT_EQ(TMOCatalogue().Translate("Settings"), "Settings");
}

// Each case damages one field of a valid catalogue; every one must be refused
// with an error, never read outside the data.
struct TDamage {
  const char* Name;
  // A plain function pointer, so the lambdas in the table cannot capture; the builder and the
  // bytes reach them as arguments.
  void (*Apply)(const TMOBuilder& Builder, std::string& Data);
};

// A string table entry is 8 bytes, the length and then the offset. So OriginalsTable + 8 is the
// length of the second original and OriginalsTable + 8 + 4 its offset.
const TDamage Damages[] = {
    {"empty file", [](const TMOBuilder&, std::string& d) { d.clear(); }},
    {"cut inside the header", [](const TMOBuilder&, std::string& d) { d.resize(20); }},
    {"wrong magic", [](const TMOBuilder&, std::string& d) { d[0] = 'x'; }},
    {"unknown major revision",
     [](const TMOBuilder& b, std::string& d) { b.Put(d, 4, 0x00020000); }},
    {"count beyond the file",
     [](const TMOBuilder& b, std::string& d) { b.Put(d, TMOBuilder::CountOffset, 0x7fffffff); }},
    {"count at the 32-bit limit",
     [](const TMOBuilder& b, std::string& d) { b.Put(d, TMOBuilder::CountOffset, 0xffffffff); }},
    {"originals table beyond the file",
     [](const TMOBuilder& b, std::string& d) {
       // The table starts inside the file, but only 4 bytes remain, less than one entry; checking
       // the start alone would not catch it.
       b.Put(d, TMOBuilder::OriginalsOffsetField, uint32_t(d.size() - 4));
     }},
    {"translations table offset wraps",
     [](const TMOBuilder& b, std::string& d) {
       // 0xfffffff8 + 8 is 0 in 32-bit arithmetic, so a bounds check that adds up offset and size
       // must use a wider type or subtract.
       b.Put(d, TMOBuilder::TranslationsOffsetField, 0xfffffff8);
     }},
    {"hash table beyond the file",
     [](const TMOBuilder& b, std::string& d) { b.Put(d, TMOBuilder::HashSizeField, 0x10000); }},
    {"string offset beyond the file",
     [](const TMOBuilder& b, std::string& d) {
       b.Put(d, TMOBuilder::OriginalsTable + 8 + 4, uint32_t(d.size() + 100));
     }},
    {"string length beyond the file",
     [](const TMOBuilder& b, std::string& d) {
       // Added to an offset of 16 or more, this length wraps in 32 bits: 0x80 + 0xfffffff0 gives
       // 0x70, which looks like a valid end.
       b.Put(d, TMOBuilder::OriginalsTable + 8, 0xfffffff0);
     }},
    {"string ends exactly at the end, without its NUL",
     [](const TMOBuilder&, std::string& d) { d.pop_back(); }},
    {"string without its NUL",
     [](const TMOBuilder& b, std::string& d) {
       // Lengthen the first original ("") by one: its NUL is now inside it.
       b.Put(d, TMOBuilder::OriginalsTable, 1);
       b.Put(d, TMOBuilder::OriginalsTable + 8, 9);
     }},
};

TEST(MOCatalogue, RefusesDamagedCatalogues) {
  for (bool bigEndian : {false, true}) {
    for (const TDamage& damage : Damages) {
      SCOPED_TRACE(std::string(damage.Name) + (bigEndian ? " (big-endian)" : ""));
      TMOBuilder builder = GermanBuilder();
      builder.BigEndian = bigEndian;
      // Built afresh for each case, so one damage never carries over into the next.
      std::string data = builder.Build();
      damage.Apply(builder, data);
      // Handlers are tried in order, so the character set error is picked out before the general
      // handler can take it. Damage must not be reported as a wrong character set.
      try {
        TMOCatalogue catalogue(data);
        ADD_FAILURE() << "accepted";
      } catch (const EGettextCharsetError& error) {
        ADD_FAILURE() << "reported as a character set error: " << error.what();
      } catch (const EGettextError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
      }
    }
  }
}

TEST(MOCatalogue, DemandsUTF8InTheHeader) {
  struct TCase {
    const char* ContentType;
    bool Accepted;
  };
  // Upper and lower case do not matter in the parameter's name or its value, nor does a missing
  // blank after the semicolon or a trailing one. "CHARSET" is the placeholder of a gettext
  // template that was never filled in.
  const TCase cases[] = {
      {"text/plain; charset=UTF-8", true},       {"text/plain; charset=utf-8", true},
      {"text/plain; CHARSET=Utf-8", true},       {"text/plain;charset=UTF-8 ", true},
      {"text/plain; charset=ISO-8859-1", false}, {"text/plain; charset=UTF-16", false},
      {"text/plain; charset=CHARSET", false},    {"text/plain", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ContentType);
    TMOBuilder builder;
    builder.Header(c.ContentType).Add("Settings", "Einstellungen");
    if (c.Accepted) {
      EXPECT_EQ(TMOCatalogue(builder.Build()).Translate("Settings"), "Einstellungen");
    } else {
      // The constructor itself throws, so a catalogue in another character set never gets as far
      // as a lookup.
      EXPECT_THROW(TMOCatalogue(builder.Build()), EGettextCharsetError);
    }
  }
  // Without a header the character set is unknown, which is refused like a wrong one.
  TMOBuilder headerless;
  headerless.Add("Settings", "Einstellungen");
  EXPECT_THROW(TMOCatalogue(headerless.Build()), EGettextCharsetError);
}

TEST(LanguageChoice, FollowsLangThenTheRegionalSetting) {
  struct TCase {
    const char* Lang;
    const char* Regional;
    const char* Expected;
  };
  // A non-empty Lang wins, is cut at the dot and is otherwise kept, even "C" and "no_NO". Only the
  // regional setting has "no" turned into "nb", and only as the whole language part: "nn_NO" and
  // "nob_NO" stay as they are.
  const TCase cases[] = {
      {"de_DE.UTF-8", "en_US", "de_DE"},
      {"de_DE", "en_US", "de_DE"},
      {"en_GB.ISO-8859-1", "de_DE", "en_GB"},
      {"C", "de_DE", "C"},
      {"", "de_DE", "de_DE"},
      {"", "de_AT", "de_AT"},
      {"", "no_NO", "nb_NO"},
      {"", "no", "nb"},
      {"", "nn_NO", "nn_NO"},
      {"", "nob_NO", "nob_NO"},
      {"no_NO.UTF-8", "en_US", "no_NO"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Lang) + " / " + c.Regional);
    EXPECT_EQ(ChooseLanguageCode(c.Lang, c.Regional), c.Expected);
  }
}

TEST(CatalogueNames, DeriveTheEmbeddedName) {
  EXPECT_EQ(CatalogueRelativePath("de_DE"), "locale/de_DE/LC_MESSAGES/default.mo");
  // The LC_MESSAGES folder and the extension drop out; the rest is joined with underscores in
  // upper case. Backslashes separate folders as well.
  EXPECT_EQ(CatalogueResourceName("locale/de_DE/LC_MESSAGES/default.mo"), "LOCALE_DE_DE_DEFAULT");
  EXPECT_EQ(CatalogueResourceName("locale\\en_US\\LC_MESSAGES\\default.mo"),
            "LOCALE_EN_US_DEFAULT");
  EXPECT_EQ(CatalogueResourceName(CatalogueRelativePath("de")), "LOCALE_DE_DEFAULT");
}

class CatalogueSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder =
        std::filesystem::temp_directory_path() /
        ("trellink-gettext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was aborted may have left a folder of the same name, and its files would be found
    // by the search.
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    // Both functions look into FEmbedded when called, so a test can still add an entry after
    // SetUp. Read throws for a name that is not there.
    FResources.Exists = [this](const std::string& Name) { return FEmbedded.count(Name) > 0; };
    FResources.Read = [this](const std::string& Name) { return FEmbedded.at(Name); };
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  void PlaceFile(const std::string& Code, const std::string& Data) {
    const std::filesystem::path file = FFolder / CatalogueRelativePath(Code);
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps Windows from widening line feeds, which would shift the offsets in the
    // catalogue. The temporary stream closes at the end of the statement, so the file is complete
    // before a search.
    std::ofstream(file, std::ios::binary) << Data;
  }

  // Takes the whole path of a lookup: find the location, load it, translate.
  std::string Translate(const std::string& Code, const std::string& Text) {
    return LoadCatalogue(FindCatalogue(Code, FResources, FFolder.string()), FResources)
        .Translate(Text);
  }

  std::filesystem::path FFolder;
  std::map<std::string, std::string> FEmbedded{
      {"LOCALE_DE_DE_DEFAULT", GermanBuilder().Build()},
      {"LOCALE_EN_US_DEFAULT", TMOBuilder().Header("text/plain; charset=UTF-8").Build()},
  };
  TCatalogueResources FResources;
};

TEST_F(CatalogueSearch, FindsEmbeddedCataloguesByFullCode) {
  const TCatalogueLocation german = FindCatalogue("de_DE", FResources, FFolder.string());
  EXPECT_EQ(german.Kind, TCatalogueLocation::TKind::ckResource);
  EXPECT_EQ(german.Name, "LOCALE_DE_DE_DEFAULT");
  EXPECT_EQ(Translate("de_DE", "Settings"), "Einstellungen");
  // This catalogue is found but holds only its header, so the text comes back unchanged.
  EXPECT_EQ(Translate("en_US", "Settings"), "Settings");
}

// "de_AT" does not borrow the embedded "de_DE": the fallback looks for plain "de", which is absent
// here. Loading a location of kind ckNone does not throw but gives a catalogue without
// translations.
TEST_F(CatalogueSearch, OtherRegionsStayEnglishWithoutAFile) {
  for (const char* code : {"de_AT", "de_CH", "fr_FR", "C", ""}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(FindCatalogue(code, FResources, FFolder.string()).Kind,
              TCatalogueLocation::TKind::ckNone);
    EXPECT_EQ(Translate(code, "Settings"), "Settings");
  }
}

TEST_F(CatalogueSearch, FindsFilesBesideTheExecutable) {
  PlaceFile("de_AT", GermanBuilder().Build());
  const TCatalogueLocation location = FindCatalogue("de_AT", FResources, FFolder.string());
  EXPECT_EQ(location.Kind, TCatalogueLocation::TKind::ckFile);
  EXPECT_EQ(Translate("de_AT", "Settings"), "Einstellungen");
}

TEST_F(CatalogueSearch, FindsInstalledCataloguesUnderThePrefix) {
  // <prefix>/bin/trellink and <prefix>/share/locale/<code>/LC_MESSAGES/trellink.mo;
  // another program's catalogue there is not ours.
  const std::filesystem::path bin = FFolder / "usr" / "bin";
  std::filesystem::create_directories(bin);
  const auto place = [this](const std::string& Code, const std::string& Domain) {
    const std::filesystem::path file =
        FFolder / "usr" / "share" / CatalogueRelativePath(Code, Domain);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << GermanBuilder().Build();
    return file;
  };
  const std::filesystem::path ours = place("de_AT", "trellink");
  place("fr_FR", "default");

  const TCatalogueLocation location = FindCatalogue("de_AT", FResources, bin.string());
  ASSERT_EQ(location.Kind, TCatalogueLocation::TKind::ckFile);
  // Compares the files, not the spelling of their paths, which may differ.
  EXPECT_TRUE(std::filesystem::equivalent(PathFromUTF8(location.Name), ours));
  EXPECT_EQ(LoadCatalogue(location, FResources).Translate("Settings"), "Einstellungen");
  EXPECT_EQ(FindCatalogue("fr_FR", FResources, bin.string()).Kind,
            TCatalogueLocation::TKind::ckNone);
}

TEST_F(CatalogueSearch, FindsAndReadsFilesInAFolderNamedBeyondASCII) {
  // The executable's folder arrives as UTF-8 text, as under C:\Users\Jürgen.
  const std::string exeFolder =
      PathToUTF8(FFolder / PathFromUTF8("J\xC3\xBCrgen \xE2\x86\x92 Bahn"));
  const std::filesystem::path file = PathFromUTF8(exeFolder) / CatalogueRelativePath("de_AT");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << GermanBuilder().Build();

  const TCatalogueLocation location = FindCatalogue("de_AT", FResources, exeFolder);
  ASSERT_EQ(location.Kind, TCatalogueLocation::TKind::ckFile);
  EXPECT_TRUE(std::filesystem::equivalent(PathFromUTF8(location.Name), file));
  EXPECT_EQ(LoadCatalogue(location, FResources).Translate("Settings"), "Einstellungen");
}

TEST_F(CatalogueSearch, FallsBackToTheFirstTwoLetters) {
  PlaceFile("fr", TMOBuilder()
                      .Header("text/plain; charset=UTF-8")
                      .Add("Settings", "Param\xC3\xA8tres")
                      .Build());
  EXPECT_EQ(Translate("fr_CA", "Settings"), "Param\xC3\xA8tres");
  // The two-letter fallback covers embedded catalogues as well as files.
  FEmbedded["LOCALE_DE_DEFAULT"] = GermanBuilder().Build();
  EXPECT_EQ(FindCatalogue("de_CH", FResources, FFolder.string()).Name, "LOCALE_DE_DEFAULT");
}

TEST_F(CatalogueSearch, EmbeddedCatalogueComesBeforeAFile) {
  PlaceFile("de_DE",
            TMOBuilder().Header("text/plain; charset=UTF-8").Add("Settings", "Optionen").Build());
  EXPECT_EQ(Translate("de_DE", "Settings"), "Einstellungen");
}

TEST_F(CatalogueSearch, CodesCannotLeaveTheLocaleFolder) {
  // The file has to exist: followed literally, "../locale/de_DE" would lead back to it, and the
  // test would otherwise pass for want of a file.
  PlaceFile("de_DE", GermanBuilder().Build());
  for (const char* code : {"../locale/de_DE", "de_DE/../de_DE", "..\\de_DE"}) {
    SCOPED_TRACE(code);
    // Empty resources leave only the file search to answer.
    EXPECT_EQ(FindCatalogue(code, {}, FFolder.string()).Kind, TCatalogueLocation::TKind::ckNone);
  }
}

TEST_F(CatalogueSearch, ErrorsNameTheCatalogue) {
  // The search finds this file by its name alone; its content is refused on loading, and the
  // message must say which catalogue it was.
  PlaceFile("xx_XX", "not a catalogue at all, just text");
  PlaceFile("yy_YY", TMOBuilder().Header("text/plain; charset=ISO-8859-1").Build());
  try {
    Translate("xx_XX", "Settings");
    ADD_FAILURE() << "accepted";
  } catch (const EGettextError& error) {
    EXPECT_NE(std::string(error.what()).find("xx_XX"), std::string::npos) << error.what();
  }
  // The specific error type must come through LoadCatalogue, not just the general one.
  EXPECT_THROW(Translate("yy_YY", "Settings"), EGettextCharsetError);
}

} // namespace
} // namespace trellink
