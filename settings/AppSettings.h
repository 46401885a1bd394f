// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The user's settings: a small tree of objects that announces every real
// change, read from and written to an XML file.
//
// What the file held and this version does not know (elements, attributes,
// comments, a later version's settings) is kept from the last load and
// written back in its place on every save; known values are always written
// from the objects.
//
// The root TAppSettings owns the connection settings (TGeneralSettings), the
// web page's settings (TWebPageSettings) and the window placements by name
// (TWindowSettings). Every announcement of a
// child is followed by one of the root, made while the child's handlers run;
// the root subscribes to its children first, so its subscribers (the file
// save) are served before anybody who subscribes to a child later. Used on the
// main thread only.
#pragma once

#include "foundation/Common.Classes.h"
#include "foundation/Utils.XML.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trellink {

// Raised when the settings file cannot be read or written; the message names
// the file.
class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSettings : public TObject {
 public:
  TSettings();
  ~TSettings() override;
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // Changes between the outermost BeginUpdate and its EndUpdate are announced
  // once, at that EndUpdate; an update without a real change announces
  // nothing. Callers balance every BeginUpdate with one EndUpdate.
  void BeginUpdate();
  void EndUpdate();

  // True while a change waits to be announced, and while the handlers run.
  bool Changed() const { return FChanged; }
  // Every handler receives the changed object as sender.
  TMultiNotifyEvent& OnChanged() { return *FOnChanged; }

 protected:
  // Marks the object changed and announces it unless an update is open.
  void Change();

 private:
  int FUpdateCount = 0;
  bool FChanged = false;
  std::unique_ptr<TMultiNotifyEvent> FOnChanged;
};

// The connection settings. The loader stores values straight into the fields
// and announces nothing; the property setters announce real changes.
class TGeneralSettings : public TSettings {
 public:
  TGeneralSettings();

  void LoadFromXML(IXMLNode Element);
  // Kept, when not null, is the element the file held: its attributes and
  // the children this version does not know are written back in their place,
  // each value in the place of its first element.
  void SaveToXML(IXMLNode Element, IXMLNode Kept = IXMLNode()) const;

  bool AutoConnect() const { return FAutoConnect; }
  void SetAutoConnect(bool Value);
  const std::string& RocHost() const { return FRocHost; }
  void SetRocHost(const std::string& Value);
  int32_t RocPort() const { return FRocPort; }
  void SetRocPort(int32_t Value);
  float RocSpeedMultiplier() const { return FRocSpeedMultiplier; }
  void SetRocSpeedMultiplier(float Value);
  const std::string& VXMHost() const { return FVXMHost; }
  void SetVXMHost(const std::string& Value);
  int32_t VXMCommandPort() const { return FVXMCommandPort; }
  void SetVXMCommandPort(int32_t Value);
  int32_t VXMEventPort() const { return FVXMEventPort; }
  void SetVXMEventPort(int32_t Value);
  // Whether the tray says in a notification that a link was lost and when it
  // is back.
  bool ShowNotifications() const { return FShowNotifications; }
  void SetShowNotifications(bool Value);

 private:
  bool FAutoConnect = true;
  std::string FRocHost = "localhost";
  int32_t FRocPort = 8051;
  float FRocSpeedMultiplier = 1.0f;
  std::string FVXMHost = "localhost";
  int32_t FVXMCommandPort = 31285;
  int32_t FVXMEventPort = 31286;
  bool FShowNotifications = true;
};

// Where the web page listens: both loopback addresses, every address of the
// machine, or one numeric address.
inline constexpr std::string_view WebListenLoopback = "loopback";
inline constexpr std::string_view WebListenAny = "any";
inline constexpr int32_t DefaultWebPort = 8058;

// True for a numeric IPv4 address in dotted decimal (no leading zeros) or a
// numeric IPv6 address (without brackets or zone), as the system would take
// them for a listening socket.
bool IsNumericAddress(std::string_view Text);
// True for WebListenLoopback, WebListenAny and a numeric address.
bool IsWebListenValue(std::string_view Text);
// The listen value a user's Text stands for, in the form the settings hold:
// blanks around it dropped, the two words in any letter case, an IPv6
// address in brackets taken without them. Empty when Text is none.
std::string WebListenValue(std::string_view Text);
// True when a page listening on Listen (a value IsWebListenValue takes) can
// be reached from other computers: anything but loopback, 127.0.0.0/8 and
// ::1.
bool WebListenBeyondLoopback(std::string_view Listen);

// The web page's settings, stored as <web_page> beside <general_settings>.
// The loader keeps the value held before for what does not read well (a
// listen value IsWebListenValue refuses, a port outside 1 to 65535); the
// setters store what they are given and announce real changes.
class TWebPageSettings : public TSettings {
 public:
  TWebPageSettings();

  void LoadFromXML(IXMLNode Element);
  // Kept as for TGeneralSettings.
  void SaveToXML(IXMLNode Element, IXMLNode Kept = IXMLNode()) const;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // WebListenLoopback, WebListenAny or a numeric address.
  const std::string& Listen() const { return FListen; }
  void SetListen(const std::string& Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  // The password as HashPassword (web/WebAccess.h) stores it; empty: none.
  const std::string& PasswordHash() const { return FPasswordHash; }
  void SetPasswordHash(const std::string& Value);

 private:
  bool FEnabled = true;
  std::string FListen{WebListenLoopback};
  int32_t FPort = DefaultWebPort;
  std::string FPasswordHash;
};

// One window placement, stored under its name.
class TWindowSettings : public TSettings {
 public:
  TWindowSettings() = default;

  void LoadFromXML(IXMLNode Element);
  // Kept as for TGeneralSettings.
  void SaveToXML(IXMLNode Element, IXMLNode Kept = IXMLNode()) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  int32_t Left() const { return FLeft; }
  void SetLeft(int32_t Value);
  int32_t Top() const { return FTop; }
  void SetTop(int32_t Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  bool Maximized() const { return FMaximized; }
  void SetMaximized(bool Value);

 private:
  std::string FName;
  int32_t FLeft = 0;
  int32_t FTop = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FMaximized = false;
};

// One Rocrail object joined to the id the simulator knows it by.
struct TIdLink {
  std::string Rocrail;
  std::string Simulator;

  bool operator==(const TIdLink&) const = default;
};

// The id links, in the order of the file; the bridge decides which of them
// hold. Stored as <id_links><id_link rocrail="W3" simulator="w3"/>...</id_links>.
class TIdLinkSettings : public TSettings {
 public:
  // Links without both ids are skipped; Skipped receives each one's markup.
  void LoadFromXML(IXMLNode Element, std::vector<std::string>& Skipped);
  void SaveToXML(IXMLNode Element) const;

  const std::vector<TIdLink>& Links() const { return FLinks; }
  void SetLinks(const std::vector<TIdLink>& Value);
  // Adds links at the end; ones already there exactly are left out.
  void Add(const std::vector<TIdLink>& Value);
  // Removes every link equal to Value.
  void Remove(const TIdLink& Value);

 private:
  std::vector<TIdLink> FLinks;
};

// An id link element where the loader does not look for one, and so not
// read: an <id_link> anywhere but directly in <id_links>, or an <id_links>
// anywhere but directly in the root. It stays in the file.
struct TMisplacedIdLink {
  // The element's markup; for <id_links> only its start tag.
  std::string Markup;
  // The name of the element that holds it.
  std::string Parent;

  bool operator==(const TMisplacedIdLink&) const = default;
};

class TAppSettings : public TSettings {
 public:
  TAppSettings();
  ~TAppSettings() override;

  // Reads the file; raises ESettingsError naming the file when it cannot be
  // opened or does not hold well-formed XML (then nothing is applied), or
  // when a value element holds elements (values before it stay applied).
  void LoadFromFile(const std::string& FileName);
  // The same from a stream holding the file's bytes; the encoding comes from
  // a byte-order mark or the declaration. Raises EXMLError.
  void LoadFromStream(std::istream& Stream);
  // Reads the children of Element, whatever its name, and keeps a copy of
  // Element for the next saves.
  void LoadFromXML(IXMLNode Element);

  // Replaces the file without ever leaving it half written: the bytes go to
  // a temporary file in the same folder, which then takes the file's place.
  // A file name that is a symbolic link keeps its link: the file it names is
  // replaced, through a temporary file beside it. Missing folders are created. Raises
  // ESettingsError naming the file; the previous file then stays as it was.
  void SaveToFile(const std::string& FileName) const;
  // Writes the file's bytes: the UTF-8 declaration, then the tree, one
  // element per line, indented by two spaces a level, with a final line
  // break. Raises ESettingsError when the stream fails.
  void SaveToStream(std::ostream& Stream) const;
  // Appends the settings as children of Element, with the root's attributes
  // and what this version does not know of the last loaded file.
  void SaveToXML(IXMLNode Element) const;

  // Never null; owned by the root.
  TGeneralSettings* GeneralSettings() const { return FGeneralSettings.get(); }
  TWebPageSettings* WebPageSettings() const { return FWebPageSettings.get(); }
  TIdLinkSettings* IdLinks() const { return FIdLinks.get(); }
  // The markup of the id links that the last load skipped for want of an id.
  const std::vector<std::string>& SkippedIdLinks() const { return FSkippedIdLinks; }
  // The id link elements of the last load that stand where they are not
  // read, in the order of the file.
  const std::vector<TMisplacedIdLink>& MisplacedIdLinks() const { return FMisplacedIdLinks; }

 private:
  TWindowSettings* GetWindowSettings(const std::string& Name) const;
  void SetWindowSettings(const std::string& Name, std::unique_ptr<TWindowSettings> Value);
  void ChildChanged(TObject* Sender);

  std::unique_ptr<TGeneralSettings> FGeneralSettings;
  std::unique_ptr<TWebPageSettings> FWebPageSettings;
  std::unique_ptr<TIdLinkSettings> FIdLinks;
  std::vector<std::string> FSkippedIdLinks;
  std::vector<TMisplacedIdLink> FMisplacedIdLinks;
  // The last loaded file, as it was read; null before the first load.
  std::unique_ptr<TXMLDocument> FKept;
  // Ordered by name, so that saving the same settings writes the same bytes.
  std::map<std::string, std::unique_ptr<TWindowSettings>> FWindowSettings;
};

// Moves a settings file that failed to load out of the way, to
// FileName + ".bad", so that the next save cannot overwrite what the user
// wrote. A file set aside before is kept: the next goes to ".bad.2" and so
// on up to ".bad.9"; with all of them there, the one whose file was last
// changed longest ago gives way. A link is moved as the link. Returns the
// new name; raises ESettingsError naming both files.
std::string SetAsideSettingsFile(const std::string& FileName);

} // namespace trellink
