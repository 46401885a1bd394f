// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LayoutFrm.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include "app/LayoutModel.h"
#include "app/Translation.h"
#include "bridge/RocControl.h"
#include "ui_LayoutFrm.h"

namespace trellink {

namespace {

// The selected rows of a view, in the order shown, as rows of the model
// under its filter.
QList<int> SelectedRows(const QTableView& View) {
  QList<int> rows;
  for (const QModelIndex& index : View.selectionModel()->selectedRows())
    rows << index.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

void PrepareView(QTableView& View, QAbstractItemModel& Model) {
  View.setModel(&Model);
  View.verticalHeader()->hide();
  View.verticalHeader()->setDefaultSectionSize(View.fontMetrics().height() + 6);
  View.horizontalHeader()->setStretchLastSection(true);
  View.horizontalHeader()->setSortIndicatorShown(true);
}

} // namespace

TLayoutForm::TLayoutForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window), FUi(std::make_unique<Ui::LayoutForm>()) {
  FUi->setupUi(this);
  FormCreate();
}

TLayoutForm::~TLayoutForm() = default;

void TLayoutForm::FormCreate() {
  TranslateWidget(this);
  FUi->FilterEdit->setPlaceholderText(_("id or kind"));

  FModel = new TLayoutModel(this);
  FObjectsFilter = new TLayoutFilterModel({TLayoutModel::lcKind, TLayoutModel::lcId}, this);
  FObjectsFilter->setSourceModel(FModel);
  FUnknownModel = new TUnknownIdsModel(this);
  FUnknownFilter = new TLayoutFilterModel({TUnknownIdsModel::ucId}, this);
  FUnknownFilter->setSourceModel(FUnknownModel);
  PrepareView(*FUi->ObjectsView, *FObjectsFilter);
  PrepareView(*FUi->UnknownView, *FUnknownFilter);
  // Switches first, then signals, sensors and locomotives, each by id; the
  // unknown ids heard of last first.
  FUi->ObjectsView->sortByColumn(TLayoutModel::lcKind, Qt::AscendingOrder);
  FUi->UnknownView->sortByColumn(TUnknownIdsModel::ucLastTime, Qt::DescendingOrder);
  FUi->UnknownView->setColumnWidth(TUnknownIdsModel::ucId, 220);
  FUi->Splitter->setStretchFactor(0, 3);
  FUi->Splitter->setStretchFactor(1, 1);

  connect(FUi->FilterEdit, &QLineEdit::textChanged, this, &TLayoutForm::SetFilterText);
  connect(FUi->CopyButton, &QPushButton::clicked, this, &TLayoutForm::CopySelectedRows);
  auto* copy = new QAction(this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, &TLayoutForm::CopySelectedRows);
  addAction(copy);

  FRefreshTimer = new QTimer(this);
  FRefreshTimer->setInterval(RefreshInterval);
  connect(FRefreshTimer, &QTimer::timeout, this, &TLayoutForm::Refresh);
  FUi->CountLabel->setText(LayoutCountLine(0, 0, 0));
}

void TLayoutForm::SetRocControl(TRocControl* Value) {
  if (Value == FRocControl)
    return;
  FRocControl = Value;
  // Another controller's versions mean nothing here: start afresh.
  FVersion = 0;
  if (!FRocControl) {
    TRocLayoutChanges none;
    none.Reset = none.UnknownReset = true;
    FModel->Apply(none);
    FUnknownModel->Apply(none);
  } else if (isVisible()) {
    Refresh();
  }
}

void TLayoutForm::Refresh() {
  if (!FRocControl)
    return;
  const TRocLayoutChanges changes = FRocControl->LayoutChanges(FVersion);
  FVersion = changes.Version;
  FModel->Apply(changes);
  FUnknownModel->Apply(changes);
  ++FRefreshCount;
  // Once there is something to measure, the columns fit their texts.
  if (!FColumnsFitted && FModel->rowCount() > 0) {
    FColumnsFitted = true;
    FUi->ObjectsView->resizeColumnsToContents();
  }
  const QString count =
      LayoutCountLine(static_cast<size_t>(FModel->rowCount()), FModel->NotConfirmed(),
                      static_cast<size_t>(FUnknownModel->rowCount()));
  if (count != FUi->CountLabel->text())
    FUi->CountLabel->setText(count);
}

QString TLayoutForm::SelectedRowsAsText() const {
  QString text;
  const QList<int> objects = SelectedRows(*FUi->ObjectsView);
  if (!objects.isEmpty())
    text += RowsAsText(*FObjectsFilter, objects);
  const QList<int> unknown = SelectedRows(*FUi->UnknownView);
  if (!unknown.isEmpty())
    text += RowsAsText(*FUnknownFilter, unknown);
  return text;
}

void TLayoutForm::CopySelectedRows() {
  const QString text = SelectedRowsAsText();
  if (!text.isEmpty())
    QGuiApplication::clipboard()->setText(text);
}

QTableView* TLayoutForm::ObjectsView() const {
  return FUi->ObjectsView;
}

QTableView* TLayoutForm::UnknownView() const {
  return FUi->UnknownView;
}

QString TLayoutForm::CountText() const {
  return FUi->CountLabel->text();
}

void TLayoutForm::SetFilterText(const QString& Value) {
  if (FUi->FilterEdit->text() != Value)
    FUi->FilterEdit->setText(Value);
  FObjectsFilter->SetFilterText(Value);
  FUnknownFilter->SetFilterText(Value);
}

void TLayoutForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  Refresh();
  FRefreshTimer->start();
}

void TLayoutForm::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  FRefreshTimer->stop();
}

} // namespace trellink
