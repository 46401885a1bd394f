// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout as a user looks at it: for every mirrored object what each side
// last said and what the bridge last sent it, whether a side has failed to
// confirm a command, and the ids the simulator reported that Rocrail's plan
// does not hold. The controller records into it as traffic flows; windows and
// the headless bridge read copies.
//
// The record has a lock of its own, taken by the reader threads only for the
// few assignments of one event and by a reader of the view only for copying
// what changed since its last look, so that reading never waits for a peer
// (as the controller's lock would, held across sends). Lock order: the
// controller's lock first, then this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/RocIdMatch.h"
#include "bridge/RocObjects.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

namespace trellink {

// A command that its side has not answered within this time counts as not
// confirmed, and so does the object until that side reports it, whatever
// is sent meanwhile.
inline constexpr uint32_t RocConfirmTimeout = 2000;
// The ids the simulator reported that the plan does not hold are kept up to
// this many; the one heard of longest ago goes first.
inline constexpr size_t RocMaxUnknownIds = 1000;
// An event line may be megabytes long, and every reader copies the list, so
// what a row holds is bounded in bytes: an unknown id longer than this is
// kept as its first bytes up to the end of the character that holds the
// last of them, followed by RocCutIdMark. A cut id is thus longer than any
// id kept whole and never mistaken for one; one row counts every id that
// begins alike. What an object's row keeps of a peer's text (a reported
// state, a speed's unit) is bounded the same way.
inline constexpr size_t RocMaxUnknownIdBytes = 256;
inline constexpr std::string_view RocCutIdMark = "\xE2\x80\xA6"; // U+2026

// The track power as Rocrail last reported it; unknown while not connected
// and until a new connection's first report.
enum class TRocTrackPower { tpUnknown, tpOff, tpOn };

enum class TRocObjectStatus {
  osInStep,
  // A report waits for the end of the echo window.
  osHeldBack,
  // The simulator has not reported a switch or signal set there, while it
  // reports others: likely an id it does not know.
  osNotConfirmedByVXM,
  // Rocrail has not broadcast an object it was sent a command for: an id it
  // does not know, or a Rocrail that takes this client as read-only (which
  // it says at once, see TRocObjectRecord::RocReadOnly).
  osNotConfirmedByRoc,
  // A locomotive that Rocrail drives while the track power is off.
  osPowerOff,
};

// One object as copied out of the view.
struct TRocObjectView {
  std::string Id;
  TRocObjectRecord Record;
};

// An id the simulator reported that the plan does not hold.
struct TRocUnknownId {
  std::string Id;
  // The last event that named it.
  int32_t Event = 0;
  uint64_t Count = 0;
  // Milliseconds since the epoch.
  int64_t LastTime = 0;
  uint64_t Version = 0;
};

// The id an unknown-id row holds for Id: Id itself, or its cut form; the
// same for any other text of a peer's that a row keeps.
std::string RocUnknownIdText(std::string_view Id);

// What every object's status depends on besides its own record.
struct TRocLayoutFacts {
  TRocTrackPower Power = TRocTrackPower::tpUnknown;
  // The last switch or signal report of the simulator, any id.
  uint64_t VXMReportSeq = 0;
  // A plan of Rocrail's has been carried out: links can be judged against
  // the objects.
  bool PlanKnown = false;
  // The moment of the copy, as tick count and as milliseconds since the epoch.
  uint32_t NowTick = 0;
  int64_t NowTime = 0;
};

// What changed since a version a reader got before.
struct TRocLayoutChanges {
  // Handed back at the next call.
  uint64_t Version = 0;
  // The registry was rebuilt: Objects is complete, forget every other row.
  bool Reset = false;
  // Changed objects, most recently changed first.
  std::vector<TRocObjectView> Objects;
  // Like Reset for the unknown ids: UnknownIds is complete.
  bool UnknownReset = false;
  // Changed unknown ids, most recently heard of first.
  std::vector<TRocUnknownId> UnknownIds;
  // Rows of unknown ids older than this version are gone (pushed out by
  // newer ones).
  uint64_t UnknownOldest = 0;
  TRocLayoutFacts Facts;
};

// Counts for a one-line report, with the first few ids of each problem.
struct TRocLayoutSummary {
  size_t Objects = 0;
  size_t NotConfirmedByVXM = 0;
  size_t NotConfirmedByRoc = 0;
  size_t UnknownIds = 0;
  // In id order, at most the limit asked for.
  std::vector<std::string> NotConfirmedByVXMIds;
  std::vector<std::string> NotConfirmedByRocIds;
  std::vector<std::string> UnknownIdList;
  // Changes whenever the set of objects not confirmed on either side does
  // (the same set gives the same value; a new one almost surely another).
  uint64_t NotConfirmedDigest = 0;
  // The same for the set of unknown ids (not their counts or times).
  uint64_t UnknownDigest = 0;
  // Unknown ids with the not-confirmed object each most likely stands for,
  // in id order, at most the limit asked for.
  std::vector<TIdLink> Suggestions;
};

// The status of an object from its record.
TRocObjectStatus RocObjectStatus(const TRocObjectRecord& Record, const TRocLayoutFacts& Facts);
// Whether the status may change with time alone (an answer awaited, an
// update held back), so that a reader must look again later.
bool RocObjectStatusMayChange(const TRocObjectRecord& Record);

class TRocLayoutView {
 public:
  TRocLayoutView();
  TRocLayoutView(const TRocLayoutView&) = delete;
  TRocLayoutView& operator=(const TRocLayoutView&) = delete;

  // For readers, from any thread.
  TRocLayoutChanges Changes(uint64_t Since) const;
  TRocLayoutSummary Summary(size_t IdLimit) const;

  // For the controller, under its own lock. An object is added once it is
  // in the registry and removed before it is freed; Clear forgets them all.
  void Add(TRocObject& Object);
  void Remove(TRocObject& Object);
  void Clear();
  // Ids were linked anew or a plan was carried out (Plan): unknown ids that
  // the registry now holds go.
  void PlanLoaded(const std::function<bool(std::string_view Id)>& Holds, bool Plan = false);
  // A Rocrail element or a simulator event reached the object (whether it
  // was taken or held back).
  void RocReported(TRocObject& Object, IXMLNode XMLNode);
  void VXMReported(TRocObject& Object, const TVXMEvent& Event);
  // A simulator event named an id the registry does not hold.
  void UnknownReported(const std::string& Id, const TVXMEvent& Event);
  // The bridge accepted a change of the object from Source.
  void Changed(TRocObject& Object, TRocUpdateSource Source);
  // A command for the object went out; StandStill: the speed sent was 0
  // for want of track power.
  void VXMSent(TRocObject& Object, int StateIndex, bool StandStill);
  void RocSent(TRocObject& Object);
  // The object's simulator id changed (a link was made or removed): what the
  // simulator was sent and said under the old id is forgotten.
  void Relinked(TRocObject& Object);
  // The object's waiting updates changed (held back, applied or dropped).
  void DeferredChanged(TRocObject& Object);
  // Rocrail dropped a command sent for the object: it takes this client as
  // read-only. Until Rocrail reports the object, it is not confirmed by
  // Rocrail.
  void RocReadOnly(TRocObject& Object);
  void SetPower(TRocTrackPower Value);

 private:
  using TUnknownList = std::list<TRocUnknownId>;

  // Orders the objects counted under a status by id.
  struct TByName {
    bool operator()(const TRocObject* A, const TRocObject* B) const {
      return A->Name() < B->Name();
    }
  };
  using TWaiting = std::map<uint64_t, TRocObject*>;

  // Under FLock.
  uint64_t Touch(TRocObject& Object);
  void Unlink(TRocObject& Object);
  // The object's place among the waiting commands and in the counts follows
  // its record; Forget takes it out of both.
  void Reclassify(TRocObject& Object) const;
  void Count(TRocObject& Object) const;
  void Forget(TRocObject& Object) const;
  // Commands whose time ran out by Tick count as not confirmed.
  void Expire(uint32_t Tick) const;
  void ForgetUnknown(std::string_view Id);
  // Takes an unknown id out of the list, its index and the digest; the next.
  TUnknownList::iterator EraseUnknown(TUnknownList::iterator Item);
  TRocLayoutFacts FactsNow() const;

  mutable std::mutex FLock;
  uint64_t FVersion = 1;
  // Readers that last looked before this version must start again.
  uint64_t FResetVersion = 1;
  uint64_t FUnknownResetVersion = 1;
  // Objects by their last change, through their change links.
  TRocObject* FNewest = nullptr;
  TRocObject* FOldest = nullptr;
  size_t FCount = 0;
  // Newest first; the index points into the list, whose texts do not move.
  TUnknownList FUnknown;
  std::unordered_map<std::string_view, TUnknownList::iterator> FUnknownIndex;
  // The counts are kept as objects change, so that a summary costs the same
  // for any plan and nothing walks the objects. Commands that wait for an
  // answer and have not counted as not confirmed yet, by the sequence number
  // of the first (which orders them by its tick count too): time moves only
  // their fronts on. The simulator's also wait for a report of any other
  // switch or signal since, which moves the same front.
  mutable TWaiting FVXMWaiting;
  mutable TWaiting FRocWaiting;
  // The objects counted as not confirmed, by id, with a digest of both.
  mutable std::set<TRocObject*, TByName> FByVXM;
  mutable std::set<TRocObject*, TByName> FByRoc;
  mutable uint64_t FDigest = 0;
  // The sum of the unknown ids' hashes, kept as ids come and go.
  uint64_t FUnknownDigest = 0;
  TRocTrackPower FPower = TRocTrackPower::tpUnknown;
  bool FPlanKnown = false;
  uint64_t FVXMReportSeq = 0;
};

} // namespace trellink
