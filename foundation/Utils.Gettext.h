// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// GNU gettext message catalogues without a UI framework: reading a compiled
// catalogue (.mo), looking texts up, choosing the user's language and finding
// the catalogue for it among the embedded catalogues or beside the executable.
//
// A catalogue comes from outside the program (a file anybody may place beside
// the executable), so every offset and length in it is checked against the
// data before it is used: a damaged catalogue is refused with an error, never
// read out of bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trellink {

// A catalogue that cannot be read: wrong magic, an offset or length outside
// the data, a string without its terminating NUL.
class EGettextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A readable catalogue whose header does not declare the UTF-8 character set.
class EGettextCharsetError : public EGettextError {
 public:
  using EGettextError::EGettextError;
};

// One compiled catalogue. The catalogue keeps its bytes; lookups return views
// into them, so nothing is copied per lookup.
class TMOCatalogue {
 public:
  // An empty catalogue: translates nothing.
  TMOCatalogue() = default;
  // Parses and checks Data; raises EGettextError for a damaged catalogue and
  // EGettextCharsetError for one that is not declared UTF-8.
  explicit TMOCatalogue(std::string Data);

  TMOCatalogue(const TMOCatalogue&) = delete;
  TMOCatalogue& operator=(const TMOCatalogue&) = delete;
  TMOCatalogue(TMOCatalogue&&) noexcept = default;
  TMOCatalogue& operator=(TMOCatalogue&&) noexcept = default;

  // Reads a catalogue file; raises EGettextError when it cannot be read.
  static TMOCatalogue LoadFromFile(const std::string& FileName);

  // The translation of MsgId, or nothing when the catalogue has no entry or
  // the entry's translation is empty. Of plural forms the first is returned.
  std::optional<std::string_view> Find(std::string_view MsgId) const;
  // The translation, or MsgId itself.
  std::string Translate(std::string_view MsgId) const;

  // A field of the header ("Content-Type", "Language", ...), compared without
  // regard to case; empty when absent.
  std::string HeaderField(std::string_view Name) const;
  // Number of messages, header excluded.
  size_t Count() const { return FMessages.size(); }

 private:
  void Parse();

  // Held apart from the object so that the views below survive a move.
  std::unique_ptr<const std::string> FData;
  std::string_view FHeader;
  std::unordered_map<std::string_view, std::string_view> FMessages;
};

// The language code: LangValue (the environment variable LANG; empty when
// unset) up to its first "."; otherwise the regional setting "ll_CC", where
// the language "no" becomes "nb".
std::string ChooseLanguageCode(std::string_view LangValue, std::string_view RegionalCode);

// Relative path of the catalogue for a language code and text domain:
// "locale/<code>/LC_MESSAGES/<domain>.mo".
std::string CatalogueRelativePath(std::string_view LanguageCode,
                                  std::string_view Domain = "default");

// Name of the embedded catalogue for a relative catalogue path: upper case,
// "/" and "\" become "_", "_LC_MESSAGES_" becomes "_", ".MO" is removed.
// "locale/de_DE/LC_MESSAGES/default.mo" gives "LOCALE_DE_DE_DEFAULT".
std::string CatalogueResourceName(std::string_view RelativePath);

// Access to the catalogues embedded in the program, kept abstract so the UI
// side serves them from its resources and tests from a map.
struct TCatalogueResources {
  std::function<bool(const std::string& Name)> Exists;
  // The bytes of an existing embedded catalogue.
  std::function<std::string(const std::string& Name)> Read;
};

// Where a catalogue was found.
struct TCatalogueLocation {
  enum class TKind { ckNone, ckResource, ckFile };
  TKind Kind = TKind::ckNone;
  // Resource name, or the full file name.
  std::string Name;
};

// The text domain of the catalogues an install puts into share/locale.
inline constexpr std::string_view InstalledTextDomain = "trellink";

// Looks for the catalogue of LanguageCode: first the full code, then its
// first two letters; for each, an embedded catalogue of the derived name
// first, then a file at the catalogue path inside ExeFolder, then
// ExeFolder/../share/<catalogue path for InstalledTextDomain> (an install
// under a prefix, as /usr/bin and /usr/share/locale).
TCatalogueLocation FindCatalogue(std::string_view LanguageCode,
                                 const TCatalogueResources& Resources, const std::string& ExeFolder,
                                 std::string_view Domain = "default");

// Reads the catalogue at Location (an empty one for ckNone). Raises
// EGettextError or EGettextCharsetError as TMOCatalogue does.
TMOCatalogue LoadCatalogue(const TCatalogueLocation& Location,
                           const TCatalogueResources& Resources);

} // namespace trellink
