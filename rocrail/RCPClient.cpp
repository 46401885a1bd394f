// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rocrail/RCPClient.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include "foundation/Utils.Platform.h"
#include "rocrail/RCPExceptions.h"

namespace trellink {

namespace {

constexpr std::string_view HeaderEndTag = "</xmlh>";
constexpr std::string_view Declaration = "<?xml";
// The declaration's name and the white space that must follow it.
constexpr size_t DeclarationSize = Declaration.size() + 1;

constexpr size_t ReadBufferSize = RCPReadBufferSize;
constexpr size_t MinReadSize = 16 * 1024;
constexpr size_t SmallPayloadSize = RCPSmallPayloadSize;
constexpr size_t PayloadChunkSize = RCPPayloadChunkSize;

size_t FindText(const char* Data, size_t From, size_t To, std::string_view Text) {
  const std::string_view view(Data + From, To - From);
  const size_t pos = view.find(Text);
  return pos == std::string_view::npos ? std::string_view::npos : From + pos;
}

// "<?xml" followed by white space: an XML declaration, not a processing
// instruction whose name merely begins with "xml".
bool IsDeclarationAt(const char* Data, size_t Pos, size_t To) {
  if (To - Pos < DeclarationSize)
    return false;
  const char next = Data[Pos + Declaration.size()];
  return std::memcmp(Data + Pos, Declaration.data(), Declaration.size()) == 0 &&
         (next == ' ' || next == '\t' || next == '\r' || next == '\n');
}

size_t FindDeclaration(const char* Data, size_t From, size_t To) {
  for (size_t pos = FindText(Data, From, To, Declaration); pos != std::string_view::npos;
       pos = FindText(Data, pos + 1, To, Declaration)) {
    if (IsDeclarationAt(Data, pos, To))
      return pos;
  }
  return std::string_view::npos;
}

size_t FindLastDeclaration(const char* Data, size_t From, size_t To) {
  const std::string_view view(Data + From, To - From);
  for (size_t pos = view.rfind(Declaration); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : view.rfind(Declaration, pos - 1)) {
    if (IsDeclarationAt(Data, From + pos, To))
      return From + pos;
  }
  return std::string_view::npos;
}

} // namespace

std::string RCPFormatHeader(size_t PayloadSize) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), PayloadSize);
  (void)ec;
  std::string header;
  header.reserve(80);
  header += R"(<?xml version="1.0" encoding="UTF-8"?><xmlh><xml size=")";
  header.append(digits, end);
  header += R"("/></xmlh>)";
  return header;
}

// ---------------------------------------------------------------------------
// TRCPStreamReader

TRCPStreamReader::TRCPStreamReader(TReadProc Read)
    : FRead(std::move(Read)), FBuffer(std::make_unique_for_overwrite<char[]>(ReadBufferSize)) {}

TRCPStreamReader::~TRCPStreamReader() = default;

// Makes room for at least MinFree bytes after FEnd and reads once. False when
// the stream has ended.
bool TRCPStreamReader::Fill(size_t MinFree) {
  if (FBegin == FEnd) {
    FScanFrom -= std::min(FScanFrom, FBegin);
    FBegin = FEnd = 0;
  } else if (ReadBufferSize - FEnd < MinFree) {
    std::memmove(FBuffer.get(), FBuffer.get() + FBegin, FEnd - FBegin);
    FScanFrom -= std::min(FScanFrom, FBegin);
    FEnd -= FBegin;
    FBegin = 0;
  }
  const size_t count = FRead(FBuffer.get() + FEnd, ReadBufferSize - FEnd);
  FEnd += std::min(count, ReadBufferSize - FEnd);
  return count > 0;
}

// Discards bytes up to the next XML declaration.
bool TRCPStreamReader::SkipToDeclaration() {
  for (;;) {
    const size_t pos = FindDeclaration(FBuffer.get(), FBegin, FEnd);
    if (pos != std::string_view::npos) {
      FBegin = pos;
      // Where the end tag was looked for already, it is not.
      FScanFrom = std::max(FScanFrom, pos);
      FResync = false;
      return true;
    }
    // Keep a tail that may be the start of a declaration.
    FBegin = std::max(FBegin, FEnd - std::min(FEnd, DeclarationSize - 1));
    if (!Fill(MinReadSize))
      return false;
  }
}

// Finds the end of the header that starts at FBegin. Headers that outgrow the
// bound are dropped on the way. False when the stream has ended.
bool TRCPStreamReader::FindHeader(size_t& HeaderEnd) {
  for (;;) {
    if (FResync && !SkipToDeclaration())
      return false;
    FScanFrom = std::max(FScanFrom, FBegin);
    const size_t pos = FindText(FBuffer.get(), FScanFrom, FEnd, HeaderEndTag);
    if (pos != std::string_view::npos) {
      HeaderEnd = pos + HeaderEndTag.size();
      FScanFrom = HeaderEnd;
      return true;
    }
    // Only the last bytes can still begin the end tag.
    FScanFrom = std::max(FBegin, FEnd - std::min(FEnd, HeaderEndTag.size() - 1));
    if (FEnd - FBegin >= RCPMaxHeaderSize) {
      // A declaration inside the dropped text may still open a header whose
      // end has not arrived yet.
      ++FDroppedHeaders;
      ++FBegin;
      FResync = true;
      continue;
    }
    if (!Fill(MinReadSize))
      return false;
  }
}

// The payload size a header announces, or 0 when the header is to be dropped.
int32_t TRCPStreamReader::ParseHeader(size_t Begin, size_t End) {
  if (End - Begin > RCPMaxHeaderSize)
    return 0;
  try {
    // The header's bytes are consumed whatever the outcome, so it may be
    // parsed right where it lies.
    FDocument.LoadFromBufferInPlace(FBuffer.get() + Begin, End - Begin);
    const IXMLNode root = FDocument.DocumentElement();
    if (!root)
      return 0;
    const IXMLNode xml = root.FindNode("xml");
    if (!xml)
      return 0;
    return std::max<int32_t>(GetAttributeInteger(xml, "size", 0), 0);
  } catch (const std::exception&) {
    return 0;
  }
}

// Makes the Size payload bytes at FBegin available in one piece and consumes
// them. False when the stream ends first.
bool TRCPStreamReader::ReadPayload(int32_t Size, char*& Payload) {
  const size_t size = static_cast<size_t>(Size);
  if (size <= SmallPayloadSize) {
    while (FEnd - FBegin < size) {
      if (!Fill(size - (FEnd - FBegin)))
        return false;
    }
    Payload = FBuffer.get() + FBegin;
    FBegin += size;
    FScanFrom = std::max(FScanFrom, FBegin);
    return true;
  }
  // Large payloads are read straight into their own buffer, growing with what
  // arrives; the read never goes past the payload, so nothing of the next
  // header lands there.
  // What already arrived may reach past the payload, into the next message:
  // that part stays in the read buffer.
  size_t received = std::min(FEnd - FBegin, size);
  if (FPayload.size() < received)
    FPayload.resize(received);
  if (received > 0)
    std::memcpy(FPayload.data(), FBuffer.get() + FBegin, received);
  FBegin += received;
  FScanFrom = std::max(FScanFrom, FBegin);
  while (received < size) {
    const size_t want = std::min(size - received, std::max(PayloadChunkSize, received));
    if (FPayload.size() < received + want)
      FPayload.resize(std::min(size, std::max(received + want, FPayload.size() * 2)));
    // Never past the payload, even when the buffer is larger from an earlier
    // message.
    const size_t room = std::min(FPayload.size(), size) - received;
    const size_t count = FRead(FPayload.data() + received, room);
    if (count == 0)
      return false;
    received += std::min(count, room);
  }
  Payload = FPayload.data();
  return true;
}

bool TRCPStreamReader::ReadMessage(IXMLNode& Node) {
  for (;;) {
    size_t headerEnd = 0;
    if (!FindHeader(headerEnd))
      return false;
    // A declaration is allowed only at the start of a document, so bytes in
    // front of the last one cannot belong to this header: they are what is
    // left of a payload announced too short, or of a dropped message.
    size_t headerBegin = FBegin;
    const size_t last = FindLastDeclaration(FBuffer.get(), headerBegin + 1, headerEnd);
    if (last != std::string_view::npos) {
      ++FDroppedHeaders;
      headerBegin = last;
    }
    const int32_t size = ParseHeader(headerBegin, headerEnd);
    FBegin = headerEnd;
    if (size == 0) {
      ++FDroppedHeaders;
      FResync = true;
      continue;
    }
    if (size > RCPMaxPayloadSize)
      return false;
    char* payload = nullptr;
    if (!ReadPayload(size, payload))
      return false;
    try {
      FDocument.LoadFromBufferInPlace(payload, static_cast<size_t>(size));
    } catch (const std::exception&) {
      continue;
    }
    Node = FDocument.DocumentElement();
    if (Node)
      return true;
  }
}

// ---------------------------------------------------------------------------
// TRCPClientThread

TRCPClientThread::TRCPClientThread(TTCPConnection& TCPClient, TRCPMessageEvent OnRCPMessage)
    : FTCPClient(TCPClient), FOnRCPMessage(OnRCPMessage), FThread([this] { Execute(); }) {}

TRCPClientThread::~TRCPClientThread() {
  Terminate();
  if (FThread.joinable())
    FThread.join();
}

void TRCPClientThread::Execute() {
  try {
    TRCPStreamReader reader(
        [this](char* Buffer, size_t Size) { return FTCPClient.Read(Buffer, Size); });
    IXMLNode node;
    while (!FTerminated && reader.ReadMessage(node)) {
      try {
        if (FOnRCPMessage)
          FOnRCPMessage(this, node);
      } catch (...) {
        // A failing handler costs its own message only.
      }
    }
  } catch (...) {
    // Out of memory in the reader: end like a broken connection.
  }
  // Ending for any reason (including an absurd size) closes the connection,
  // so that Connected reports the loss and the owner replaces the client.
  FTCPClient.Shutdown();
}

// ---------------------------------------------------------------------------
// TRCPClient

TRCPClient::TRCPClient(const std::string& Host, uint16_t Port, TRCPMessageEvent OnMessage,
                       const TRCPTimeouts& Timeouts)
    : FHost(Host), FPort(Port), FWriteTimeout(Timeouts.Write),
      FTCPClient(std::make_unique<TTCPConnection>(Host, Port, Timeouts.Connect)),
      FOnMessage(OnMessage) {
  FThread = std::make_unique<TRCPClientThread>(
      *FTCPClient, TRCPMessageEvent::Bind<&TRCPClient::DoMessage>(this));
}

TRCPClient::~TRCPClient() {
  // Shutting down releases the reader's blocked read on every system; the
  // socket itself is closed only after the reader has ended.
  if (FTCPClient)
    FTCPClient->Shutdown();
  FThread.reset();
  FTCPClient.reset();
}

// No lock: the connection is fixed for the client's life and answers from
// any thread, so the check never waits behind a write.
bool TRCPClient::Connected() {
  return FTCPClient && FTCPClient->Connected();
}

void TRCPClient::Close() {
  if (FTCPClient)
    FTCPClient->Shutdown();
}

void TRCPClient::SendCommand(const std::string& Text) {
  std::string message = RCPFormatHeader(Text.size());
  message += Text;
  // Before the write: the refusal may come before the write returns.
  RecordSent(Text);
  std::lock_guard guard(FLock);
  FTCPClient->Write(message.data(), message.size(), FWriteTimeout);
}

void TRCPClient::RecordSent(std::string_view Text) {
  TSentCommand sent{RCPRefusedForm(Text), RCPCommandId(Text), GetTickCount32()};
  std::lock_guard guard(FSentLock);
  FSentBytes += sent.Bytes();
  FSent.push_back(std::move(sent));
  while (FSentBytes > RCPSentRecordBytes && !FSent.empty()) {
    FSentBytes -= FSent.front().Bytes();
    FSent.pop_front();
  }
}

std::optional<std::string> TRCPClient::TakeRefusedCommand(std::string_view Command) {
  const std::string form = RCPRefusedForm(Command);
  const uint32_t now = GetTickCount32();
  std::lock_guard guard(FSentLock);
  // Unsigned subtraction stays right across the counter's wrap.
  while (!FSent.empty() && now - FSent.front().Tick > RCPSentRecordAgeMs) {
    FSentBytes -= FSent.front().Bytes();
    FSent.pop_front();
  }
  // The oldest first: Rocrail answers commands in the order they came.
  const auto found = std::find_if(FSent.begin(), FSent.end(),
                                  [&](const TSentCommand& Sent) { return Sent.Form == form; });
  if (found == FSent.end())
    return std::nullopt;
  FSentBytes -= found->Bytes();
  std::string id = std::move(found->Id);
  FSent.erase(found);
  return id;
}

void TRCPClient::DoMessage(TObject* /*Sender*/, IXMLNode XMLNode) {
  if (FOnMessage)
    FOnMessage(this, XMLNode);
}

} // namespace trellink
