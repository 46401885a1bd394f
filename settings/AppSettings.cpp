// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings tree, its change notification and its XML file.
#include "settings/AppSettings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "foundation/Utils.Platform.h"
#include "foundation/Utils.Text.h"

namespace trellink {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGeneralSettings = "general_settings";
constexpr std::string_view kWindowSettings = "window_settings";
constexpr std::string_view kIdLinks = "id_links";
constexpr std::string_view kIdLink = "id_link";
constexpr std::string_view kWebPage = "web_page";

// The result tells a setter whether to call Change: storing 8051 over 8051 returns false and stays
// silent. Equality is the type's own ==, so a float NaN differs from itself and counts as a change
// each time.
template <typename T> bool Assign(T& Field, const T& Value) {
  if (Field == Value)
    return false;
  Field = Value;
  return true;
}

// A file handle that is closed however the save ends.
class TFileHandle {
 public:
  TFileHandle() = default;
  ~TFileHandle() { Close(); }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // A new file of the owner's alone beside Base; Created names it.
  bool Create(const fs::path& Base, fs::path& Created) {
    FFile = CreatePrivateTemporaryFile(Base, Created);
    return FFile != nullptr;
  }

  // Needs an open file. True means only that the C library took the bytes; a full disk may show up
  // first in Sync or Close, so their results count as well.
  bool Write(const std::string& Bytes) {
    return std::fwrite(Bytes.data(), 1, Bytes.size(), FFile) == Bytes.size();
  }

  // Flushes the C library's buffer and has the system put the bytes on disk,
  // so that the rename cannot publish a file whose content is still pending.
  bool Sync() {
    // This must come first: the system call below works on the descriptor and cannot see bytes
    // still in the stdio buffer.
    if (std::fflush(FFile) != 0)
      return false;
#ifdef _WIN32
    return _commit(_fileno(FFile)) == 0;
#else
    return fsync(fileno(FFile)) == 0;
#endif
  }

  // May be called repeatedly. SaveToFile closes explicitly to learn the result, and the destructor
  // then finds a null handle and does nothing.
  bool Close() {
    if (!FFile)
      return true;
    const bool closed = std::fclose(FFile) == 0;
    // Cleared even when fclose failed, because the stream is gone either way and must not be
    // closed twice.
    FFile = nullptr;
    return closed;
  }

 private:
  std::FILE* FFile = nullptr;
};

// After the rename, the folder entry itself must reach the disk too.
void SyncFolder([[maybe_unused]] const fs::path& Folder) {
#ifndef _WIN32
  const int fd = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
}

// Puts the complete new file From in the place of the old one, To. Windows
// refuses the replace while somebody holds the old file open without leave
// to delete it: another save's replace at the same instant, a virus scanner,
// a backup program. That passes within moments, so the replace is tried
// again a few times. Saves run on the main thread: the wait stays short, at
// most ReplaceTries - 1 pauses of ReplacePause (about a third of a second,
// as Windows' timer rounds each pause up to its tick), and a refusal that
// lasts longer fails the save, which says so.
#ifdef _WIN32
constexpr int ReplaceTries = 10;
constexpr std::chrono::milliseconds ReplacePause{20};
#endif

void ReplaceWithNewFile(const fs::path& From, const fs::path& To, std::error_code& Error) {
#ifdef _WIN32
  for (int attempt = 1;; ++attempt) {
    // Write-through: the replace is on disk when the save returns (there is
    // no folder to sync on Windows).
    if (MoveFileExW(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      Error.clear();
      return;
    }
    const DWORD code = GetLastError();
    Error.assign(static_cast<int>(code), std::system_category());
    const bool passing = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                         code == ERROR_LOCK_VIOLATION;
    if (!passing || attempt == ReplaceTries)
      return;
    std::this_thread::sleep_for(ReplacePause);
  }
#else
  fs::rename(From, To, Error);
#endif
}

// Being noreturn, this can end ResolveLinks without a return value after it.
[[noreturn]] void RaiseSaveError(const std::string& FileName, const std::string& Reason) {
  throw ESettingsError("Cannot save the settings file \"" + FileName + "\": " + Reason);
}

// errno values belong to the generic category; on Windows the system category would read them as
// Win32 codes.
std::string ErrnoText(int Error) {
  return std::generic_category().message(Error);
}

// A settings file that is a symbolic link stays one: the file to replace is
// the one the link names (links to links followed, as the system would).
// A link whose target does not exist yet still names where to write.
fs::path ResolveLinks(const std::string& FileName, const fs::path& Path) {
  constexpr int MaxLinkDepth = 40;
  fs::path current = Path;
  for (int depth = 0; depth < MaxLinkDepth; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error)))
      return current;
    const fs::path target = fs::read_symlink(current, error);
    if (error)
      RaiseSaveError(FileName, "cannot read the link: " + ErrorText(error));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  RaiseSaveError(FileName, ErrnoText(ELOOP));
}

// One value of a settings element: the name of its element and how the
// value is written into it.
struct TValueWriter {
  std::string_view Name;
  std::function<void(IXMLNode)> Write;
};

// Writes Values as children of Target, merged with Kept, the element the file
// held (or null): Kept's attributes and the children that are not values
// come back in their place, each value in the place of its first element
// (later ones of the same name counted for nothing and are left out), and
// values the file lacked follow at the end. Without WriteValues only what is
// not a value is written: for a repeated element, whose values the first one
// carries.
void WriteMerged(IXMLNode Target, IXMLNode Kept, const std::vector<TValueWriter>& Values,
                 bool WriteValues = true) {
  std::vector<bool> written(Values.size(), !WriteValues);
  if (Kept) {
    Target.CopyAttributes(Kept);
    for (IXMLNode child : Kept.ChildNodes()) {
      const std::string_view name = child.NodeName();
      const auto value = std::find_if(Values.begin(), Values.end(),
                                      [name](const TValueWriter& V) { return V.Name == name; });
      if (value == Values.end()) {
        Target.AppendCopy(child);
        continue;
      }
      const size_t index = size_t(value - Values.begin());
      if (written[index])
        continue;
      IXMLNode element = Target.AddChild(value->Name);
      element.CopyAttributes(child);
      value->Write(element);
      written[index] = true;
    }
  }
  for (size_t i = 0; i < Values.size(); ++i)
    if (!written[i])
      Values[i].Write(Target.AddChild(Values[i].Name));
}

std::vector<TValueWriter> GeneralValues(const TGeneralSettings& S) {
  return {
      {"auto_connect", [&S](IXMLNode E) { SetNodeBoolean(E, S.AutoConnect()); }},
      {"roc_host", [&S](IXMLNode E) { SetNodeString(E, S.RocHost()); }},
      {"roc_port", [&S](IXMLNode E) { SetNodeInteger(E, S.RocPort()); }},
      {"roc_speed_multiplier", [&S](IXMLNode E) { SetNodeFloat(E, S.RocSpeedMultiplier()); }},
      {"vxm_host", [&S](IXMLNode E) { SetNodeString(E, S.VXMHost()); }},
      {"vxm_command_port", [&S](IXMLNode E) { SetNodeInteger(E, S.VXMCommandPort()); }},
      {"vxm_event_port", [&S](IXMLNode E) { SetNodeInteger(E, S.VXMEventPort()); }},
      // Last, so that older versions, which skip what they do not know, read
      // everything before it as ever.
      {"show_notifications", [&S](IXMLNode E) { SetNodeBoolean(E, S.ShowNotifications()); }},
  };
}

std::vector<TValueWriter> WebPageValues(const TWebPageSettings& S) {
  return {
      {"enabled", [&S](IXMLNode E) { SetNodeBoolean(E, S.Enabled()); }},
      {"listen", [&S](IXMLNode E) { SetNodeString(E, S.Listen()); }},
      {"port", [&S](IXMLNode E) { SetNodeInteger(E, S.Port()); }},
      {"password_hash", [&S](IXMLNode E) { SetNodeString(E, S.PasswordHash()); }},
  };
}

std::vector<TValueWriter> WindowValues(const TWindowSettings& S) {
  return {
      {"left", [&S](IXMLNode E) { SetNodeInteger(E, S.Left()); }},
      {"top", [&S](IXMLNode E) { SetNodeInteger(E, S.Top()); }},
      {"width", [&S](IXMLNode E) { SetNodeInteger(E, S.Width()); }},
      {"height", [&S](IXMLNode E) { SetNodeInteger(E, S.Height()); }},
      {"maximized", [&S](IXMLNode E) { SetNodeBoolean(E, S.Maximized()); }},
  };
}

// A link that the file held with more than its ids (attributes or children
// of a later version) keeps them.
void WriteIdLink(IXMLNode Target, const TIdLink& Link, IXMLNode Kept) {
  IXMLNode element = Target.AddChild(kIdLink);
  WriteMerged(element, Kept, {});
  SetAttributeString(element, "rocrail", Link.Rocrail);
  SetAttributeString(element, "simulator", Link.Simulator);
}

// The link elements of every <id_links> the file held, in the file's order;
// each is written once, wherever its link has moved to.
struct TKeptLink {
  TIdLink Link;
  IXMLNode Node;
  bool Written = false;
};
struct TKeptLinks {
  std::vector<TKeptLink> Links;
  // The next of them in the file, as the groups are written in turn.
  size_t Cursor = 0;
};

TKeptLinks KeptIdLinks(IXMLNode Root) {
  TKeptLinks kept;
  if (!Root)
    return kept;
  for (IXMLNode group : Root.ChildNodes()) {
    if (group.NodeName() != kIdLinks)
      continue;
    for (IXMLNode child : group.ChildNodes())
      if (child.NodeName() == kIdLink) {
        TIdLink link{GetAttributeString(child, "rocrail", ""),
                     GetAttributeString(child, "simulator", "")};
        if (!link.Rocrail.empty() && !link.Simulator.empty())
          kept.Links.push_back({std::move(link), child});
      }
  }
  return kept;
}

// Writes the links from Links[Next] on into Target, merged with Kept, an
// <id_links> the file held (or null). The links keep their order; each one
// the file held is written in the place of its element, one added since
// before the next link that was there, and the rest at the end of the Last
// group. A link that moved against the others, within its group or into
// another, keeps what its element held beyond its ids all the same. A link
// removed since is left out. Whatever else Kept holds (links lacking an id,
// other elements, comments) is written back in its place.
void WriteIdLinks(IXMLNode Target, IXMLNode Kept, const std::vector<TIdLink>& Links, size_t& Next,
                  bool Last, TKeptLinks& KeptLinks) {
  std::vector<TKeptLink>& kept = KeptLinks.Links;
  const auto write = [&](const TIdLink& Link) {
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const TKeptLink& Kept) {
      return !Kept.Written && Kept.Link == Link;
    });
    IXMLNode node;
    if (found != kept.end()) {
      found->Written = true;
      node = found->Node;
    }
    WriteIdLink(Target, Link, node);
  };
  if (Kept) {
    Target.CopyAttributes(Kept);
    for (IXMLNode child : Kept.ChildNodes()) {
      if (KeptLinks.Cursor < kept.size() &&
          kept[KeptLinks.Cursor].Node.Handle() == child.Handle()) {
        const TKeptLink& here = kept[KeptLinks.Cursor++];
        // Written already where it moved to, or removed since.
        if (here.Written)
          continue;
        const auto found = std::find(Links.begin() + std::ptrdiff_t(Next), Links.end(), here.Link);
        if (found == Links.end())
          continue;
        const size_t index = size_t(found - Links.begin());
        for (; Next <= index; ++Next)
          write(Links[Next]);
        continue;
      }
      Target.AppendCopy(child);
    }
  }
  if (Last)
    for (; Next < Links.size(); ++Next)
      write(Links[Next]);
}

// Finds the id link elements the loader does not read because of where they
// stand. Walks the tree without recursion, so that no nesting of the file
// can exhaust the stack.
std::vector<TMisplacedIdLink> FindMisplacedIdLinks(IXMLNode Root) {
  std::vector<TMisplacedIdLink> found;
  // The children still to visit of each open element, and whether that
  // element is where links are read.
  struct TLevel {
    IXMLNode Next;
    IXMLNode Parent;
    bool HoldsLinks;
  };
  std::vector<TLevel> levels;
  if (Root)
    levels.push_back({Root.FirstChild(), Root, false});
  while (!levels.empty()) {
    TLevel& level = levels.back();
    const IXMLNode child = level.Next;
    if (!child) {
      levels.pop_back();
      continue;
    }
    level.Next = child.NextSibling();
    const std::string_view name = child.NodeName();
    const bool inRoot = level.Parent.Handle() == Root.Handle();
    if (name == kIdLink && !level.HoldsLinks) {
      found.push_back({child.XML(), std::string(level.Parent.NodeName())});
    } else if (name == kIdLinks && !inRoot) {
      found.push_back({"<" + std::string(kIdLinks) + ">", std::string(level.Parent.NodeName())});
    } else if (child.IsElement()) {
      const bool holdsLinks = inRoot && name == kIdLinks;
      levels.push_back({child.FirstChild(), child, holdsLinks});
    }
  }
  return found;
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

int HexDigit(char C) {
  if (IsDigit(C))
    return C - '0';
  const char lower = LowerASCII(C);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Dotted decimal, four parts of 0 to 255 without leading zeros.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view Text) {
  std::array<uint8_t, 4> bytes{};
  size_t part = 0;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(Text.find('.', start), Text.size());
    const std::string_view digits = Text.substr(start, end - start);
    if (part == bytes.size() || digits.empty() || digits.size() > 3 ||
        (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), IsDigit))
      return std::nullopt;
    int value = 0;
    for (const char c : digits)
      value = value * 10 + (c - '0');
    if (value > 255)
      return std::nullopt;
    bytes[part++] = static_cast<uint8_t>(value);
    if (end == Text.size())
      break;
    start = end + 1;
  }
  if (part != bytes.size())
    return std::nullopt;
  return bytes;
}

// Eight groups of up to four hexadecimal digits, one run of zero groups
// written as "::", the last two groups perhaps in dotted decimal.
std::optional<std::array<uint16_t, 8>> ParseIPv6(std::string_view Text) {
  std::vector<uint16_t> head, tail;
  std::vector<uint16_t>* groups = &head;
  bool compressed = false;
  size_t i = 0;
  if (Text.starts_with("::")) {
    compressed = true;
    groups = &tail;
    i = 2;
  } else if (Text.empty() || Text[0] == ':') {
    return std::nullopt;
  }
  while (i < Text.size()) {
    const size_t end = std::min(Text.find(':', i), Text.size());
    const std::string_view part = Text.substr(i, end - i);
    if (end == Text.size() && part.find('.') != std::string_view::npos) {
      const auto v4 = ParseIPv4(part);
      if (!v4)
        return std::nullopt;
      groups->push_back(uint16_t((*v4)[0] << 8 | (*v4)[1]));
      groups->push_back(uint16_t((*v4)[2] << 8 | (*v4)[3]));
      break;
    }
    if (part.empty() || part.size() > 4)
      return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
      const int digit = HexDigit(c);
      if (digit < 0)
        return std::nullopt;
      value = value * 16 + unsigned(digit);
    }
    groups->push_back(uint16_t(value));
    if (end == Text.size())
      break;
    if (end + 1 < Text.size() && Text[end + 1] == ':') {
      if (compressed)
        return std::nullopt;
      compressed = true;
      groups = &tail;
      i = end + 2;
    } else if (end + 1 == Text.size()) {
      return std::nullopt;
    } else {
      i = end + 1;
    }
  }
  const size_t count = head.size() + tail.size();
  if (compressed ? count >= 8 : count != 8)
    return std::nullopt;
  std::array<uint16_t, 8> address{};
  std::copy(head.begin(), head.end(), address.begin());
  std::copy(tail.begin(), tail.end(), address.end() - std::ptrdiff_t(tail.size()));
  return address;
}

} // namespace

// ---------------------------------------------------------------------------
// TSettings

TSettings::TSettings() : FOnChanged(std::make_unique<TMultiNotifyEvent>()) {}

TSettings::~TSettings() = default;

// Updates nest; the counter records how many are open.
void TSettings::BeginUpdate() {
  ++FUpdateCount;
}

void TSettings::EndUpdate() {
  // A call without an open update leaves the counter at zero rather than taking it negative.
  if (FUpdateCount > 0)
    --FUpdateCount;
  // An inner EndUpdate returns here with FChanged still set, so the outermost one announces on
  // behalf of the changes made inside.
  if (FUpdateCount != 0 || !FChanged)
    return;
  // The flag stays set while the handlers run and is cleared even when one
  // of them raises, so that a failed handler does not make the next update
  // without a change announce one.
  struct TClearChanged {
    bool& Flag;
    ~TClearChanged() { Flag = false; }
  } clearChanged{FChanged};
  // The counter is zero by now, so a setter that a handler calls on this object with a new value
  // announces at once, nested in this call.
  FOnChanged->Invoke(this);
}

// With no update open the counter goes 0, 1, 0 and the handlers run before this returns. Inside
// one it goes 1, 2, 1 and only the flag remains for the outer EndUpdate.
void TSettings::Change() {
  BeginUpdate();
  FChanged = true;
  EndUpdate();
}

// ---------------------------------------------------------------------------
// TGeneralSettings

TGeneralSettings::TGeneralSettings() = default;

// The setters of this class and of TWindowSettings share this pattern: handlers run after the
// field holds the new value, and an equal value does not disturb an open or later update.
void TGeneralSettings::SetAutoConnect(bool Value) {
  if (Assign(FAutoConnect, Value))
    Change();
}

void TGeneralSettings::SetRocHost(const std::string& Value) {
  if (Assign(FRocHost, Value))
    Change();
}

void TGeneralSettings::SetRocPort(int32_t Value) {
  if (Assign(FRocPort, Value))
    Change();
}

void TGeneralSettings::SetRocSpeedMultiplier(float Value) {
  if (Assign(FRocSpeedMultiplier, Value))
    Change();
}

void TGeneralSettings::SetVXMHost(const std::string& Value) {
  if (Assign(FVXMHost, Value))
    Change();
}

void TGeneralSettings::SetVXMCommandPort(int32_t Value) {
  if (Assign(FVXMCommandPort, Value))
    Change();
}

void TGeneralSettings::SetVXMEventPort(int32_t Value) {
  if (Assign(FVXMEventPort, Value))
    Change();
}

void TGeneralSettings::SetShowNotifications(bool Value) {
  if (Assign(FShowNotifications, Value))
    Change();
}

void TGeneralSettings::LoadFromXML(IXMLNode Element) {
  // Each reader gets the current value as default, so a missing, empty or
  // unreadable element keeps what was there, and the last of repeated
  // elements counts.
  for (IXMLNode child : Element.ChildNodes()) {
    // Skips whitespace text and comments between the elements.
    if (!child.IsElement())
      continue;
    const std::string_view name = child.NodeName();
    // Names must match those in SaveToXML exactly. One that fits no branch is ignored, so a file
    // with unknown elements still loads.
    if (name == "auto_connect")
      FAutoConnect = GetNodeBoolean(child, FAutoConnect);
    else if (name == "roc_host")
      FRocHost = GetNodeString(child, FRocHost);
    else if (name == "roc_port")
      FRocPort = GetNodeInteger(child, FRocPort);
    else if (name == "roc_speed_multiplier")
      FRocSpeedMultiplier = GetNodeFloat(child, FRocSpeedMultiplier);
    else if (name == "vxm_host")
      FVXMHost = GetNodeString(child, FVXMHost);
    else if (name == "vxm_command_port")
      FVXMCommandPort = GetNodeInteger(child, FVXMCommandPort);
    else if (name == "vxm_event_port")
      FVXMEventPort = GetNodeInteger(child, FVXMEventPort);
    else if (name == "show_notifications")
      FShowNotifications = GetNodeBoolean(child, FShowNotifications);
  }
}

void TGeneralSettings::SaveToXML(IXMLNode Element, IXMLNode Kept) const {
  WriteMerged(Element, Kept, GeneralValues(*this));
}

// ---------------------------------------------------------------------------
// The web page's listen value

bool IsNumericAddress(std::string_view Text) {
  return ParseIPv4(Text) || ParseIPv6(Text);
}

bool IsWebListenValue(std::string_view Text) {
  return Text == WebListenLoopback || Text == WebListenAny || IsNumericAddress(Text);
}

std::string WebListenValue(std::string_view Text) {
  const size_t first = Text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  Text = Text.substr(first, Text.find_last_not_of(" \t\r\n") - first + 1);
  if (SameTextASCII(Text, WebListenLoopback))
    return std::string(WebListenLoopback);
  if (SameTextASCII(Text, WebListenAny))
    return std::string(WebListenAny);
  if (Text.size() > 2 && Text.front() == '[' && Text.back() == ']' &&
      ParseIPv6(Text.substr(1, Text.size() - 2)))
    return std::string(Text.substr(1, Text.size() - 2));
  return IsNumericAddress(Text) ? std::string(Text) : std::string();
}

bool WebListenBeyondLoopback(std::string_view Listen) {
  if (Listen == WebListenLoopback)
    return false;
  if (const auto v4 = ParseIPv4(Listen))
    return (*v4)[0] != 127;
  if (const auto v6 = ParseIPv6(Listen)) {
    static constexpr std::array<uint16_t, 8> loopback{0, 0, 0, 0, 0, 0, 0, 1};
    // An IPv4 loopback address written as an IPv6 one is loopback too.
    const bool mapped =
        std::all_of(v6->begin(), v6->begin() + 5, [](uint16_t G) { return G == 0; }) &&
        (*v6)[5] == 0xffff;
    return *v6 != loopback && !(mapped && ((*v6)[6] >> 8) == 127);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TWebPageSettings

TWebPageSettings::TWebPageSettings() = default;

void TWebPageSettings::SetEnabled(bool Value) {
  if (Assign(FEnabled, Value))
    Change();
}

void TWebPageSettings::SetListen(const std::string& Value) {
  if (Assign(FListen, Value))
    Change();
}

void TWebPageSettings::SetPort(int32_t Value) {
  if (Assign(FPort, Value))
    Change();
}

void TWebPageSettings::SetPasswordHash(const std::string& Value) {
  if (Assign(FPasswordHash, Value))
    Change();
}

void TWebPageSettings::LoadFromXML(IXMLNode Element) {
  // As for the connection settings: what does not read well keeps what was
  // there, and the last of repeated elements counts.
  for (IXMLNode child : Element.ChildNodes()) {
    if (!child.IsElement())
      continue;
    const std::string_view name = child.NodeName();
    if (name == "enabled") {
      FEnabled = GetNodeBoolean(child, FEnabled);
    } else if (name == "listen") {
      const std::string listen = WebListenValue(GetNodeString(child, ""));
      if (!listen.empty())
        FListen = listen;
    } else if (name == "port") {
      const int32_t port = GetNodeInteger(child, 0);
      if (port >= 1 && port <= 65535)
        FPort = port;
    } else if (name == "password_hash") {
      // An empty element is no password.
      const std::optional<std::string_view> text = child.NodeValue();
      FPasswordHash = text ? std::string(*text) : std::string();
    }
  }
}

void TWebPageSettings::SaveToXML(IXMLNode Element, IXMLNode Kept) const {
  WriteMerged(Element, Kept, WebPageValues(*this));
}

// ---------------------------------------------------------------------------
// TWindowSettings

void TWindowSettings::SetName(const std::string& Value) {
  if (Assign(FName, Value))
    Change();
}

void TWindowSettings::SetLeft(int32_t Value) {
  if (Assign(FLeft, Value))
    Change();
}

void TWindowSettings::SetTop(int32_t Value) {
  if (Assign(FTop, Value))
    Change();
}

void TWindowSettings::SetWidth(int32_t Value) {
  if (Assign(FWidth, Value))
    Change();
}

void TWindowSettings::SetHeight(int32_t Value) {
  if (Assign(FHeight, Value))
    Change();
}

void TWindowSettings::SetMaximized(bool Value) {
  if (Assign(FMaximized, Value))
    Change();
}

// The fallbacks are fixed values, not the current ones as in TGeneralSettings. TAppSettings loads
// into a fresh entry, whose fields start at the same zeros and false.
void TWindowSettings::LoadFromXML(IXMLNode Element) {
  FName = GetAttributeString(Element, "name", "");
  for (IXMLNode child : Element.ChildNodes()) {
    if (!child.IsElement())
      continue;
    const std::string_view name = child.NodeName();
    if (name == "left")
      FLeft = GetNodeInteger(child, 0);
    else if (name == "top")
      FTop = GetNodeInteger(child, 0);
    else if (name == "width")
      FWidth = GetNodeInteger(child, 0);
    else if (name == "height")
      FHeight = GetNodeInteger(child, 0);
    else if (name == "maximized")
      FMaximized = GetNodeBoolean(child, false);
  }
}

void TWindowSettings::SaveToXML(IXMLNode Element, IXMLNode Kept) const {
  // The name keeps its place among the attributes the file held.
  WriteMerged(Element, Kept, WindowValues(*this));
  SetAttributeString(Element, "name", FName);
}

// ---------------------------------------------------------------------------
// TIdLinkSettings

void TIdLinkSettings::LoadFromXML(IXMLNode Element, std::vector<std::string>& Skipped) {
  // Links are appended to those already held, duplicates included, so several id_links elements in
  // one file add up.
  for (IXMLNode child : Element.ChildNodes()) {
    if (!child.IsElement() || child.NodeName() != kIdLink)
      continue;
    TIdLink link{GetAttributeString(child, "rocrail", ""),
                 GetAttributeString(child, "simulator", "")};
    // A link needs both ids: one with only rocrail="W3" goes to Skipped as markup, so that it can
    // be shown to the user.
    if (link.Rocrail.empty() || link.Simulator.empty())
      Skipped.push_back(child.XML());
    else
      FLinks.push_back(std::move(link));
  }
}

void TIdLinkSettings::SaveToXML(IXMLNode Element) const {
  size_t next = 0;
  TKeptLinks none;
  WriteIdLinks(Element, IXMLNode(), FLinks, next, true, none);
}

// The vectors are compared element by element, so the same links in another order count as a
// change.
void TIdLinkSettings::SetLinks(const std::vector<TIdLink>& Value) {
  if (Assign(FLinks, Value))
    Change();
}

// Works on a copy, so that SetLinks can compare it with the stored list and announce at most once.
// The search covers links just added too: {A} plus {A, B, B} gives {A, B}.
void TIdLinkSettings::Add(const std::vector<TIdLink>& Value) {
  std::vector<TIdLink> links = FLinks;
  for (const TIdLink& link : Value)
    if (std::find(links.begin(), links.end(), link) == links.end())
      links.push_back(link);
  SetLinks(links);
}

// Erasing from a copy also keeps Value intact when it refers to an element of FLinks. If nothing
// matches, the copy equals the stored list and nothing is announced.
void TIdLinkSettings::Remove(const TIdLink& Value) {
  std::vector<TIdLink> links = FLinks;
  std::erase(links, Value);
  SetLinks(links);
}

// ---------------------------------------------------------------------------
// TAppSettings

TAppSettings::TAppSettings()
    : FGeneralSettings(std::make_unique<TGeneralSettings>()),
      FWebPageSettings(std::make_unique<TWebPageSettings>()),
      FIdLinks(std::make_unique<TIdLinkSettings>()) {
  // Subscribed before anybody else can, so the root's subscribers are served
  // before later subscribers of the connection settings.
  FGeneralSettings->OnChanged().Add(TNotifyEvent::Bind<&TAppSettings::ChildChanged>(this));
  FWebPageSettings->OnChanged().Add(TNotifyEvent::Bind<&TAppSettings::ChildChanged>(this));
  FIdLinks->OnChanged().Add(TNotifyEvent::Bind<&TAppSettings::ChildChanged>(this));
}

TAppSettings::~TAppSettings() {
  FWindowSettings.clear();
  FIdLinks.reset();
  FWebPageSettings.reset();
  FGeneralSettings.reset();
}

// Returns null for an unknown name. The map keeps ownership, so the pointer ends when
// SetWindowSettings replaces that name.
TWindowSettings* TAppSettings::GetWindowSettings(const std::string& Name) const {
  const auto it = FWindowSettings.find(Name);
  return it == FWindowSettings.end() ? nullptr : it->second.get();
}

void TAppSettings::SetWindowSettings(const std::string& Name,
                                     std::unique_ptr<TWindowSettings> Value) {
  // Taken before the move below empties Value, which must not be null.
  TWindowSettings* entry = Value.get();
  // An entry already stored under this name is destroyed here, along with its subscribers.
  FWindowSettings.insert_or_assign(Name, std::move(Value));
  entry->OnChanged().Add(TNotifyEvent::Bind<&TAppSettings::ChildChanged>(this));
  Change();
}

// Runs inside the child's announcement. With an update open on the root, several child changes
// lead to a single root announcement, though each child still announces its own.
void TAppSettings::ChildChanged(TObject* /*Sender*/) {
  Change();
}

void TAppSettings::LoadFromFile(const std::string& FileName) {
  // Cleared so that an old error is not reported as the reason; if the stream sets none, the
  // message falls back to ENOENT.
  errno = 0;
  std::ifstream stream(PathFromUTF8(FileName), std::ios::in | std::ios::binary);
  if (!stream)
    throw ESettingsError("Cannot open the settings file \"" + FileName +
                         "\": " + ErrnoText(errno ? errno : ENOENT));
  // The parser knows no file name, so its error is rethrown with the name added.
  try {
    LoadFromStream(stream);
  } catch (const EXMLError& error) {
    throw ESettingsError("Cannot read the settings file \"" + FileName + "\": " + error.what());
  }
}

void TAppSettings::LoadFromStream(std::istream& Stream) {
  auto document = std::make_unique<TXMLDocument>();
  document->LoadFromStream(Stream);
  LoadFromXML(document->DocumentElement());
  // The whole document, so that comments before and after the root stay too.
  FKept = std::move(document);
}

void TAppSettings::LoadFromXML(IXMLNode Element) {
  FSkippedIdLinks.clear();
  auto kept = std::make_unique<TXMLDocument>();
  if (Element)
    kept->DocumentNode().AppendCopy(Element);
  FKept = std::move(kept);
  FMisplacedIdLinks = FindMisplacedIdLinks(Element);
  for (IXMLNode child : Element.ChildNodes()) {
    if (!child.IsElement())
      continue;
    const std::string_view name = child.NodeName();
    if (name == kGeneralSettings) {
      FGeneralSettings->LoadFromXML(child);
    } else if (name == kWebPage) {
      FWebPageSettings->LoadFromXML(child);
    } else if (name == kIdLinks) {
      FIdLinks->LoadFromXML(child, FSkippedIdLinks);
    } else if (name == kWindowSettings) {
      auto entry = std::make_unique<TWindowSettings>();
      entry->LoadFromXML(child);
      const std::string entryName = entry->Name();
      SetWindowSettings(entryName, std::move(entry));
    }
  }
}

void TAppSettings::SaveToFile(const std::string& FileName) const {
  const fs::path path = ResolveLinks(FileName, PathFromUTF8(FileName));
  const fs::path folder = path.parent_path();
  std::error_code error;
  if (!folder.empty()) {
    // The file holds the web page's password hash: a folder made here is the
    // user's alone.
    CreatePrivateFolders(folder, error);
    if (error)
      RaiseSaveError(FileName, "cannot create its folder: " + ErrorText(error));
  }

  // Build the bytes first: a failure here touches no file at all.
  std::ostringstream text;
  SaveToStream(text);
  const std::string bytes = std::move(text).str();

  // The old file is replaced only by a complete new one, so a failure at any
  // point (full disk, power loss) leaves the previous settings readable. The
  // temporary file has a name of its own, so that two saves at once never
  // write into the same one, and is the owner's alone from the start.
  fs::path temporary;
  TFileHandle file;
  errno = 0;
  if (!file.Create(path, temporary))
    RaiseSaveError(FileName, "cannot create \"" + PathToUTF8(path.filename()) +
                                 ".tmp\": " + ErrnoText(errno ? errno : EIO));
  int failure = 0;
  if (!file.Write(bytes) || !file.Sync())
    failure = errno ? errno : EIO;
  if (!file.Close() && failure == 0)
    failure = errno ? errno : EIO;
  if (failure != 0) {
    fs::remove(temporary, error);
    RaiseSaveError(FileName, "cannot write it: " + ErrnoText(failure));
  }
  ReplaceWithNewFile(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    RaiseSaveError(FileName, "cannot replace it: " + ErrorText(error));
  }
  SyncFolder(folder);
}

std::string SetAsideSettingsFile(const std::string& FileName) {
  // The only copy of what the user wrote may be in an earlier one.
  constexpr int MaxSetAside = 9;
  std::string badName;
  fs::file_time_type oldest = fs::file_time_type::max();
  for (int i = 1; i <= MaxSetAside; ++i) {
    const std::string name = FileName + ".bad" + (i > 1 ? "." + std::to_string(i) : "");
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(PathFromUTF8(name), statusError);
    if (!fs::exists(status)) {
      badName = name;
      break;
    }
    std::error_code timeError;
    const fs::file_time_type time = fs::last_write_time(PathFromUTF8(name), timeError);
    if (badName.empty() || (!timeError && time < oldest)) {
      badName = name;
      oldest = timeError ? oldest : time;
    }
  }
  std::error_code error;
  fs::rename(PathFromUTF8(FileName), PathFromUTF8(badName), error);
  if (error)
    throw ESettingsError("Cannot rename the settings file \"" + FileName + "\" to \"" + badName +
                         "\": " + ErrorText(error));
  return badName;
}

void TAppSettings::SaveToStream(std::ostream& Stream) const {
  TXMLDocument document;
  document.SetEncoding("UTF-8");
  const IXMLNode keptRoot = FKept ? FKept->DocumentElement() : IXMLNode();
  if (keptRoot) {
    for (IXMLNode node : FKept->DocumentNode().ChildNodes()) {
      if (node.Handle() == keptRoot.Handle())
        SaveToXML(document.CreateDocumentElement("settings"));
      else
        document.DocumentNode().AppendCopy(node);
    }
  } else {
    SaveToXML(document.CreateDocumentElement("settings"));
  }
  // Users edit the file by hand: an element per line.
  document.SaveToStream(Stream, TXMLLayout::xlIndented);
  Stream.flush();
  if (!Stream)
    throw ESettingsError("Cannot write the settings: the stream failed");
}

void TAppSettings::SaveToXML(IXMLNode Element) const {
  const IXMLNode kept = FKept ? FKept->DocumentElement() : IXMLNode();
  // The groups the file holds, and for each window entry the element it was
  // read from: the last of its name.
  bool hasGeneral = false;
  bool hasWebPage = false;
  bool hasWindows = false;
  size_t linkGroups = 0;
  std::map<std::string, IXMLNode> keptWindows;
  for (IXMLNode child : kept.ChildNodes()) {
    const std::string_view name = child.NodeName();
    if (name == kGeneralSettings) {
      hasGeneral = true;
    } else if (name == kWebPage) {
      hasWebPage = true;
    } else if (name == kIdLinks) {
      ++linkGroups;
    } else if (name == kWindowSettings) {
      hasWindows = true;
      keptWindows[GetAttributeString(child, "name", "")] = child;
    }
  }
  if (kept)
    Element.CopyAttributes(kept);

  const std::vector<TIdLink>& links = FIdLinks->Links();
  TKeptLinks keptLinks = KeptIdLinks(kept);
  size_t nextLink = 0;
  size_t linkGroup = 0;
  bool generalWritten = false;
  bool webPageWritten = false;
  bool windowsWritten = false;
  // All window entries, ordered by name, in the place of the file's first.
  auto writeWindows = [&] {
    for (const auto& [name, entry] : FWindowSettings) {
      const auto found = keptWindows.find(name);
      entry->SaveToXML(Element.AddChild(kWindowSettings),
                       found == keptWindows.end() ? IXMLNode() : found->second);
    }
    windowsWritten = true;
  };
  auto writeWebPage = [&](IXMLNode Kept) {
    FWebPageSettings->SaveToXML(Element.AddChild(kWebPage), Kept);
    webPageWritten = true;
  };
  // What the file lacks comes in the order of a new file: the connection
  // settings before the first group the file holds, then the web page's,
  // then the links, then the window entries.
  auto writeGeneral = [&](IXMLNode Kept) {
    FGeneralSettings->SaveToXML(Element.AddChild(kGeneralSettings), Kept);
    generalWritten = true;
    if (!hasWebPage)
      writeWebPage(IXMLNode());
    if (linkGroups == 0) {
      // Only when there are links, so that a file without them stays as
      // older versions wrote it.
      if (!links.empty())
        WriteIdLinks(Element.AddChild(kIdLinks), IXMLNode(), links, nextLink, true, keptLinks);
      if (!hasWindows)
        writeWindows();
    }
  };
  for (IXMLNode child : kept.ChildNodes()) {
    const std::string_view name = child.NodeName();
    if (name == kGeneralSettings) {
      if (!generalWritten)
        writeGeneral(child);
      else
        WriteMerged(Element.AddChild(kGeneralSettings), child, GeneralValues(*FGeneralSettings),
                    false);
    } else if (name == kWebPage) {
      if (!webPageWritten)
        writeWebPage(child);
      else
        WriteMerged(Element.AddChild(kWebPage), child, WebPageValues(*FWebPageSettings), false);
    } else if (name == kIdLinks) {
      if (!hasGeneral && !generalWritten)
        writeGeneral(IXMLNode());
      const bool last = ++linkGroup == linkGroups;
      WriteIdLinks(Element.AddChild(kIdLinks), child, links, nextLink, last, keptLinks);
      if (last && !hasWindows)
        writeWindows();
    } else if (name == kWindowSettings) {
      if (!hasGeneral && !generalWritten)
        writeGeneral(IXMLNode());
      if (!windowsWritten)
        writeWindows();
    } else {
      // Comments, and what a later version wrote, misplaced links among it.
      Element.AppendCopy(child);
    }
  }
  if (!generalWritten)
    writeGeneral(IXMLNode());
}

} // namespace trellink
