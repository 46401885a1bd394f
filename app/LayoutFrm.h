// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window: one row per mirrored object with what Rocrail last
// reported, what the bridge sent the simulator and what the simulator
// reported, the last accepted change and a status; below them the ids the
// simulator reported that Rocrail's plan does not hold. A filter box, sortable
// columns, a count line, and copying the selected rows as text. Where the two
// sides name an object differently, the window links the two ids: from an
// unknown id to a Rocrail object (near matches offered first), from a Rocrail
// object to a simulator id typed or picked among the unknown ones (for a
// simulator that never reports the object), all that differ only in letter
// case or spaces at once, and a list of every link with what keeps one from
// holding. The link operations and their checks are TRocLinkEditor's.
//
// While shown, it asks the controller what changed at most RefreshInterval
// apart; while hidden it does nothing at all and catches up when shown again.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "bridge/RocLinkEditor.h"

class QHBoxLayout;
class QMenu;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;

namespace Ui {
class LayoutForm;
}

namespace trellink {

class TObject;
class TLayoutFilterModel;
class TLayoutModel;
class TRocControl;
struct TRocObjectView;
class TUnknownIdsModel;

class TLayoutForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int RefreshInterval = 100;

  explicit TLayoutForm(QWidget* Owner = nullptr);
  ~TLayoutForm() override;

  // Not owned; none detaches the window.
  TRocControl* RocControl() const { return FRocControl; }
  void SetRocControl(TRocControl* Value);

  // Where links are kept and made. Not owned; none offers no linking.
  TIdLinkSettings* IdLinkSettings() const { return FIdLinkSettings; }
  void SetIdLinkSettings(TIdLinkSettings* Value);

  const TRocLinkEditor& LinkEditor() const { return FLinkEditor; }
  // The Rocrail ids an unknown id may be linked to, near matches first.
  std::vector<std::string> LinkCandidates(const std::string& VXMId) const;
  // The simulator ids offered for a Rocrail object: the unknown ids it may
  // stand for, near matches first.
  std::vector<std::string> VXMIdCandidates(const std::string& RocId) const;
  // Links a simulator id to a Rocrail object (saved at once), in place of
  // the object's links so far. Returns why it was not made, empty when it was.
  QString LinkIds(const std::string& RocId, const std::string& VXMId);
  // Asks for the simulator id of a Rocrail object and links it; what kept
  // it from being made is told through Inform.
  // By value: the id must outlive the dialog, during which the rows may change.
  void LinkObject(std::string RocId);
  // Removes every link of a Rocrail object.
  void RemoveLinksOf(const std::string& RocId);
  // The links that differ only in letter case or spaces; made once Confirm
  // agrees to the list shown it. Returns how many were made.
  std::vector<TIdLink> CaseLinks() const;
  int LinkAllCaseMatches();
  // Asks the user; a test may answer in its place.
  using TConfirm = std::function<bool(const QString& Text)>;
  void SetConfirm(TConfirm Value) { FConfirm = std::move(Value); }
  // Asks for a simulator id for RocId, offering Candidates; Problem tells
  // what keeps a text from being linked (empty when nothing does). Empty
  // when the user cancelled.
  using TProblem = std::function<QString(const QString& VXMId)>;
  using TAskVXMId = std::function<std::optional<QString>(
      const QString& RocId, const QStringList& Candidates, const TProblem& Problem)>;
  void SetAskVXMId(TAskVXMId Value) { FAskVXMId = std::move(Value); }
  using TInform = std::function<void(const QString& Text)>;
  void SetInform(TInform Value) { FInform = std::move(Value); }
  // The menu of an object's row (a row of Model()); null when it offers
  // nothing.
  std::unique_ptr<QMenu> ObjectMenu(int Row);
  // Links the object of the current row (keyboard-reachable).
  QPushButton* LinkObjectButton() const { return FLinkObjectButton; }
  QTableWidget* LinksView() const { return FLinksView; }

  // Takes what changed now (the timer does so while the window is shown).
  void Refresh();
  // The selected rows of both tables as tab-separated text, and the same put
  // on the clipboard.
  QString SelectedRowsAsText() const;
  void CopySelectedRows();

  TLayoutModel* Model() const { return FModel; }
  TUnknownIdsModel* UnknownModel() const { return FUnknownModel; }
  TLayoutFilterModel* ObjectsFilter() const { return FObjectsFilter; }
  QTableView* ObjectsView() const;
  QTableView* UnknownView() const;
  QString CountText() const;
  void SetFilterText(const QString& Value);
  // Refreshes done so far (tests).
  uint64_t RefreshCount() const { return FRefreshCount; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void FormCreate();
  void CreateLinkControls();
  void IdLinksChanged(TObject* Sender);
  void RefreshLinks();
  void ObjectsMenu(const QPoint& Position);
  // The source row of the objects view's current row, or -1.
  int CurrentObjectRow() const;
  void CurrentObjectChanged();
  void UnknownMenu(const QPoint& Position);
  // The one selected row of the links table, or -1.
  int SelectedLinkRow() const;
  void LinkSelectionChanged();
  void RemoveSelectedLink();
  // The status column stays in view: the other columns give up room.
  void FitColumns();
  // Changed: the rows to look at, of those on screen; all on screen if null.
  bool GrowContentWidths(const std::vector<TRocObjectView>* Changed);
  // The link buttons beside the filter, or in a row of their own below it
  // where the window is too narrow for one row; Tab follows them.
  void ArrangeFilterRow();

  std::unique_ptr<Ui::LayoutForm> FUi;
  TRocControl* FRocControl = nullptr;
  // The objects' columns as wide as their texts, once measured.
  std::vector<int> FContentWidths;
  bool FFittingColumns = false;
  bool FUserSizedColumns = false;
  TLayoutModel* FModel = nullptr;
  TUnknownIdsModel* FUnknownModel = nullptr;
  TLayoutFilterModel* FObjectsFilter = nullptr;
  TLayoutFilterModel* FUnknownFilter = nullptr;
  QTimer* FRefreshTimer = nullptr;
  TIdLinkSettings* FIdLinkSettings = nullptr;
  TRocLinkEditor FLinkEditor;
  QPushButton* FLinkAllButton = nullptr;
  QPushButton* FLinkObjectButton = nullptr;
  QHBoxLayout* FLinkRow = nullptr;
  bool FLinkRowArranged = false;
  bool FLinkRowWrapped = false;
  QTableWidget* FLinksView = nullptr;
  QPushButton* FRemoveLinkButton = nullptr;
  TConfirm FConfirm;
  TAskVXMId FAskVXMId;
  TInform FInform;
  // What the link list last showed its conflicts against.
  size_t FLinksCheckedRows = SIZE_MAX;
  // Whether the links were judged against a plan of Rocrail's.
  bool FLinksPlanKnown = false;
  // The controller's version at the last look.
  uint64_t FVersion = 0;
  uint64_t FRefreshCount = 0;
  bool FColumnsFitted = false;
  // Links changed since the columns were last measured.
  bool FRefitIds = false;
};

} // namespace trellink
