/*
 * Implements the form's controls over Qt widgets. Each constructor sets the object name, black
 * text and absolute bounds. Buttons, check boxes and the tree's double-click run their handlers
 * through Application->Dispatch and drop input while Application->Busy(). TTreeNode is a
 * non-owning pointer to a QTreeWidgetItem and keeps the row's image index under a private data
 * role. Absolute indices count every row in depth-first pre-order, expanded or not, so
 * AbsoluteIndex and ItemAt map to each other. Out-of-range list and tree indices raise EListError.
 */
#include "platform/vcl/controls.h"

#include <algorithm>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPalette>

namespace vcl {

QFont FormFont() {
  QFont font;
  font.setPixelSize(kFormFontPixels);
  // With SimSun installed the font is returned at once, with no measuring or stretching.
  if (QFontDatabase::families().contains("SimSun")) {
    font.setFamily("SimSun");
    return font;
  }
  font.setFamily("DejaVu Sans Mono");
  font.setStyleHint(QFont::TypeWriter);
  // The form is laid out for SimSun, whose Latin letters are half as wide as the font is high: a
  // wider fixed-pitch font is narrowed to that advance, or the labels run into the edit boxes beside
  // them and the padded columns of the result rows drift apart.
  const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
  const qreal wanted = kFormFontPixels / 2.0;
  // The stretch percentage narrows each glyph to half the pixel height. For example, a '0' advance
  // of 7.8 px against the wanted 6.5 px gives qRound(83.3) = 83; a font already 6.5 px wide or
  // narrower keeps its normal stretch.
  if (advance > wanted) font.setStretch(qRound(100.0 * wanted / advance));
  return font;
}

// Setting all three roles lets one call colour a label (WindowText), the text of an edit or list
// (Text) and a button's caption (ButtonText).
void SetFontColor(QWidget* w, const QColor& color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  pal.setColor(QPalette::ButtonText, color);
  w->setPalette(pal);
}

TGroupBox::TGroupBox(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                     int height)
    : QGroupBox(caption, parent) {
  setObjectName(name);
  setGeometry(left, top, width, height);
}

TLabel::TLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width, int height,
               bool wordWrap)
    : QLabel(caption, parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);
  setWordWrap(wordWrap);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Any width of zero or below means auto size. The height never shrinks below the given one: the
  // default 13 with a caption hint of 15 gives 15.
  if (width <= 0) {  // auto size: as wide and as high as the caption in the form's font
    width = sizeHint().width();
    height = std::max(height, sizeHint().height());
  }
  setGeometry(left, top, width, height);
}

TEdit::TEdit(QWidget* parent, const QString& name, const QString& text, int left, int top, int width, int height)
    : QLineEdit(text, parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);
  setGeometry(left, top, width, height);
  // Puts the cursor at the start so a long initial text shows its beginning, as SetText does
  // later.
  setCursorPosition(0);
}

void TEdit::SetText(const QString& t) {
  setText(t);
  // An edit box shows the start of a text too long for it, as the class library's does; Qt would
  // scroll to the end, where it puts the cursor.
  setCursorPosition(0);
}

TButton::TButton(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width, int height)
    : QPushButton(caption, parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);  // a push button draws its caption in the system's button text colour
  setGeometry(left, top, width, height);
  // Keeps the button from becoming a default button when it takes focus.
  setAutoDefault(false);
  // A user's click goes through Click, so it and a call of Click from code pass the same busy
  // check and Dispatch.
  QObject::connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::Click() {
  // A click that reaches the form while a handler waits (a nested loop) must not start a second
  // operation under the first one.
  if (!Application || Application->Busy() || !OnClick) return;
  // Inside Dispatch an escaping exception ends in the error dialog, and Busy() stays true until
  // the handler returns.
  Application->Dispatch([this] { OnClick(this); });
}

TCheckBox::TCheckBox(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                     int height)
    : QCheckBox(caption, parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);
  setGeometry(left, top, width, height);
  // Qt emits clicked only for user toggles, not for setChecked, so a change made from code never
  // reaches OnClick.
  QObject::connect(this, &QCheckBox::clicked, this, [this] { Clicked(); });
}

void TCheckBox::SetChecked(bool c) {
  // blockSignals returns the previous state, which is restored afterwards, so an outer block is
  // not lifted here.
  const bool blocked = blockSignals(true);
  setChecked(c);
  blockSignals(blocked);
}

void TCheckBox::Click() {
  if (Application && Application->Busy()) return;
  // SetChecked emits no clicked signal, so Clicked is called directly. The busy test above returns
  // before toggling, so Clicked's revert path is not reached from here.
  SetChecked(!isChecked());
  Clicked();
}

void TCheckBox::Clicked() {
  if (Application && Application->Busy()) {
    SetChecked(!isChecked());  // Qt has toggled it already: the click is dropped as a whole
    return;
  }
  // Without an Application the toggle stands but no handler runs.
  if (OnClick && Application) Application->Dispatch([this] { OnClick(this); });
}

TListBox::TListBox(QWidget* parent, const QString& name, int left, int top, int width, int height, int itemHeight)
    : QListWidget(parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);
  setGeometry(left, top, width, height);
  setUniformItemSizes(true);
  setStyleSheet(QString());
  (void)itemHeight;  // the form's font gives rows of that height
}

void TListBox::Add(const QString& line) {
  addItem(line);
  // Keeps the newest line in view.
  scrollToBottom();
}

QString TListBox::Item(int index) const {
  // Negative or too-large indices raise, for example "List index out of bounds (5)" in a list of
  // five.
  if (index < 0 || index >= count()) throw EListError(QString("List index out of bounds (%1)").arg(index));
  return item(index)->text();
}

QStringList TListBox::Items() const {
  QStringList out;
  for (int i = 0; i < count(); ++i) out << item(i)->text();
  return out;
}

QIcon TImageList::Icon(int index) const {
  // An out-of-range index, including the default -1, gives a null icon, so such a row shows none.
  if (index < 0 || index >= Count()) return QIcon();
  return icons_[index];
}

// The row's image index is kept under a role past Qt::UserRole. MakeRow always sets it, so
// ImageIndex reads it back as stored.
constexpr int kImageRole = Qt::UserRole + 1;

QString TTreeNode::Text() const { return item_ ? item_->text(0) : QString(); }
int TTreeNode::ImageIndex() const { return item_ ? item_->data(0, kImageRole).toInt() : -1; }

int TTreeNode::Level() const {
  int level = 0;
  // Counts ancestors: a top-level row gives 0, its child 1.
  for (QTreeWidgetItem* p = item_ ? item_->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}

TTreeNode TTreeNode::Parent() const { return TTreeNode(item_ ? item_->parent() : nullptr); }
bool TTreeNode::HasChildren() const { return item_ && item_->childCount() > 0; }
int TTreeNode::Count() const { return item_ ? item_->childCount() : 0; }
TTreeNode TTreeNode::ChildAt(int i) const { return TTreeNode(item_ ? item_->child(i) : nullptr); }

void TTreeNode::DeleteChildren() {
  if (!item_) return;
  // takeChildren detaches every child first; deleting a child frees its own subtree.
  for (QTreeWidgetItem* child : item_->takeChildren()) delete child;
}

void TTreeNode::Expand(bool recursive) {
  if (!item_) return;
  item_->setExpanded(true);
  if (recursive)
    for (int i = 0; i < item_->childCount(); ++i) TTreeNode(item_->child(i)).Expand(true);
}

bool TTreeNode::Expanded() const { return item_ && item_->isExpanded(); }

namespace {
// Rows below item at any depth, not counting item itself; a leaf gives 0.
int CountBelow(QTreeWidgetItem* item) {
  int n = 0;
  for (int i = 0; i < item->childCount(); ++i) n += 1 + CountBelow(item->child(i));
  return n;
}
}  // namespace

int TTreeNode::AbsoluteIndex() const {
  if (!item_) return -1;
  QTreeWidgetItem* parent = item_->parent();
  int index = 0;
  if (parent) {
    // Example: top-level A with children A1 (which has one child) and A2, then B. A2 gets 0 + 1 +
    // (1 + 1) = 3, and B gets 1 + CountBelow(A) = 1 + 3 = 4.
    index = TTreeNode(parent).AbsoluteIndex() + 1;
    for (int i = 0; i < parent->indexOfChild(item_); ++i) index += 1 + CountBelow(parent->child(i));
  } else {
    QTreeWidget* tree = item_->treeWidget();
    // A row not in any tree has no position.
    if (!tree) return -1;
    const int row = tree->indexOfTopLevelItem(item_);
    for (int i = 0; i < row; ++i) index += 1 + CountBelow(tree->topLevelItem(i));
  }
  return index;
}

TTreeView::TTreeView(QWidget* parent, const QString& name, int left, int top, int width, int height)
    : QTreeWidget(parent) {
  setObjectName(name);
  SetFontColor(this, clr::Black);
  setGeometry(left, top, width, height);
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(19);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Double-click neither expands nor collapses; it only raises OnDblClick.
  setExpandsOnDoubleClick(false);
  setSortingEnabled(false);
  setIconSize(QSize(16, 16));
  // Selection shown also without focus.
  QPalette pal = palette();
  // Copies the active highlight colours into the inactive group.
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(pal);
}

TTreeNode TTreeView::Selected() const {
  const QList<QTreeWidgetItem*> items = selectedItems();
  // In single selection at most one row is selected; none gives a null node.
  return TTreeNode(items.isEmpty() ? nullptr : items.first());
}

void TTreeView::Select(TTreeNode node) {
  clearSelection();
  if (node) {
    setCurrentItem(node.Item());
    node.Item()->setSelected(true);
  }
}

namespace {
QTreeWidgetItem* MakeRow(const QString& text, int imageIndex, const TImageList* images) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setData(0, kImageRole, imageIndex);
  // Only enabled and selectable: rows cannot be edited, checked or dragged.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // The icon is taken when the row is made; a later SetImages does not change existing rows.
  if (images) item->setIcon(0, images->Icon(imageIndex));
  return item;
}
}  // namespace

TTreeNode TTreeView::Add(const QString& text, int imageIndex) {
  QTreeWidgetItem* item = MakeRow(text, imageIndex, images_);
  addTopLevelItem(item);
  return TTreeNode(item);
}

TTreeNode TTreeView::AddChild(TTreeNode parent, const QString& text, int imageIndex) {
  // A null parent appends a top-level row instead.
  if (!parent) return Add(text, imageIndex);
  QTreeWidgetItem* item = MakeRow(text, imageIndex, images_);
  parent.Item()->addChild(item);
  return TTreeNode(item);
}

int TTreeView::ItemsCount() const {
  int n = 0;
  for (int i = 0; i < topLevelItemCount(); ++i) n += 1 + CountBelow(topLevelItem(i));
  return n;
}

namespace {
QTreeWidgetItem* Walk(QTreeWidgetItem* item, int& left) {
  // left counts the rows still to pass in pre-order and is shared by reference across subtrees. In
  // the tree above, ItemAt(4) uses up 4 on A, A1, A1's child and A2, then returns B at 0.
  if (left == 0) return item;
  --left;
  for (int i = 0; i < item->childCount(); ++i)
    if (QTreeWidgetItem* found = Walk(item->child(i), left)) return found;
  return nullptr;
}
}  // namespace

TTreeNode TTreeView::ItemAt(int absoluteIndex) const {
  int left = absoluteIndex;
  if (absoluteIndex >= 0)
    for (int i = 0; i < topLevelItemCount(); ++i)
      if (QTreeWidgetItem* found = Walk(topLevelItem(i), left)) return TTreeNode(found);
  // Reached for a negative index, or when rows remain to pass after the last row.
  throw EListError(QString("List index out of bounds (%1)").arg(absoluteIndex));
}

QStringList TTreeView::Dump() const {
  QStringList out;
  // Held in a std::function so the lambda can call itself for each child.
  std::function<void(QTreeWidgetItem*, int)> visit = [&](QTreeWidgetItem* item, int depth) {
    out << QString(depth * 2, ' ') + item->text(0);
    for (int i = 0; i < item->childCount(); ++i) visit(item->child(i), depth + 1);
  };
  for (int i = 0; i < topLevelItemCount(); ++i) visit(topLevelItem(i), 0);
  return out;
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  // Also below the last row, as the class library's tree raises it for the whole control.
  if (!Application || Application->Busy() || !OnDblClick) return;
  Application->Dispatch([this] { OnDblClick(this); });
}

}  // namespace vcl
