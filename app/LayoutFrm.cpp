// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LayoutFrm.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QBoxLayout>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStringList>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include "app/AccessibleWindow.h"
#include "app/LayoutModel.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "bridge/RocControl.h"
#include "settings/AppSettings.h"
#include "ui_LayoutFrm.h"

namespace trellink {

namespace {

// A label's text as a name: without the mark of its key.
QString LabelName(const QLabel* Label) {
  QString text = Label->text();
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
  return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The selected rows of a view, in the order shown, as rows of the model
// under its filter.
QList<int> SelectedRows(const QTableView& View) {
  QList<int> rows;
  for (const QModelIndex& index : View.selectionModel()->selectedRows())
    rows << index.row();
  // The selection model promises no order; rows picked as 7, 2, 4 are copied as 2, 4, 7.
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
    // The base class has to run first: it fills in the palette and the model's text colour, which
    // are read below.
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (!(Option->state & QStyle::State_Selected))
      return;
    // Without this flag a style may draw the row as belonging to an inactive window.
    Option->state |= QStyle::State_Active;
    QPalette& palette = Option->palette;
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // Two parts highlight to three parts base: a channel of 0 over a base of 255 gives (0 + 765) /
    // 5 = 153.
    const auto mix = [](int A, int B) { return (A * 2 + B * 3) / 5; };
    const QColor tint(mix(highlight.red(), base.red()), mix(highlight.green(), base.green()),
                      mix(highlight.blue(), base.blue()));
    // The model's colour, as initStyleOption put it into the text brush.
    const QBrush text = palette.brush(QPalette::Active, QPalette::Text);
    // Both groups get the same colours, so it does not matter which one the style picks.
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
  // The search never tests MinWidth itself. If even that cap is too wide, the columns stay at 48
  // and the total exceeds Room. A column narrower than 48 from the start keeps its width, since
  // the cap can only shrink.
  int low = MinWidth;
  int high = *std::max_element(Widths.begin(), Widths.end());
  const auto sumWithCap = [&](int Cap) {
    int sum = 0;
    for (size_t i = 0; i < Widths.size(); ++i)
      if (i != Kept)
        sum += std::min(Widths[i], Cap);
    return sum;
  };
  // Binary search for the cap. With widths 100, 300 and 200, the last one kept, and Room 400, the
  // others may take 200: a cap of 174 gives 274 and is too wide, 79 gives 158 and fits, and the
  // search ends at 100.
  while (low < high) {
    // Rounded up, because low = middle must make progress: with low 99 and high 100, rounding down
    // would give 99 for ever.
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

// Column titles too wide for their column end in "…", their whole text in
// the tooltip; Qt's own header clips them at both ends instead.
class TElidingHeader : public QHeaderView {
 public:
  using QHeaderView::QHeaderView;

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* Option, int LogicalIndex) const override {
    QHeaderView::initStyleOptionForIndex(Option, LogicalIndex);
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, Option, this);
    int room = sectionSize(LogicalIndex) - 2 * margin;
    if (Option->sortIndicator != QStyleOptionHeader::None)
      room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, Option, this) + margin;
    if (Option->fontMetrics.horizontalAdvance(Option->text) > room)
      Option->text =
          Option->fontMetrics.elidedText(Option->text, Qt::ElideRight, std::max(room, 0));
  }
};

// Gives View the header above, keeping what sorting it has.
void UseElidingHeader(QTableView& View) {
  const bool sorting = View.isSortingEnabled();
  View.setSortingEnabled(false);
  View.setHorizontalHeader(new TElidingHeader(Qt::Horizontal, &View));
  View.setSortingEnabled(sorting);
}

void PrepareView(QTableView& View, QAbstractItemModel& Model) {
  UseElidingHeader(View);
  View.setModel(&Model);
  // Tab leaves the table for the next control; the arrows move inside it.
  View.setTabKeyNavigation(false);
  View.setItemDelegate(new TSelectionDelegate(&View));
  View.verticalHeader()->hide();
  View.verticalHeader()->setDefaultSectionSize(View.fontMetrics().height() + 6);
  View.horizontalHeader()->setStretchLastSection(true);
  View.horizontalHeader()->setSortIndicatorShown(true);
  // A title stays plain while rows are selected, so that it still fits.
  View.horizontalHeader()->setHighlightSections(false);
}

// The filter box keeps room for so many letters before the link buttons
// move below it.
constexpr int MinFilterChars = 16;

// So many Rocrail objects are offered for one unknown id; near matches come
// first, so the right one is among them when there is one.
constexpr size_t LinkMenuLength = 12;

QString Utf8(const std::string& Text) {
  return QString::fromStdString(Text);
}

// The simulator id for a Rocrail object, typed or picked; OK only while the
// text can be linked, with what keeps it from that said below.
std::optional<QString> AskVXMId(QWidget* Owner, const QString& RocId, const QStringList& Candidates,
                                const TLayoutForm::TProblem& Problem) {
  QDialog dialog(Owner);
  dialog.setWindowTitle(_("Link ids"));
  dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 60);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(
      _("The id the simulator knows Rocrail's %1 by (the ids it reported are offered, near "
        "matches first):")
          .arg(QString(RocId).replace(QLatin1Char('&'), QStringLiteral("&&"))),
      &dialog);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* box = new QComboBox(&dialog);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(Candidates);
  box->setEditText(Candidates.isEmpty() ? QString() : Candidates.front());
  label->setBuddy(box);
  layout->addWidget(box);
  auto* problem = new QLabel(&dialog);
  problem->setWordWrap(true);
  problem->setStyleSheet(QStringLiteral("color: rgb(176, 0, 32)"));
  layout->addWidget(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(_("Link"));
  buttons->button(QDialogButtonBox::Cancel)->setText(_("Cancel"));
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  const auto check = [&](const QString& Text) {
    const QString why = Problem(Text);
    problem->setText(why);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(why.isEmpty());
  };
  QObject::connect(box, &QComboBox::editTextChanged, &dialog, check);
  check(box->currentText());
  box->setFocus();
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  return box->currentText();
}

} // namespace

TLayoutForm::TLayoutForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window), FUi(std::make_unique<Ui::LayoutForm>()),
      FLinkEditor(nullptr,
                  [this](std::string_view Id) { return FModel->RowOf(std::string(Id)) >= 0; }) {
  FUi->setupUi(this);
  FormCreate();
  PlaceWithinScreenOnFirstShow(*this);
}

TLayoutForm::~TLayoutForm() {
  // Takes the handler off the settings, so that they do not notify a destroyed window. Settings
  // still set at this point must therefore be alive. The call also refreshes the links table, so
  // it has to come while the widgets and models exist.
  SetIdLinkSettings(nullptr);
}

void TLayoutForm::FormCreate() {
  UseWindowRole();
  TranslateWidget(this);
  FUi->FilterEdit->setPlaceholderText(_("id or kind"));
  // The tables by the labels above them, for a screen reader.
  FUi->ObjectsView->setAccessibleName(_("Objects of Rocrail's plan"));
  FUi->UnknownView->setAccessibleName(LabelName(FUi->UnknownLabel));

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
  // Rows that come into view are measured as they show.
  const auto measureShown = [this] { GrowContentWidths(nullptr); };
  connect(FUi->ObjectsView->verticalScrollBar(), &QScrollBar::valueChanged, this, measureShown);
  connect(FUi->ObjectsView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          measureShown);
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
  CreateLinkControls();
}

void TLayoutForm::CreateLinkControls() {
  FConfirm = [this](const QString& Text) {
    return QMessageBox::question(this, _("Link ids"), Text) == QMessageBox::Yes;
  };
  FAskVXMId = [this](const QString& RocId, const QStringList& Candidates, const TProblem& Problem) {
    return AskVXMId(this, RocId, Candidates, Problem);
  };
  FInform = [this](const QString& Text) { QMessageBox::warning(this, _("Link ids"), Text); };
  FLinkAllButton = new QPushButton(_("Link &all that differ only in letter case or spaces"), this);
  FLinkAllButton->setToolTip(
      _("Lists the unknown ids that differ from a Rocrail object only in letter case or "
        "surrounding spaces, and links them once you agree"));
  FUi->FilterLayout->insertWidget(FUi->FilterLayout->count() - 1, FLinkAllButton);
  connect(FLinkAllButton, &QPushButton::clicked, this, [this] { LinkAllCaseMatches(); });
  FLinkObjectButton = new QPushButton(_("&Link to a simulator id..."), this);
  FLinkObjectButton->setToolTip(
      _("Links the selected Rocrail object to the id the simulator knows it by, for an object "
        "the simulator does not confirm"));
  FUi->FilterLayout->insertWidget(FUi->FilterLayout->count() - 1, FLinkObjectButton);
  connect(FLinkObjectButton, &QPushButton::clicked, this, [this] {
    if (const int row = CurrentObjectRow(); row >= 0)
      LinkObject(FModel->ViewAt(row).Id);
  });
  connect(FUi->ObjectsView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TLayoutForm::CurrentObjectChanged);
  connect(FObjectsFilter, &QAbstractItemModel::modelReset, this,
          &TLayoutForm::CurrentObjectChanged);

  auto* panel = new QWidget(FUi->Splitter);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* header = new QHBoxLayout();
  auto* linksLabel =
      new QLabel(_("Id lin&ks (Rocrail id, simulator id) from the settings file"), panel);
  // Wraps where the window is narrow (the German text is long).
  linksLabel->setWordWrap(true);
  header->addWidget(linksLabel, 1);
  FRemoveLinkButton = new QPushButton(_("&Remove link"), panel);
  FRemoveLinkButton->setObjectName(QStringLiteral("RemoveLinkButton"));
  header->addWidget(FRemoveLinkButton);
  layout->addLayout(header);
  FLinksView = new QTableWidget(0, 3, panel);
  UseElidingHeader(*FLinksView);
  FLinksView->setHorizontalHeaderLabels({_("Rocrail id"), _("Simulator id"), _("Conflict")});
  const QString headerTips[] = {_("The object's id in Rocrail's plan"),
                                _("The id the simulator knows the object by"),
                                _("What keeps the link from holding")};
  for (int column = 0; column < 3; ++column)
    FLinksView->horizontalHeaderItem(column)->setToolTip(headerTips[column]);
  // Named by its label, whose key leads to it.
  linksLabel->setBuddy(FLinksView);
  FLinksView->setAccessibleName(LabelName(linksLabel));
  FLinksView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FLinksView->setTabKeyNavigation(false);
  FLinksView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FLinksView->setSelectionMode(QAbstractItemView::SingleSelection);
  FLinksView->verticalHeader()->hide();
  FLinksView->horizontalHeader()->setStretchLastSection(true);
  FLinksView->horizontalHeader()->setHighlightSections(false);
  layout->addWidget(FLinksView);
  FUi->Splitter->addWidget(panel);
  FUi->Splitter->setStretchFactor(2, 1);
  connect(FRemoveLinkButton, &QPushButton::clicked, this, &TLayoutForm::RemoveSelectedLink);
  // Enabled while a link is selected: the one it removes.
  connect(FLinksView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TLayoutForm::LinkSelectionChanged);
  // The row the link buttons move to where the filter's row is too narrow.
  FLinkRow = new QHBoxLayout();
  FLinkRow->addStretch(1);
  FUi->FormLayout->insertLayout(FUi->FormLayout->indexOf(FUi->Splitter), FLinkRow);
  ArrangeFilterRow();

  FUi->ObjectsView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The context-menu key opens the current row's menu.
  FUi->ObjectsView->installEventFilter(this);
  connect(FUi->ObjectsView, &QWidget::customContextMenuRequested, this, &TLayoutForm::ObjectsMenu);
  FUi->UnknownView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi->UnknownView, &QWidget::customContextMenuRequested, this, &TLayoutForm::UnknownMenu);
  RefreshLinks();
}

void TLayoutForm::SetIdLinkSettings(TIdLinkSettings* Value) {
  if (Value == FIdLinkSettings)
    return;
  if (FIdLinkSettings)
    FIdLinkSettings->OnChanged().Remove(TNotifyEvent::Bind<&TLayoutForm::IdLinksChanged>(this));
  FIdLinkSettings = Value;
  FLinkEditor.SetLinks(Value);
  if (FIdLinkSettings)
    FIdLinkSettings->OnChanged().Add(TNotifyEvent::Bind<&TLayoutForm::IdLinksChanged>(this));
  if (FLinksView)
    RefreshLinks();
}

void TLayoutForm::IdLinksChanged(TObject*) {
  // A relinked row shows both ids: its column is measured again once the
  // controller has applied the links.
  FRefitIds = true;
  RefreshLinks();
}

void TLayoutForm::RefreshLinks() {
  const std::vector<TRocLinkState> links = FLinkEditor.States();
  FLinksCheckedRows = static_cast<size_t>(FModel->rowCount());
  // Before Rocrail's plan is known, no link can be judged: none is said to
  // fail.
  FLinksPlanKnown = FModel->Facts().PlanKnown;
  FLinksView->setRowCount(static_cast<int>(links.size()));
  for (size_t i = 0; i < links.size(); ++i) {
    const int row = static_cast<int>(i);
    const QString texts[] = {Utf8(links[i].Link.Rocrail), Utf8(links[i].Link.Simulator),
                             FLinksPlanKnown ? LinkConflictText(links[i])
                                             : _("not checked yet: no plan from Rocrail")};
    for (int column = 0; column < 3; ++column) {
      QTableWidgetItem* item = FLinksView->item(row, column);
      if (!item) {
        item = new QTableWidgetItem();
        FLinksView->setItem(row, column, item);
      }
      if (item->text() != texts[column]) {
        item->setText(texts[column]);
        // The whole text where the column is too narrow for it.
        item->setToolTip(texts[column]);
      }
      if (column == 2) {
        item->setForeground(links[i].Conflict == TRocLinkConflict::lcNone || !FLinksPlanKnown
                                ? QBrush()
                                : QBrush(QColor(176, 0, 32)));
      }
    }
  }
  LinkSelectionChanged();
  FLinkAllButton->setEnabled(FIdLinkSettings != nullptr);
  CurrentObjectChanged();
}

std::vector<std::string> TLayoutForm::LinkCandidates(const std::string& VXMId) const {
  const int row = FUnknownModel->RowOf(VXMId);
  if (row < 0)
    return {};
  return FLinkEditor.RocCandidates(VXMId, FUnknownModel->RowAt(row).Event, FModel->LinkCandidates(),
                                   LinkMenuLength);
}

std::vector<std::string> TLayoutForm::VXMIdCandidates(const std::string& RocId) const {
  const int row = FModel->RowOf(RocId);
  if (row < 0)
    return {};
  return FLinkEditor.VXMCandidates(RocId, FModel->ViewAt(row).Record.Kind, FUnknownModel->Reports(),
                                   LinkMenuLength);
}

QString TLayoutForm::LinkIds(const std::string& RocId, const std::string& VXMId) {
  if (!FIdLinkSettings)
    return {};
  return LinkProblemText(FLinkEditor.Link(RocId, VXMId), RocId, VXMId);
}

void TLayoutForm::LinkObject(std::string RocId) {
  if (!FIdLinkSettings || FModel->RowOf(RocId) < 0)
    return;
  QStringList candidates;
  for (const std::string& id : VXMIdCandidates(RocId))
    candidates << Utf8(id);
  const auto problem = [this, RocId](const QString& VXMId) {
    const std::string vxm = VXMId.toStdString();
    return LinkProblemText(FLinkEditor.Check(RocId, vxm), RocId, vxm);
  };
  const std::optional<QString> answer = FAskVXMId(Utf8(RocId), candidates, problem);
  if (!answer)
    return;
  const QString why = LinkIds(RocId, answer->toStdString());
  if (!why.isEmpty())
    FInform(why);
}

void TLayoutForm::RemoveLinksOf(const std::string& RocId) {
  FLinkEditor.RemoveLinksOf(RocId);
}

std::vector<TIdLink> TLayoutForm::CaseLinks() const {
  return FLinkEditor.CaseLinks(FUnknownModel->Reports(), FModel->LinkCandidates());
}

int TLayoutForm::LinkAllCaseMatches() {
  if (!FIdLinkSettings)
    return 0;
  const std::vector<TIdLink> links = CaseLinks();
  if (links.empty()) {
    QMessageBox::information(
        this, _("Link ids"),
        _("No unknown id differs from a Rocrail object only in letter case or spaces."));
    return 0;
  }
  QStringList lines;
  for (const TIdLink& link : links)
    lines
        << _("Rocrail's %1 with the simulator's %2").arg(Utf8(link.Rocrail), Utf8(link.Simulator));
  if (!FConfirm(_("Link these ids?") + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'))))
    return 0;
  return static_cast<int>(FLinkEditor.LinkAll(links));
}

std::unique_ptr<QMenu> TLayoutForm::ObjectMenu(int Row) {
  if (Row < 0 || Row >= FModel->rowCount() || !FIdLinkSettings)
    return nullptr;
  const std::string id = FModel->ViewAt(Row).Id;
  auto menu = std::make_unique<QMenu>(this);
  menu->addAction(_("Link to a simulator id..."), this, [this, id] { LinkObject(id); });
  if (FLinkEditor.HasLinks(id))
    menu->addAction(_("Remove link"), this, [this, id] { RemoveLinksOf(id); });
  return menu;
}

void TLayoutForm::ObjectsMenu(const QPoint& Position) {
  const QModelIndex index = FUi->ObjectsView->indexAt(Position);
  if (!index.isValid())
    return;
  if (const std::unique_ptr<QMenu> menu = ObjectMenu(FObjectsFilter->mapToSource(index).row()))
    menu->exec(FUi->ObjectsView->viewport()->mapToGlobal(Position));
}

int TLayoutForm::CurrentObjectRow() const {
  const QModelIndex current = FUi->ObjectsView->currentIndex();
  return current.isValid() ? FObjectsFilter->mapToSource(current).row() : -1;
}

void TLayoutForm::CurrentObjectChanged() {
  if (FLinkObjectButton)
    FLinkObjectButton->setEnabled(FIdLinkSettings != nullptr && CurrentObjectRow() >= 0);
}

void TLayoutForm::UnknownMenu(const QPoint& Position) {
  const QModelIndex index = FUi->UnknownView->indexAt(Position);
  if (!index.isValid() || !FIdLinkSettings)
    return;
  const std::string vxmId = FUnknownModel->RowAt(FUnknownFilter->mapToSource(index).row()).Id;
  QMenu menu(this);
  QMenu* linkTo = menu.addMenu(_("Link to..."));
  const std::vector<std::string> candidates = LinkCandidates(vxmId);
  for (const std::string& roc : candidates)
    // An & of the id is text, not the mark of a key.
    linkTo->addAction(Utf8(roc).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                      [this, roc, vxmId] {
                        if (const QString why = LinkIds(roc, vxmId); !why.isEmpty())
                          FInform(why);
                      });
  linkTo->setEnabled(!candidates.empty());
  menu.exec(FUi->UnknownView->viewport()->mapToGlobal(Position));
}

int TLayoutForm::SelectedLinkRow() const {
  const QModelIndexList rows = FLinksView->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void TLayoutForm::LinkSelectionChanged() {
  if (FRemoveLinkButton)
    FRemoveLinkButton->setEnabled(SelectedLinkRow() >= 0);
}

void TLayoutForm::RemoveSelectedLink() {
  const int row = SelectedLinkRow();
  if (row >= 0)
    FLinkEditor.RemoveAt(static_cast<size_t>(row));
}

void TLayoutForm::SetRocControl(TRocControl* Value) {
  if (Value == FRocControl)
    return;
  FRocControl = Value;
  // Another controller's versions mean nothing here: start afresh.
  FVersion = 0;
  if (!FRocControl) {
    // An empty set of changes with both reset flags clears the two tables through the same path as
    // a normal refresh.
    TRocLayoutChanges none;
    none.Reset = none.UnknownReset = true;
    FModel->Apply(none);
    FUnknownModel->Apply(none);
  } else if (isVisible()) {
    // A hidden window does not fetch now; showEvent does it later.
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
  if (FUnknownModel->rowCount() > 0)
    FUnknownModel->SetSuggestions(TRocSuggestions(FModel->NotConfirmedByVXM()));
  // A new plan may settle or raise conflicts of the links.
  if (changes.Reset || static_cast<size_t>(FModel->rowCount()) != FLinksCheckedRows ||
      changes.Facts.PlanKnown != FLinksPlanKnown)
    RefreshLinks();
  ++FRefreshCount;
  if (FRefitIds && !FUserSizedColumns &&
      std::any_of(changes.Objects.begin(), changes.Objects.end(),
                  [](const TRocObjectView& View) { return !View.Record.VXMId.empty(); })) {
    FRefitIds = false;
    FColumnsFitted = false;
  }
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
  } else if (!changes.Objects.empty()) {
    GrowContentWidths(&changes.Objects);
  }
  const QString count =
      LayoutCountLine(static_cast<size_t>(FModel->rowCount()), FModel->NotConfirmed(),
                      static_cast<size_t>(FUnknownModel->rowCount()));
  if (count != FUi->CountLabel->text()) {
    FUi->CountLabel->setText(count);
    // Said anew to a screen reader: objects come, statuses change.
    AnnounceText(FUi->CountLabel, count);
  }
}

// The objects' rows come first, then the unknown ids'. Rows are numbered as the filters show them,
// so the filters are passed along and not the models under them.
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
  // With nothing selected the clipboard keeps what it holds.
  if (!text.isEmpty())
    QGuiApplication::clipboard()->setText(text);
}

// Rows that come or change after the first measure may hold wider texts
// (the first switch after signals only, a longer state): their columns grow,
// so that nothing is cut while the window has room. Only rows on screen are
// measured, so that heavy traffic costs no more than a screenful; the rest
// are measured when they scroll, sort or filter into view.
bool TLayoutForm::GrowContentWidths(const std::vector<TRocObjectView>* Changed) {
  if (!FColumnsFitted || FUserSizedColumns || FContentWidths.empty())
    return false;
  const QTableView& view = *FUi->ObjectsView;
  const int rows = FObjectsFilter->rowCount();
  if (rows == 0)
    return false;
  const int top = std::max(view.rowAt(0), 0);
  const int bottom = view.rowAt(view.viewport()->height() - 1);
  const int last = bottom < 0 ? rows - 1 : bottom;
  const int grid = view.showGrid() ? 1 : 0;
  bool grown = false;
  const auto measure = [&](int Row) {
    for (size_t column = 0; column < FContentWidths.size(); ++column) {
      const int width =
          view.sizeHintForIndex(FObjectsFilter->index(Row, static_cast<int>(column))).width() +
          grid;
      if (width > FContentWidths[column]) {
        FContentWidths[column] = width;
        grown = true;
      }
    }
  };
  if (!Changed) {
    for (int row = top; row <= last; ++row)
      measure(row);
  } else {
    for (const TRocObjectView& object : *Changed) {
      const int row = FModel->RowOf(object.Id);
      if (row < 0)
        continue;
      const int shown = FObjectsFilter->mapFromSource(FModel->index(row, 0)).row();
      if (shown >= top && shown <= last)
        measure(shown);
    }
  }
  if (grown)
    FitColumns();
  return grown;
}

void TLayoutForm::FitColumns() {
  // Once the user has set a width, the widths are the user's.
  if (FContentWidths.empty() || FUserSizedColumns)
    return;
  // Starts from the measured widths, not the current ones, so that columns narrowed in a small
  // window grow back when it widens.
  const std::vector<int> widths =
      FittedWidths(FContentWidths, TLayoutModel::lcStatus, FUi->ObjectsView->viewport()->width());
  FFittingColumns = true;
  for (size_t column = 0; column < widths.size(); ++column)
    FUi->ObjectsView->setColumnWidth(static_cast<int>(column), widths[column]);
  FFittingColumns = false;
}

bool TLayoutForm::eventFilter(QObject* Watched, QEvent* Event) {
  // A taller window shows rows not measured yet; a wider one gives room.
  if (Watched == FUi->ObjectsView->viewport() && Event->type() == QEvent::Resize &&
      !GrowContentWidths(nullptr))
    FitColumns();
  if (Watched == FUi->ObjectsView && Event->type() == QEvent::ContextMenu &&
      static_cast<QContextMenuEvent*>(Event)->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = FUi->ObjectsView->currentIndex();
    if (const std::unique_ptr<QMenu> menu = ObjectMenu(CurrentObjectRow())) {
      const QRect cell = FUi->ObjectsView->visualRect(current);
      menu->exec(FUi->ObjectsView->viewport()->mapToGlobal(cell.bottomLeft()));
    }
    return true;
  }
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
  GrowContentWidths(nullptr);
}

void TLayoutForm::keyPressEvent(QKeyEvent* Event) {
  // Like a dialog: Escape closes the window.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TLayoutForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Fetched at once, so the window does not show old rows until the first timer tick.
  Refresh();
  FRefreshTimer->start();
}

void TLayoutForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  ArrangeFilterRow();
}

void TLayoutForm::ArrangeFilterRow() {
  // One row holds the label, a filter box wide enough for a few words and
  // every button.
  QBoxLayout& filterRow = *FUi->FilterLayout;
  QPushButton* const links[] = {FLinkAllButton, FLinkObjectButton};
  int oneRow = FUi->FilterLabel->sizeHint().width() +
               FUi->FilterEdit->fontMetrics().averageCharWidth() * MinFilterChars +
               FUi->CopyButton->sizeHint().width() + 4 * filterRow.spacing();
  for (const QPushButton* button : links)
    oneRow += button->sizeHint().width();
  const QMargins margins = FUi->FormLayout->contentsMargins();
  const bool wrap = oneRow > width() - margins.left() - margins.right();
  if (FLinkRowArranged && wrap == FLinkRowWrapped)
    return;
  FLinkRowArranged = true;
  FLinkRowWrapped = wrap;
  for (QPushButton* button : links) {
    filterRow.removeWidget(button);
    FLinkRow->removeWidget(button);
  }
  if (wrap) {
    FLinkRow->insertWidget(0, FLinkAllButton);
    FLinkRow->insertWidget(1, FLinkObjectButton);
  } else {
    const int copy = filterRow.indexOf(FUi->CopyButton);
    filterRow.insertWidget(copy, FLinkAllButton);
    filterRow.insertWidget(copy + 1, FLinkObjectButton);
  }
  // Tab follows the order on screen: the filter row (and the buttons' row
  // below it), the tables from the top.
  std::vector<QWidget*> order{FUi->FilterEdit};
  if (wrap)
    order.insert(order.end(), {FUi->CopyButton, FLinkAllButton, FLinkObjectButton});
  else
    order.insert(order.end(), {FLinkAllButton, FLinkObjectButton, FUi->CopyButton});
  order.insert(order.end(), {FUi->ObjectsView, FUi->UnknownView, FRemoveLinkButton, FLinksView});
  for (size_t i = 1; i < order.size(); ++i)
    setTabOrder(order[i - 1], order[i]);
  // The children take their places now, not at the next turn of the event loop.
  layout()->activate();
}

void TLayoutForm::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  // FVersion is kept while hidden, so the next show asks for the changes since the last refresh.
  FRefreshTimer->stop();
}

} // namespace trellink
