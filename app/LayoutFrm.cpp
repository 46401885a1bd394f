// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LayoutFrm.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include "app/LayoutModel.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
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

// Selected rows look the same whether or not the table has the focus and its
// window is active: Windows paints an unfocused selection in the colour of the
// rows around it and its text in black, so that the user could not see what
// Copy takes, and the red of a status that is not confirmed would go. They
// are painted on a light tint of the highlight, each text in its own colour.
class TSelectionDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (!(Option->state & QStyle::State_Selected))
      return;
    Option->state |= QStyle::State_Active;
    QPalette& palette = Option->palette;
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const auto mix = [](int A, int B) { return (A * 2 + B * 3) / 5; };
    const QColor tint(mix(highlight.red(), base.red()), mix(highlight.green(), base.green()),
                      mix(highlight.blue(), base.blue()));
    // The model's colour, as initStyleOption put it into the text brush.
    const QBrush text = palette.brush(QPalette::Active, QPalette::Text);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Highlight, tint);
      palette.setBrush(group, QPalette::HighlightedText, text);
    }
  }
};

// Column widths that let the status column keep its text inside the view:
// the widest of the other columns give up room first, none below MinWidth.
std::vector<int> FittedWidths(std::vector<int> Widths, size_t Kept, int Room) {
  constexpr int MinWidth = 48;
  int total = 0;
  for (const int width : Widths)
    total += width;
  if (total <= Room)
    return Widths;
  // The largest cap on the other columns that makes them fit beside Kept.
  const int others = Room - Widths[Kept];
  int low = MinWidth;
  int high = *std::max_element(Widths.begin(), Widths.end());
  const auto sumWithCap = [&](int Cap) {
    int sum = 0;
    for (size_t i = 0; i < Widths.size(); ++i)
      if (i != Kept)
        sum += std::min(Widths[i], Cap);
    return sum;
  };
  while (low < high) {
    const int middle = (low + high + 1) / 2;
    if (sumWithCap(middle) <= others)
      low = middle;
    else
      high = middle - 1;
  }
  for (size_t i = 0; i < Widths.size(); ++i)
    if (i != Kept)
      Widths[i] = std::min(Widths[i], low);
  return Widths;
}

void PrepareView(QTableView& View, QAbstractItemModel& Model) {
  View.setModel(&Model);
  View.setItemDelegate(new TSelectionDelegate(&View));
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
  FUi->ObjectsView->viewport()->installEventFilter(this);
  // The last column follows the window by itself.
  connect(FUi->ObjectsView->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int Column) {
            if (!FFittingColumns && FColumnsFitted && Column != TLayoutModel::lcStatus)
              FUserSizedColumns = true;
          });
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
    FFittingColumns = true;
    FUi->ObjectsView->resizeColumnsToContents();
    FFittingColumns = false;
    FContentWidths.clear();
    // As resizeColumnsToContents measures: the last column's own width is
    // stretched to the window.
    const QAbstractItemView& view = *FUi->ObjectsView;
    const QHeaderView& header = *FUi->ObjectsView->horizontalHeader();
    for (int column = 0; column < FModel->columnCount(); ++column)
      FContentWidths.push_back(
          std::max(view.sizeHintForColumn(column), header.sectionSizeHint(column)));
    FitColumns();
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

void TLayoutForm::FitColumns() {
  // Once the user has set a width, the widths are the user's.
  if (FContentWidths.empty() || FUserSizedColumns)
    return;
  const std::vector<int> widths =
      FittedWidths(FContentWidths, TLayoutModel::lcStatus, FUi->ObjectsView->viewport()->width());
  FFittingColumns = true;
  for (size_t column = 0; column < widths.size(); ++column)
    FUi->ObjectsView->setColumnWidth(static_cast<int>(column), widths[column]);
  FFittingColumns = false;
}

bool TLayoutForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FUi->ObjectsView->viewport() && Event->type() == QEvent::Resize)
    FitColumns();
  return QWidget::eventFilter(Watched, Event);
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
  if (!FPlaced && !Event->spontaneous()) {
    FPlaced = true;
    PlaceWithinScreen(*this);
  }
  Refresh();
  FRefreshTimer->start();
}

void TLayoutForm::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  FRefreshTimer->stop();
}

} // namespace trellink
