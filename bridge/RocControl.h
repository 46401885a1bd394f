// The bridge controller: owns both peer clients, mirrors the layout objects,
// routes every real change to the other side, and connects, checks and
// disconnects the peers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/RocObjects.h"
#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

namespace trellink {

class TGeneralSettings;
class TRCPClient;
class TVXMClient;

// Observers of the traffic, called on the reader threads after handling.
using TVXMEventFunc = TMethod<void(TObject* Sender, const TVXMEvent& Event)>;
using TRocMessageFunc = TMethod<void(TObject* Sender, IXMLNode XMLNode)>;

class TRocControl : public TObject {
public:
  // Settings are referenced, not owned, and must outlive the controller.
  // Construction runs the first connection check.
  explicit TRocControl(TGeneralSettings* Settings);
  ~TRocControl() override;
  TRocControl(const TRocControl&) = delete;
  TRocControl& operator=(const TRocControl&) = delete;

  // Starts connecting; with Wait, returns only when the attempt is over.
  void Connect(bool Wait);
  // Ends any connect attempt and closes both connections.
  void Disconnect();
  // Requests the whole plan from Rocrail.
  void Resync();

  TRocConnectionState ConnectionState() const { return FConnectionState; }

  TNotifyEvent OnConnectionStateChanged() const { return FOnConnectionStateChanged; }
  void SetOnConnectionStateChanged(TNotifyEvent Value) { FOnConnectionStateChanged = Value; }
  TVXMEventFunc OnVXMEvent() const;
  void SetOnVXMEvent(TVXMEventFunc Value);
  TRocMessageFunc OnRocMessage() const;
  void SetOnRocMessage(TRocMessageFunc Value);

  // The rest is declared by the implementation.
};

} // namespace trellink
