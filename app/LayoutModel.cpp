// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LayoutModel.h"

#include <algorithm>
#include <optional>

#include <QColor>
#include <QDateTime>
#include <QStringList>

#include "app/Translation.h"
#include "foundation/Utils.Text.h"

namespace trellink {

namespace {

QString Utf8(const std::string& Text) {
  return QString::fromStdString(Text);
}

QString TimeText(int64_t Time) {
  if (Time == 0)
    return {};
  // The local time is read from the system's zone data each time; within
  // one second the text is the same, and most times shown are of the last
  // second or so.
  struct TLast {
    int64_t Second = 0;
    bool Valid = false;
    QString Text;
  };
  thread_local TLast last;
  const int64_t second = Time >= 0 ? Time / 1000 : -((-Time + 999) / 1000);
  if (!last.Valid || last.Second != second) {
    last.Text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss"));
    last.Second = second;
    last.Valid = true;
  }
  return last.Text;
}

QString KindText(TRocObjectKind Kind) {
  switch (Kind) {
  case TRocObjectKind::okSwitch:
    return _("switch");
  case TRocObjectKind::okSignal:
    return _("signal");
  case TRocObjectKind::okFeedback:
    return _("feedback sensor");
  case TRocObjectKind::okLoco:
    return _("locomotive");
  }
  return {};
}

QString SensorText(const std::string& State) {
  return State == "true" ? _("occupied") : _("free");
}

QString LightsText(const std::string& Lights) {
  return Lights == "1" ? _("on") : Lights == "0" ? _("off") : Utf8(Lights);
}

// A cell's whole text, and below it the peer's own word where the cell
// shows it in other words.
QString ToolTipText(const QString& Text, const QString& PeerText, const QString& PeerLine) {
  if (Text.isEmpty() || PeerText.isEmpty() || PeerText == Text)
    return Text;
  return Text + QLatin1Char('\n') + PeerLine.arg(PeerText);
}

// Rocrail's speed with its unit, the direction and the lights.
QString RocLocoText(const TRocObjectRecord& Record) {
  const QString unit = Record.RocMode == "percent"                         ? QStringLiteral("%")
                       : Record.RocMode.empty() || Record.RocMode == "kmh" ? QStringLiteral("km/h")
                                                                           : Utf8(Record.RocMode);
  return QStringLiteral("%1 %2, %3, %4")
      .arg(Utf8(Record.RocState), unit, Record.RocForward ? _("forwards") : _("backwards"),
           Record.RocLights ? _("lights on") : _("lights off"));
}

// A side's last report, said to be older than the last command sent it:
// it is no answer to that command.
QString Reported(const QString& Text, uint64_t ReportSeq, uint64_t SentSeq) {
  if (Text.isEmpty() || SentSeq <= ReportSeq)
    return Text;
  return _("%1 (reported before the last command)").arg(Text);
}

// Texts and their counts in the catalogue: one for 1, one for the rest.
QString Counted(size_t Count, const char* One, const char* Many) {
  return (Count == 1 ? _(One) : _(Many)).arg(Count);
}

} // namespace

QString RocStateText(const std::string& State) {
  // Rocrail's words for a switch's route and a signal's aspect.
  if (SameTextASCII(State, "straight"))
    return _("straight");
  if (SameTextASCII(State, "turnout"))
    return _("turnout");
  if (SameTextASCII(State, "left"))
    return _("left");
  if (SameTextASCII(State, "right"))
    return _("right");
  if (SameTextASCII(State, "red"))
    return _("red");
  if (SameTextASCII(State, "green"))
    return _("green");
  if (SameTextASCII(State, "yellow"))
    return _("yellow");
  if (SameTextASCII(State, "white"))
    return _("white");
  return Utf8(State);
}

QString StatusText(TRocObjectStatus Status, int64_t Due) {
  switch (Status) {
  case TRocObjectStatus::osInStep:
    return _("in step");
  case TRocObjectStatus::osHeldBack:
    return _("held back until %1").arg(TimeText(Due));
  case TRocObjectStatus::osNotConfirmedByVXM:
    return _("not confirmed by the simulator");
  case TRocObjectStatus::osNotConfirmedByRoc:
    return _("not confirmed by Rocrail");
  case TRocObjectStatus::osPowerOff:
    return _("track power off");
  }
  return {};
}

QString LinkedIdText(const TRocObjectView& View) {
  if (View.Record.VXMId.empty())
    return Utf8(View.Id);
  return _("%1 (simulator: %2)").arg(Utf8(View.Id), Utf8(View.Record.VXMId));
}

QString LinkConflictText(const TRocLinkState& State) {
  const QString roc = Utf8(State.Link.Rocrail);
  const QString vxm = Utf8(State.Link.Simulator);
  switch (State.Conflict) {
  case TRocLinkConflict::lcNone:
    return {};
  case TRocLinkConflict::lcRocIdNotInPlan:
    return _("Rocrail's plan holds no object %1: correct the Rocrail id or remove this link")
        .arg(roc);
  case TRocLinkConflict::lcRocIdLinkedBefore:
    if (State.Other)
      return _("an earlier link names %1 as well (with the simulator's %2): remove one of the two "
               "links")
          .arg(roc, Utf8(State.Other->Simulator));
    return _("an earlier link names %1 as well: remove one of the two links").arg(roc);
  case TRocLinkConflict::lcVXMIdLinkedBefore:
    if (State.Other)
      return _("an earlier link names the simulator's %1 as well (with Rocrail's %2): remove one "
               "of the two links")
          .arg(vxm, Utf8(State.Other->Rocrail));
    return _("an earlier link names the simulator's %1 as well: remove one of the two links")
        .arg(vxm);
  case TRocLinkConflict::lcVXMIdInPlan:
    return _("Rocrail's plan holds %1 as an object of its own, which keeps that id: link %2 to "
             "another simulator id or remove this link")
        .arg(vxm, roc);
  }
  return {};
}

QString LinkProblemText(const TRocLinkCheck& Check, const std::string& RocId,
                        const std::string& VXMId) {
  const QString roc = Utf8(RocId);
  const QString vxm = Utf8(VXMId);
  switch (Check.Problem) {
  case TRocLinkProblem::lpNone:
    return {};
  case TRocLinkProblem::lpEmptyId:
    return _("Type the id the simulator knows the object by.");
  case TRocLinkProblem::lpBadCharacter:
    return _("The simulator's lines cannot carry a ';' or a line break in an id.");
  case TRocLinkProblem::lpSameId:
    return _("%1 is the object's own id: it needs no link.").arg(vxm);
  case TRocLinkProblem::lpRocIdNotInPlan:
    return _("Rocrail's plan holds no object %1.").arg(roc);
  case TRocLinkProblem::lpVXMIdLinked:
    return _("The simulator's %1 is linked to Rocrail's %2 already: remove that link first.")
        .arg(vxm, Utf8(Check.Other));
  case TRocLinkProblem::lpVXMIdInPlan:
    return _("Rocrail's plan holds %1 as an object of its own, which keeps that id.").arg(vxm);
  case TRocLinkProblem::lpExists:
    return _("%1 is linked to the simulator's %2 already.").arg(roc, vxm);
  }
  return {};
}

QString LayoutCountLine(size_t Objects, size_t NotConfirmed, size_t UnknownIds) {
  return Counted(Objects, "%1 object", "%1 objects") + QStringLiteral(", ") +
         _("%1 not confirmed").arg(NotConfirmed) + QStringLiteral(", ") +
         Counted(UnknownIds, "%1 unknown id from the simulator",
                 "%1 unknown ids from the simulator");
}

QString RowsAsText(const QAbstractItemModel& Model, const QList<int>& Rows) {
  QStringList lines;
  QStringList fields;
  const int columns = Model.columnCount();
  for (int column = 0; column < columns; ++column)
    fields << Model.headerData(column, Qt::Horizontal).toString();
  lines << fields.join(QLatin1Char('\t'));
  for (const int row : Rows) {
    fields.clear();
    for (int column = 0; column < columns; ++column) {
      // A tab or a line break inside an id must not split the line.
      const QModelIndex index = Model.index(row, column);
      const QVariant copy = index.data(LayoutCopyRole);
      QString text = copy.isValid() ? copy.toString() : index.data().toString();
      text.replace(QLatin1Char('\t'), QLatin1Char(' '));
      text.replace(QLatin1Char('\n'), QLatin1Char(' '));
      text.replace(QLatin1Char('\r'), QLatin1Char(' '));
      fields << text;
    }
    lines << fields.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// --- TLayoutModel --------------------------------------------------------------

TLayoutModel::TLayoutModel(QObject* Parent) : QAbstractTableModel(Parent) {}

size_t TLayoutModel::StatusCount(TRocObjectStatus Status) const {
  return FStatusCounts[static_cast<size_t>(Status)];
}

size_t TLayoutModel::NotConfirmed() const {
  return StatusCount(TRocObjectStatus::osNotConfirmedByVXM) +
         StatusCount(TRocObjectStatus::osNotConfirmedByRoc);
}

int TLayoutModel::RowOf(const std::string& Id) const {
  const auto found = FIndex.find(Id);
  return found == FIndex.end() ? -1 : static_cast<int>(found->second);
}

std::vector<TRocLinkCandidate> TLayoutModel::LinkCandidates() const {
  std::vector<TRocLinkCandidate> result;
  result.reserve(FRows.size());
  for (const TRow& row : FRows)
    result.push_back({row.View.Id, row.View.Record.Kind,
                      row.Status == TRocObjectStatus::osNotConfirmedByVXM,
                      !row.View.Record.VXMId.empty()});
  return result;
}

std::vector<TRocLinkCandidate> TLayoutModel::NotConfirmedByVXM() const {
  std::vector<TRocLinkCandidate> result;
  // Only an object awaiting an answer can be not confirmed.
  for (const size_t index : FTimed) {
    const TRow& row = FRows[index];
    if (row.Status == TRocObjectStatus::osNotConfirmedByVXM)
      result.push_back({row.View.Id, row.View.Record.Kind, true, !row.View.Record.VXMId.empty()});
  }
  return result;
}

void TLayoutModel::SetStatus(size_t Row, TRocObjectStatus Status) {
  TRocObjectStatus& current = FRows[Row].Status;
  --FStatusCounts[static_cast<size_t>(current)];
  current = Status;
  ++FStatusCounts[static_cast<size_t>(current)];
}

void TLayoutModel::Track(size_t Row) {
  const TRow& row = FRows[Row];
  if (RocObjectStatusMayChange(row.View.Record))
    FTimed.insert(Row);
  else
    FTimed.erase(Row);
}

void TLayoutModel::Apply(const TRocLayoutChanges& Changes) {
  const bool powerChanged = Changes.Facts.Power != FFacts.Power;
  FFacts = Changes.Facts;
  if (Changes.Reset) {
    beginResetModel();
    FRows.clear();
    FIndex.clear();
    FTimed.clear();
    FStatusCounts = {};
    // Oldest change first: a fresh plan then lists its objects in its order.
    FRows.reserve(Changes.Objects.size());
    for (auto it = Changes.Objects.rbegin(); it != Changes.Objects.rend(); ++it) {
      FIndex.emplace(it->Id, FRows.size());
      const TRocObjectStatus status = RocObjectStatus(it->Record, FFacts);
      ++FStatusCounts[static_cast<size_t>(status)];
      FRows.push_back({*it, status});
      Track(FRows.size() - 1);
    }
    endResetModel();
    return;
  }

  std::vector<const TRocObjectView*> added;
  for (auto it = Changes.Objects.rbegin(); it != Changes.Objects.rend(); ++it) {
    const auto found = FIndex.find(it->Id);
    if (found == FIndex.end()) {
      added.push_back(&*it);
      continue;
    }
    const size_t row = found->second;
    FRows[row].View.Record = it->Record;
    SetStatus(row, RocObjectStatus(it->Record, FFacts));
    Track(row);
    emit dataChanged(index(static_cast<int>(row), 0),
                     index(static_cast<int>(row), lcColumnCount - 1));
  }
  if (!added.empty()) {
    const int first = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    for (const TRocObjectView* view : added) {
      FIndex.emplace(view->Id, FRows.size());
      const TRocObjectStatus status = RocObjectStatus(view->Record, FFacts);
      ++FStatusCounts[static_cast<size_t>(status)];
      FRows.push_back({*view, status});
      Track(FRows.size() - 1);
    }
    endInsertRows();
  }

  // Time alone moves these; the track power moves every locomotive.
  const auto recheck = [this](size_t Row) {
    const TRocObjectStatus status = RocObjectStatus(FRows[Row].View.Record, FFacts);
    if (status == FRows[Row].Status)
      return;
    SetStatus(Row, status);
    emit dataChanged(index(static_cast<int>(Row), lcStatus),
                     index(static_cast<int>(Row), lcStatus));
  };
  for (const size_t row : FTimed)
    recheck(row);
  if (powerChanged)
    for (size_t row = 0; row < FRows.size(); ++row)
      if (FRows[row].View.Record.Kind == TRocObjectKind::okLoco)
        recheck(row);
}

int TLayoutModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TLayoutModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : lcColumnCount;
}

QString TLayoutModel::Text(const TRow& Row, int Column, bool PeerWords) const {
  const TRocObjectRecord& record = Row.View.Record;
  const bool loco = record.Kind == TRocObjectKind::okLoco;
  const bool sensor = record.Kind == TRocObjectKind::okFeedback;
  switch (Column) {
  case lcKind:
    return KindText(record.Kind);
  case lcId:
    return LinkedIdText(Row.View);
  case lcRocrail:
    if (record.RocReportSeq == 0)
      return {};
    return Reported(loco        ? RocLocoText(record)
                    : PeerWords ? Utf8(record.RocState)
                    : sensor    ? SensorText(record.RocState)
                                : RocStateText(record.RocState),
                    record.RocReportSeq, record.RocSentSeq);
  case lcSentToVXM:
    if (loco && !record.VXMSent.empty())
      return _("speed %1, lights %2")
          .arg(Utf8(record.VXMSent),
               PeerWords ? Utf8(record.VXMSentLights) : LightsText(record.VXMSentLights));
    return Utf8(record.VXMSent);
  case lcReportedByVXM:
    if (sensor && !record.VXMReported.empty())
      return PeerWords ? Utf8(record.VXMReported) : SensorText(record.VXMReported);
    return Reported(Utf8(record.VXMReported), record.VXMReportSeq, record.VXMSentSeq);
  case lcChanged:
    return TimeText(record.ChangeTime);
  case lcChangedBy:
    if (record.ChangeTime == 0)
      return {};
    return record.ChangeSource == TRocUpdateSource::rsRoc ? _("Rocrail") : _("simulator");
  case lcStatus: {
    // Rocrail has said why.
    if (Row.Status == TRocObjectStatus::osNotConfirmedByRoc && record.RocReadOnly)
      return _("not confirmed by Rocrail (it takes Trellink for a read-only client)");
    const int64_t due = FFacts.NowTime + static_cast<int32_t>(record.HeldBackDue - FFacts.NowTick);
    return StatusText(Row.Status, due);
  }
  default:
    return {};
  }
}

QVariant TLayoutModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= static_cast<int>(FRows.size()))
    return {};
  const TRow& row = FRows[static_cast<size_t>(Index.row())];
  switch (Role) {
  case Qt::DisplayRole:
    return Text(row, Index.column());
  case LayoutSortRole:
    // Kinds in a fixed order, each by id.
    if (Index.column() == lcKind)
      return QStringLiteral("%1\t%2")
          .arg(static_cast<int>(row.View.Record.Kind))
          .arg(Utf8(row.View.Id));
    if (Index.column() == lcChanged)
      return QVariant::fromValue<qlonglong>(row.View.Record.ChangeTime);
    if (Index.column() == lcStatus)
      return static_cast<int>(row.Status);
    return Text(row, Index.column());
  case LayoutCopyRole:
    if (Index.column() == lcRocrail || Index.column() == lcSentToVXM ||
        Index.column() == lcReportedByVXM)
      return Text(row, Index.column(), true);
    return {};
  case Qt::ToolTipRole:
    // The whole text of a cell too narrow for it; the time with its date.
    switch (Index.column()) {
    case lcRocrail:
      return ToolTipText(Text(row, lcRocrail), Text(row, lcRocrail, true), _("Rocrail's word: %1"));
    case lcSentToVXM:
    case lcReportedByVXM:
      return ToolTipText(Text(row, Index.column()), Text(row, Index.column(), true),
                         _("The simulator's word: %1"));
    case lcChanged:
      if (row.View.Record.ChangeTime == 0)
        return {};
      return QDateTime::fromMSecsSinceEpoch(row.View.Record.ChangeTime)
          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
      return Text(row, Index.column());
    }
  case Qt::ForegroundRole:
    if (Index.column() == lcStatus && (row.Status == TRocObjectStatus::osNotConfirmedByVXM ||
                                       row.Status == TRocObjectStatus::osNotConfirmedByRoc))
      return QColor(176, 0, 32);
    return {};
  default:
    return {};
  }
}

QVariant TLayoutModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal && Role == Qt::ToolTipRole) {
    switch (Section) {
    case lcKind:
      return _("Switch, signal, feedback sensor or locomotive");
    case lcId:
      return _("Rocrail's id, and the simulator's where a link makes them differ");
    case lcRocrail:
      return _("What Rocrail last reported (its own word in each cell's tooltip)");
    case lcSentToVXM:
      return _("What Trellink last sent the simulator");
    case lcReportedByVXM:
      return _("What the simulator last reported");
    case lcChanged:
      return _("When Trellink last took a change");
    case lcChangedBy:
      return _("Which side that change came from");
    case lcStatus:
      return _("Whether both sides are in step, and if not, why");
    default:
      return {};
    }
  }
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(Section, Orientation, Role);
  switch (Section) {
  case lcKind:
    return _("Kind");
  case lcId:
    return _("Id");
  case lcRocrail:
    return _("Rocrail");
  case lcSentToVXM:
    return _("Simulator (sent)");
  case lcReportedByVXM:
    return _("Simulator (reported)");
  case lcChanged:
    return _("Changed");
  case lcChangedBy:
    return _("From");
  case lcStatus:
    return _("Status");
  default:
    return {};
  }
}

// --- TUnknownIdsModel ------------------------------------------------------------

TUnknownIdsModel::TUnknownIdsModel(QObject* Parent) : QAbstractTableModel(Parent) {}

void TUnknownIdsModel::Reindex() {
  FIndex.clear();
  for (size_t row = 0; row < FRows.size(); ++row)
    FIndex.emplace(FRows[row].Id, row);
}

void TUnknownIdsModel::Apply(const TRocLayoutChanges& Changes) {
  if (Changes.UnknownReset) {
    beginResetModel();
    FRows.assign(Changes.UnknownIds.rbegin(), Changes.UnknownIds.rend());
    Reindex();
    endResetModel();
    return;
  }
  // Rows pushed out by newer ones go first, from the back so that the rows
  // before each stay where they are.
  bool removed = false;
  for (size_t row = FRows.size(); row-- > 0;) {
    if (FRows[row].Version >= Changes.UnknownOldest)
      continue;
    beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(row));
    endRemoveRows();
    removed = true;
  }
  if (removed)
    Reindex();
  for (auto it = Changes.UnknownIds.rbegin(); it != Changes.UnknownIds.rend(); ++it) {
    const auto found = FIndex.find(it->Id);
    if (found != FIndex.end()) {
      const int row = static_cast<int>(found->second);
      FRows[found->second] = *it;
      emit dataChanged(index(row, 0), index(row, ucColumnCount - 1));
      continue;
    }
    const int row = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FIndex.emplace(it->Id, FRows.size());
    FRows.push_back(*it);
    endInsertRows();
  }
}

void TUnknownIdsModel::SetSuggestions(const TRocSuggestions& Suggestions) {
  // Built anew, so that ids gone from the list leave nothing behind.
  std::unordered_map<std::string, std::string> suggestions;
  std::vector<int> changed;
  for (size_t row = 0; row < FRows.size(); ++row) {
    std::optional<std::string> suggestion = Suggestions.For(FRows[row].Id, FRows[row].Event);
    if (suggestion)
      suggestions.emplace(FRows[row].Id, *suggestion);
    const auto now = suggestions.find(FRows[row].Id);
    const auto old = FSuggestions.find(FRows[row].Id);
    const bool same = (now == suggestions.end()) == (old == FSuggestions.end()) &&
                      (now == suggestions.end() || now->second == old->second);
    if (!same)
      changed.push_back(static_cast<int>(row));
  }
  FSuggestions.swap(suggestions);
  for (const int row : changed)
    emit dataChanged(index(row, ucSuggestion), index(row, ucSuggestion));
}

std::string TUnknownIdsModel::SuggestionFor(const std::string& Id) const {
  const auto found = FSuggestions.find(Id);
  return found != FSuggestions.end() ? found->second : std::string();
}

int TUnknownIdsModel::RowOf(const std::string& Id) const {
  const auto found = FIndex.find(Id);
  return found == FIndex.end() ? -1 : static_cast<int>(found->second);
}

std::vector<TRocUnknownReport> TUnknownIdsModel::Reports() const {
  std::vector<TRocUnknownReport> result;
  result.reserve(FRows.size());
  for (const TRocUnknownId& row : FRows)
    result.push_back({row.Id, row.Event});
  return result;
}

int TUnknownIdsModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TUnknownIdsModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ucColumnCount;
}

QVariant TUnknownIdsModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= static_cast<int>(FRows.size()))
    return {};
  const TRocUnknownId& row = FRows[static_cast<size_t>(Index.row())];
  if (Role == LayoutSortRole) {
    switch (Index.column()) {
    case ucEvent:
      return row.Event;
    case ucCount:
      return QVariant::fromValue<qulonglong>(row.Count);
    case ucLastTime:
      return QVariant::fromValue<qlonglong>(row.LastTime);
    default:
      break;
    }
  } else if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole) {
    // The tooltip: the whole text of a cell too narrow for it.
    return {};
  }
  switch (Index.column()) {
  case ucId:
    return Utf8(row.Id);
  case ucEvent:
    return QString::number(row.Event);
  case ucCount:
    return QString::number(row.Count);
  case ucLastTime:
    return TimeText(row.LastTime);
  case ucSuggestion: {
    const std::string suggestion = SuggestionFor(row.Id);
    return suggestion.empty() ? QString() : _("probably %1").arg(Utf8(suggestion));
  }
  default:
    return {};
  }
}

QVariant TUnknownIdsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal && Role == Qt::ToolTipRole) {
    switch (Section) {
    case ucId:
      return _("An id the simulator reported that Rocrail's plan does not hold");
    case ucEvent:
      return _("The number of the simulator's event that reported it");
    case ucCount:
      return _("How often the simulator reported it");
    case ucLastTime:
      return _("When the simulator last reported it");
    case ucSuggestion:
      return _("The Rocrail object it most likely stands for");
    default:
      return {};
    }
  }
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(Section, Orientation, Role);
  switch (Section) {
  case ucId:
    return _("Id");
  case ucEvent:
    return _("Event");
  case ucCount:
    return _("Count");
  case ucLastTime:
    return _("Last time");
  case ucSuggestion:
    return _("Suggestion");
  default:
    return {};
  }
}

// --- TLayoutFilterModel ----------------------------------------------------------

TLayoutFilterModel::TLayoutFilterModel(QList<int> Columns, QObject* Parent)
    : QSortFilterProxyModel(Parent), FColumns(std::move(Columns)) {
  setSortRole(LayoutSortRole);
  setSortCaseSensitivity(Qt::CaseInsensitive);
  // Rows re-sort as their values change, not only when a title is clicked.
  setDynamicSortFilter(true);
}

void TLayoutFilterModel::SetFilterText(const QString& Value) {
  if (Value == FFilterText)
    return;
  FFilterText = Value;
  invalidateFilter();
}

bool TLayoutFilterModel::filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const {
  const QString text = FFilterText.trimmed();
  if (text.isEmpty())
    return true;
  const QAbstractItemModel* source = sourceModel();
  return std::any_of(FColumns.begin(), FColumns.end(), [&](int Column) {
    return source->index(SourceRow, Column, SourceParent)
        .data()
        .toString()
        .contains(text, Qt::CaseInsensitive);
  });
}

} // namespace trellink
