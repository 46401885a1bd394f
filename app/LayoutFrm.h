// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window: one row per mirrored object with what Rocrail last
// reported, what the bridge sent the simulator and what the simulator
// reported, the last accepted change and a status; below them the ids the
// simulator reported that Rocrail's plan does not hold. A filter box, sortable
// columns, a count line, and copying the selected rows as text.
//
// While shown, it asks the controller what changed at most RefreshInterval
// apart; while hidden it does nothing at all and catches up when shown again.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

class QTableView;
class QTimer;

namespace Ui {
class LayoutForm;
}

namespace trellink {

class TLayoutFilterModel;
class TLayoutModel;
class TRocControl;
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
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void FormCreate();
  // The status column stays in view: the other columns give up room.
  void FitColumns();

  std::unique_ptr<Ui::LayoutForm> FUi;
  TRocControl* FRocControl = nullptr;
  bool FPlaced = false;
  // The objects' columns as wide as their texts, once measured.
  std::vector<int> FContentWidths;
  bool FFittingColumns = false;
  bool FUserSizedColumns = false;
  TLayoutModel* FModel = nullptr;
  TUnknownIdsModel* FUnknownModel = nullptr;
  TLayoutFilterModel* FObjectsFilter = nullptr;
  TLayoutFilterModel* FUnknownFilter = nullptr;
  QTimer* FRefreshTimer = nullptr;
  // The controller's version at the last look.
  uint64_t FVersion = 0;
  uint64_t FRefreshCount = 0;
  bool FColumnsFitted = false;
};

} // namespace trellink
