// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "foundation/Utils.Gettext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation/Utils.Platform.h"

namespace trellink {

namespace {

// Parses compiled gettext catalogues and finds the one for a language. ChooseLanguageCode settles
// the code, FindCatalogue turns it into a location, and LoadCatalogue fetches the bytes from a
// resource or a file and builds a TMOCatalogue from them. The constructor parses and checks
// everything once; lookups afterwards only read the finished map. Its keys and values are views
// into the one string FData owns, so they are valid only while that buffer lives.
constexpr uint32_t MOMagic = 0x950412de;
// The same four bytes read in the opposite byte order; seeing it means every other word of the
// file needs swapping too.
constexpr uint32_t MOMagicSwapped = 0xde120495;
// Seven 32-bit words at offsets 0 to 24. Parse checks this size first, which covers all its header
// reads.
constexpr size_t MOHeaderSize = 28;
// Catalogues of this program are a few kilobytes; anything far larger is not
// one of ours and is not read into memory.
constexpr std::uintmax_t MaxCatalogueFileSize = 16 * 1024 * 1024;

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unaltered.
char AsciiLower(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

char AsciiUpper(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (AsciiLower(A[i]) != AsciiLower(B[i]))
      return false;
  }
  return true;
}

// Tries each start position in turn; an empty Part is found at 0.
size_t FindIgnoreCase(std::string_view Text, std::string_view Part) {
  if (Part.size() > Text.size())
    return std::string_view::npos;
  for (size_t i = 0; i + Part.size() <= Text.size(); ++i) {
    if (EqualsIgnoreCase(Text.substr(i, Part.size()), Part))
      return i;
  }
  return std::string_view::npos;
}

// A line feed is not stripped: HeaderField has already split on it. The carriage return is, for
// headers with CRLF line ends.
std::string_view Trim(std::string_view Text) {
  const auto isSpace = [](char C) { return C == ' ' || C == '\t' || C == '\r'; };
  while (!Text.empty() && isSpace(Text.front()))
    Text.remove_prefix(1);
  while (!Text.empty() && isSpace(Text.back()))
    Text.remove_suffix(1);
  return Text;
}

// Reads the 32-bit words of the catalogue in the byte order its magic number
// announced. Callers check the offset before reading.
class TWordReader {
 public:
  TWordReader(std::string_view Data, bool Swapped) : FData(Data), FSwapped(Swapped) {}

  uint32_t At(size_t Offset) const {
    uint32_t value;
    // Offsets come from the file and need not be aligned for a uint32_t, so the bytes are copied
    // rather than read through a cast pointer.
    std::memcpy(&value, FData.data() + Offset, sizeof value);
    if (FSwapped)
      value = Swap(value);
    return value;
  }

  // Reverses the four bytes: an offset of 28 stored in the other byte order reads as 0x1c000000
  // and becomes 0x0000001c.
  static uint32_t Swap(uint32_t V) {
    return (V >> 24) | ((V >> 8) & 0x0000ff00u) | ((V << 8) & 0x00ff0000u) | (V << 24);
  }

 private:
  std::string_view FData;
  bool FSwapped;
};

[[noreturn]] void Damaged(const std::string& Detail) {
  throw EGettextError("The message catalogue is damaged: " + Detail);
}

// A table of N (length, offset) pairs at TableOffset; every pair must lie in
// the data and name a NUL-terminated string inside it.
std::string_view StringAt(std::string_view Data, const TWordReader& Words, uint64_t TableOffset,
                          uint32_t Index, const char* TableName) {
  // With the table at 28, entry 3 starts at 28 + 3 * 8 = 52: its length is at 52 and its offset at
  // 56. Parse has checked the whole table before, so both reads stay inside the data.
  const uint64_t entry = TableOffset + uint64_t(Index) * 8;
  const uint32_t length = Words.At(entry);
  const uint32_t offset = Words.At(entry + 4);
  // ">=" leaves room for the terminator, read next. In 100 bytes, offset 90 with length 9 passes
  // and its NUL is the last byte, 99; length 10 fails. The 64-bit sum cannot wrap around.
  if (uint64_t(offset) + length >= Data.size())
    Damaged(std::string(TableName) + " string " + std::to_string(Index) + " lies outside the file");
  if (Data[offset + length] != '\0')
    Damaged(std::string(TableName) + " string " + std::to_string(Index) + " is not terminated");
  return Data.substr(offset, length);
}

// Of "msgid\0plural" or "form0\0form1" the part before the first NUL.
std::string_view FirstForm(std::string_view Text) {
  const size_t nul = Text.find('\0');
  return nul == std::string_view::npos ? Text : Text.substr(0, nul);
}

} // namespace

// The text sits in a heap string of its own, so handing over the pointer leaves the characters in
// place and the views valid. A plain string member could move short text along with the object.
TMOCatalogue::TMOCatalogue(std::string Data)
    : FData(std::make_unique<const std::string>(std::move(Data))) {
  Parse();
}

void TMOCatalogue::Parse() {
  const std::string_view data(*FData);
  if (data.size() < MOHeaderSize)
    throw EGettextError("Not a message catalogue: the file is too short");

  uint32_t magic;
  std::memcpy(&magic, data.data(), sizeof magic);
  bool swapped;
  if (magic == MOMagic)
    swapped = false;
  else if (magic == MOMagicSwapped)
    swapped = true;
  else
    throw EGettextError("Not a message catalogue: wrong magic number");
  const TWordReader words(data, swapped);

  const uint32_t revision = words.At(4);
  // The upper half is the major revision, and 0 and 1 are accepted. The minor half is ignored:
  // 0x00010001 passes, 0x00020000 does not.
  if ((revision >> 16) > 1)
    throw EGettextError("Unsupported message catalogue revision " + std::to_string(revision >> 16));
  const uint32_t count = words.At(8);
  const uint32_t originalsOffset = words.At(12);
  const uint32_t translationsOffset = words.At(16);
  const uint32_t hashSize = words.At(20);
  const uint32_t hashOffset = words.At(24);

  // Tables are checked as a whole before any entry is read, and only then is
  // memory reserved for them, so a forged count cannot make us allocate.
  const uint64_t tableBytes = uint64_t(count) * 8;
  // The sums are 64-bit because 32 bits would wrap: a count of 0x20000000 times 8 would become 0
  // and pass.
  if (uint64_t(originalsOffset) + tableBytes > data.size())
    Damaged("the table of original strings lies outside the file");
  if (uint64_t(translationsOffset) + tableBytes > data.size())
    Damaged("the table of translated strings lies outside the file");
  // The file's hash table is only checked for its bounds, since lookups use the map built below. A
  // size of 0 means there is none, and its offset is then ignored.
  if (hashSize != 0 && uint64_t(hashOffset) + uint64_t(hashSize) * 4 > data.size())
    Damaged("the hash table lies outside the file");

  std::unordered_map<std::string_view, std::string_view> messages;
  messages.reserve(count);
  std::string_view header;
  bool haveHeader = false;
  for (uint32_t i = 0; i < count; ++i) {
    // Both strings are checked before the entry is judged, so a damaged entry fails the load even
    // if it would have been skipped.
    const std::string_view original = StringAt(data, words, originalsOffset, i, "original");
    const std::string_view translation = StringAt(data, words, translationsOffset, i, "translated");
    const std::string_view key = FirstForm(original);
    // The empty msgid carries the catalogue's header. The first one counts and is kept whole;
    // later ones are dropped.
    if (key.empty()) {
      if (!haveHeader) {
        header = translation;
        haveHeader = true;
      }
      continue;
    }
    const std::string_view value = FirstForm(translation);
    // An untranslated entry stays out of the map, so that Translate falls back to the msgid
    // instead of returning empty text. For a repeated key emplace keeps the first translation.
    if (!value.empty())
      messages.emplace(key, value);
  }

  // Must be set before HeaderField is called, which reads FHeader.
  FHeader = header;
  FMessages = std::move(messages);

  const std::string contentType = HeaderField("Content-Type");
  std::string charset;
  const size_t at = FindIgnoreCase(contentType, "charset=");
  if (at != std::string::npos) {
    // 8 is the length of "charset=". In "text/plain; charset=UTF-8" the match is at 12, so the
    // value starts at 20 and, with no separator after it, runs to the end.
    std::string_view rest = std::string_view(contentType).substr(at + 8);
    const size_t end = rest.find_first_of("; \t");
    charset = std::string(Trim(rest.substr(0, end)));
  }
  // A missing header or charset leaves this empty and is refused as well, even in a catalogue
  // without messages.
  if (!EqualsIgnoreCase(charset, "UTF-8")) {
    FHeader = {};
    FMessages.clear();
    throw EGettextCharsetError(
        "The message catalogue does not declare the UTF-8 character set (Content-Type: " +
        (contentType.empty() ? std::string("missing") : contentType) + ")");
  }
}

TMOCatalogue TMOCatalogue::LoadFromFile(const std::string& FileName) {
  const std::filesystem::path path = PathFromUTF8(FileName);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error)
    throw EGettextError("Cannot read the message catalogue " + FileName + ": " + error.message());
  if (size > MaxCatalogueFileSize)
    throw EGettextError("The message catalogue " + FileName + " is too large");
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    throw EGettextError("Cannot open the message catalogue " + FileName);
  std::string data;
  data.reserve(static_cast<size_t>(size));
  data.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  // The size is checked again because the file may have grown since it was queried.
  if (stream.bad() || data.size() > MaxCatalogueFileSize)
    throw EGettextError("Cannot read the message catalogue " + FileName);
  return TMOCatalogue(std::move(data));
}

std::optional<std::string_view> TMOCatalogue::Find(std::string_view MsgId) const {
  // The header entry is not a message, so an empty id is never found.
  if (MsgId.empty())
    return std::nullopt;
  const auto it = FMessages.find(MsgId);
  if (it == FMessages.end())
    return std::nullopt;
  return it->second;
}

// Returns a copy, which may outlive the catalogue, unlike the view from Find.
std::string TMOCatalogue::Translate(std::string_view MsgId) const {
  const auto found = Find(MsgId);
  return std::string(found ? *found : MsgId);
}

// Goes through the header line by line and returns the first field of that name, ignoring case.
// Only the first colon separates, so a value such as "12:30" stays whole. An absent field and an
// empty one both give an empty string.
std::string TMOCatalogue::HeaderField(std::string_view Name) const {
  std::string_view rest = FHeader;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoreCase(Trim(line.substr(0, colon)), Name))
      return std::string(Trim(line.substr(colon + 1)));
  }
  return {};
}

// LangValue takes precedence and loses only its encoding: "de_DE.UTF-8" gives "de_DE". The
// Norwegian mapping applies to RegionalCode alone: "no_NO" becomes "nb_NO", while "nob" is left as
// it is.
std::string ChooseLanguageCode(std::string_view LangValue, std::string_view RegionalCode) {
  if (!LangValue.empty())
    return std::string(LangValue.substr(0, LangValue.find('.')));
  std::string code(RegionalCode);
  // Norwegian Bokmål appears as "no" in older regional settings; catalogues
  // are named after "nb".
  if (code.size() >= 2 && code.compare(0, 2, "no") == 0 &&
      (code.size() == 2 || code[2] == '_' || code[2] == '-'))
    code.replace(0, 2, "nb");
  return code;
}

std::string CatalogueRelativePath(std::string_view LanguageCode, std::string_view Domain) {
  std::string path = "locale/";
  path += LanguageCode;
  path += "/LC_MESSAGES/";
  path += Domain;
  path += ".mo";
  return path;
}

// For example, "locale/de/LC_MESSAGES/default.mo" becomes "LOCALE_DE_LC_MESSAGES_DEFAULT.MO", then
// "LOCALE_DE_DEFAULT.MO" and finally "LOCALE_DE_DEFAULT". One underscore remains in the middle to
// keep language and domain apart.
std::string CatalogueResourceName(std::string_view RelativePath) {
  std::string name;
  name.reserve(RelativePath.size());
  for (char c : RelativePath)
    name += (c == '/' || c == '\\') ? '_' : AsciiUpper(c);
  const std::string_view messages = "_LC_MESSAGES_";
  for (size_t at = name.find(messages); at != std::string::npos; at = name.find(messages, at + 1))
    name.replace(at, messages.size(), 1, '_');
  const std::string_view extension = ".MO";
  // Erasing pulls the following text to this position, so the search resumes here and not one
  // further.
  for (size_t at = name.find(extension); at != std::string::npos; at = name.find(extension, at))
    name.erase(at, extension.size());
  return name;
}

TCatalogueLocation FindCatalogue(std::string_view LanguageCode,
                                 const TCatalogueResources& Resources, const std::string& ExeFolder,
                                 std::string_view Domain) {
  // A code names a folder; one that could step outside the locale folder is
  // not a language.
  if (LanguageCode.empty() || LanguageCode.find_first_of("/\\") != std::string_view::npos ||
      LanguageCode.find("..") != std::string_view::npos)
    return {};

  // The full code goes first, then its first two letters: "pt_BR" is looked for in the resources
  // and both folders before "pt" is tried at all. A code of two letters or fewer needs one pass
  // only.
  std::string_view candidates[2] = {LanguageCode, LanguageCode.substr(0, 2)};
  const size_t candidateCount = LanguageCode.size() > 2 ? 2 : 1;
  for (size_t i = 0; i < candidateCount; ++i) {
    const std::string relative = CatalogueRelativePath(candidates[i], Domain);
    const std::string resource = CatalogueResourceName(relative);
    if (Resources.Exists && Resources.Exists(resource))
      return {TCatalogueLocation::TKind::ckResource, resource};
    if (ExeFolder.empty())
      continue;
    // Beside the executable, then where a Linux install keeps catalogues:
    // <prefix>/share/locale, shared by every program, so under the
    // program's own text domain.
    const std::filesystem::path exeFolder = PathFromUTF8(ExeFolder);
    const std::filesystem::path files[] = {
        exeFolder / PathFromUTF8(relative),
        exeFolder / ".." / "share" /
            PathFromUTF8(CatalogueRelativePath(candidates[i], InstalledTextDomain))};
    for (const std::filesystem::path& file : files) {
      // With an error code, a path that cannot be examined counts as absent instead of raising,
      // and the search goes on.
      std::error_code error;
      if (std::filesystem::is_regular_file(file, error))
        return {TCatalogueLocation::TKind::ckFile, PathToUTF8(file.lexically_normal())};
    }
  }
  return {};
}

TMOCatalogue LoadCatalogue(const TCatalogueLocation& Location,
                           const TCatalogueResources& Resources) {
  using TKind = TCatalogueLocation::TKind;
  const auto where = [&Location] {
    return Location.Kind == TKind::ckFile ? Location.Name : "embedded catalogue " + Location.Name;
  };
  try {
    switch (Location.Kind) {
    case TKind::ckNone:
      // Having no catalogue is not an error: the empty one makes Translate return each msgid
      // unchanged.
      return TMOCatalogue();
    case TKind::ckResource:
      if (!Resources.Read)
        throw EGettextError("Embedded catalogues cannot be read");
      return TMOCatalogue(Resources.Read(Location.Name));
    case TKind::ckFile:
      return TMOCatalogue::LoadFromFile(Location.Name);
    }
  } catch (const EGettextCharsetError& error) {
    // Caught before the general error and raised again as its own type, so that callers can still
    // tell a wrong character set from other failures once the location is added.
    throw EGettextCharsetError(where() + ": " + error.what());
  } catch (const EGettextError& error) {
    throw EGettextError(where() + ": " + error.what());
  }
  // Reached only when Kind holds none of the values listed above.
  return TMOCatalogue();
}

} // namespace trellink
