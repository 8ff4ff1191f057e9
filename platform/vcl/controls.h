// The class library's standard controls over Qt 6 Widgets: group box, label, edit box, button, check
// box, list box, image list and tree view. Each is placed by its bounds within its parent (left, top,
// width, height), as a form file places it; nothing is laid out automatically.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <vector>

#include "platform/vcl/forms.h"

namespace vcl {

// The form's font: the Chinese system font where it is installed, else a fixed-pitch font of the
// same height and the same advance for Latin text (so the padded columns of the result rows line up
// and the labels clear their edit boxes as designed).
constexpr int kFormFontPixels = 13;
QFont FormFont();

// Text colour of a control (its caption for a group box).
void SetFontColor(QWidget* w, const QColor& color);

namespace clr {
inline const QColor Black{0, 0, 0};
inline const QColor Green{0, 0x80, 0};
inline const QColor Navy{0, 0, 0x80};
inline const QColor Maroon{0x80, 0, 0};
inline const QColor Red{0xFF, 0, 0};
inline const QColor Blue{0, 0, 0xFF};
}  // namespace clr

class TGroupBox : public QGroupBox {
 public:
  TGroupBox(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width, int height);
};

class TLabel : public QLabel {
 public:
  // Width 0: as wide as the caption (auto size).
  TLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width = 0,
         int height = 13, bool wordWrap = false);
  QString Caption() const { return text(); }
};

class TEdit : public QLineEdit {
 public:
  TEdit(QWidget* parent, const QString& name, const QString& text, int left, int top, int width, int height = 21);
  QString Text() const { return text(); }
  // Sets the text and shows its start.
  void SetText(const QString& t);
};

class TButton : public QPushButton {
 public:
  TButton(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width, int height = 25);
  TNotifyEvent OnClick;
  // As a click of the user: runs OnClick, unless a handler is already running.
  void Click();
};

class TCheckBox : public QCheckBox {
 public:
  TCheckBox(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
            int height = 17);
  TNotifyEvent OnClick;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool c);  // no OnClick, as setting the state from code
  // As a click of the user: toggles, then runs OnClick, unless a handler is already running.
  void Click();

 private:
  void Clicked();
};

class TListBox : public QListWidget {
 public:
  TListBox(QWidget* parent, const QString& name, int left, int top, int width, int height, int itemHeight = 13);
  void Add(const QString& line);
  int Count() const { return count(); }
  QString Item(int index) const;  // EListError-like exception when out of range
  QStringList Items() const;
  void Clear() { clear(); }
};

// Images of a fixed size, referred to by index.
class TImageList {
 public:
  TImageList(int width = 16, int height = 16) : width_(width), height_(height) {}
  void Add(const QIcon& icon) { icons_.push_back(icon); }
  int Count() const { return static_cast<int>(icons_.size()); }
  QIcon Icon(int index) const;
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  std::vector<QIcon> icons_;
  int width_, height_;
};

class TTreeView;

// A row of a tree view; empty (null) when there is none.
class TTreeNode {
 public:
  TTreeNode() = default;
  explicit TTreeNode(QTreeWidgetItem* item) : item_(item) {}
  explicit operator bool() const { return item_ != nullptr; }
  QTreeWidgetItem* Item() const { return item_; }

  QString Text() const;
  int ImageIndex() const;
  int Level() const;  // 0 for a top-level row
  TTreeNode Parent() const;
  bool HasChildren() const;
  int Count() const;  // direct children
  TTreeNode ChildAt(int i) const;
  void DeleteChildren();
  // Expands this row; with `recursive` every row below it too.
  void Expand(bool recursive);
  bool Expanded() const;
  // Position in a depth-first walk from the first top-level row.
  int AbsoluteIndex() const;

 private:
  QTreeWidgetItem* item_ = nullptr;
};

class TTreeView : public QTreeWidget {
 public:
  TTreeView(QWidget* parent, const QString& name, int left, int top, int width, int height);

  TNotifyEvent OnDblClick;
  void SetImages(const TImageList* images) { images_ = images; }
  void SetIndent(int px) { setIndentation(px); }

  TTreeNode Selected() const;  // the selected row, or none
  void Select(TTreeNode node);
  // Appends a top-level row, or a row as the last child of `parent`.
  TTreeNode Add(const QString& text, int imageIndex = -1);
  TTreeNode AddChild(TTreeNode parent, const QString& text, int imageIndex = -1);
  int ItemsCount() const;                     // every row, at any depth
  TTreeNode ItemAt(int absoluteIndex) const;  // raises when out of range
  void ClearItems() { clear(); }
  // Every row in depth-first order, two blanks per level before its text.
  QStringList Dump() const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  const TImageList* images_ = nullptr;
};

// The list-index error of the class library.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vcl
