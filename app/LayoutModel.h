// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window's tables: the mirrored objects with both sides' states
// and a status each, and the ids the simulator reported that Rocrail's plan
// does not hold. Both models take the controller's changes since their last
// look (TRocLayoutChanges) and touch only the rows those name, plus the few
// rows whose status may change with time alone.
//
// Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractTableModel>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

#include "bridge/RocIdMap.h"
#include "bridge/RocLayoutView.h"
#include "bridge/RocLinkEditor.h"

namespace trellink {

// The role that sorts: times and statuses as numbers, the rest as text.
inline constexpr int LayoutSortRole = Qt::UserRole;
// What Copy takes of a cell whose text shows a peer's word in the user's
// language: the peer's own word ("straight", "true"); nothing for the
// other cells, whose text is taken as shown.
inline constexpr int LayoutCopyRole = Qt::UserRole + 1;

class TLayoutModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn {
    lcKind,
    lcId,
    lcRocrail,
    lcSentToVXM,
    lcReportedByVXM,
    lcChanged,
    lcChangedBy,
    lcStatus,
    lcColumnCount
  };

  explicit TLayoutModel(QObject* Parent = nullptr);

  // Takes what changed and looks again at the rows whose status may have
  // changed meanwhile.
  void Apply(const TRocLayoutChanges& Changes);

  // Rows with either "not confirmed" status.
  size_t NotConfirmed() const;
  size_t StatusCount(TRocObjectStatus Status) const;
  // The row of an id, or -1.
  int RowOf(const std::string& Id) const;
  TRocObjectStatus StatusAt(int Row) const { return FRows.at(static_cast<size_t>(Row)).Status; }
  const TRocObjectView& ViewAt(int Row) const { return FRows.at(static_cast<size_t>(Row)).View; }
  // Every object as a candidate for a link.
  std::vector<TRocLinkCandidate> LinkCandidates() const;
  // Only the objects not confirmed by the simulator (few, and cheap to find).
  std::vector<TRocLinkCandidate> NotConfirmedByVXM() const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;

  // What the statuses depend on besides the rows, as of the last Apply.
  const TRocLayoutFacts& Facts() const { return FFacts; }

 private:
  struct TRow {
    TRocObjectView View;
    TRocObjectStatus Status = TRocObjectStatus::osInStep;
  };

  void SetStatus(size_t Row, TRocObjectStatus Status);
  void Track(size_t Row);
  // PeerWords keeps the states in the peers' own words.
  QString Text(const TRow& Row, int Column, bool PeerWords = false) const;

  std::vector<TRow> FRows;
  std::unordered_map<std::string, size_t> FIndex;
  // Rows whose status may change without a change of their record.
  std::unordered_set<size_t> FTimed;
  std::array<size_t, 5> FStatusCounts{};
  TRocLayoutFacts FFacts;
};

class TUnknownIdsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { ucId, ucEvent, ucCount, ucLastTime, ucSuggestion, ucColumnCount };

  explicit TUnknownIdsModel(QObject* Parent = nullptr);

  void Apply(const TRocLayoutChanges& Changes);
  // Says for each id which object it most likely stands for.
  void SetSuggestions(const TRocSuggestions& Suggestions);
  // The Rocrail id suggested for an unknown id, or empty.
  std::string SuggestionFor(const std::string& Id) const;
  const TRocUnknownId& RowAt(int Row) const { return FRows.at(static_cast<size_t>(Row)); }
  int RowOf(const std::string& Id) const;
  std::vector<TRocUnknownReport> Reports() const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;

 private:
  void Reindex();

  std::vector<TRocUnknownId> FRows;
  std::unordered_map<std::string, size_t> FIndex;
  // Unknown id to the Rocrail id it most likely stands for.
  std::unordered_map<std::string, std::string> FSuggestions;
};

// Keeps the rows whose text in one of the given columns holds the filter
// text, ignoring letter case; sorts by LayoutSortRole.
class TLayoutFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  TLayoutFilterModel(QList<int> Columns, QObject* Parent = nullptr);

  QString FilterText() const { return FFilterText; }
  void SetFilterText(const QString& Value);

 protected:
  bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;

 private:
  QList<int> FColumns;
  QString FFilterText;
};

// The given rows of a model as tab-separated text, the column titles first,
// one line each (for a bug report); a cell with a LayoutCopyRole text gives
// that.
QString RowsAsText(const QAbstractItemModel& Model, const QList<int>& Rows);

// "214 objects, 3 not confirmed, 2 unknown ids from the simulator".
QString LayoutCountLine(size_t Objects, size_t NotConfirmed, size_t UnknownIds);

// An object's id, with the simulator's when a link makes it differ.
QString LinkedIdText(const TRocObjectView& View);
// Why a link does not hold and what to do, in words; empty for one that
// holds.
QString LinkConflictText(const TRocLinkState& State);
// Why a link asked for was not made, in words; empty when it was.
QString LinkProblemText(const TRocLinkCheck& Check, const std::string& RocId,
                        const std::string& VXMId);

// Rocrail's word for a switch's or signal's state in the user's language;
// a word Trellink does not know stays as Rocrail wrote it.
QString RocStateText(const std::string& State);

// A status in words; Due is when a held-back update is applied.
QString StatusText(TRocObjectStatus Status, int64_t Due);

} // namespace trellink
