// The class library's windowed control with a canvas, as far as a non-visual control needs it: a
// window component with a parent, a size and its constraints, visibility, a design state shared with
// the components it owns, and painting. There is no screen here: a repaint paints into a canvas that
// records what was drawn, which a host that has a screen may replay.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace ax {

struct Rect {
  int left, top, right, bottom;
};
inline bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A bitmap loaded from a module's resources: its bytes (a BMP file) and its size.
struct Bitmap {
  std::string resourceName;
  std::string bytes;
  int width = 0, height = 0;
};

class Canvas {
 public:
  struct Op {
    std::string kind;  // "stretchDraw"
    Rect rect;
    std::string bitmap;  // resource name of the bitmap drawn
  };
  void StretchDraw(const Rect& r, const Bitmap& b) { ops_.push_back({"stretchDraw", r, b.resourceName}); }
  const std::vector<Op>& Ops() const { return ops_; }
  void Clear() { ops_.clear(); }

 private:
  std::vector<Op> ops_;
};

// Control style bits.
enum ControlStyle : unsigned {
  csOpaque = 0x1,
  csFixedWidth = 0x2,
  csFixedHeight = 0x4,
  csNoStdEvents = 0x8,
};

struct SizeConstraints {
  int minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
};

class CustomControl {
 public:
  explicit CustomControl(CustomControl* owner);
  virtual ~CustomControl();
  CustomControl(const CustomControl&) = delete;
  CustomControl& operator=(const CustomControl&) = delete;

  // The window class, as the system would list it (set by the concrete control).
  const std::string& ClassName() const { return className_; }
  void SetClassName(const std::string& name) { className_ = name; }

  CustomControl* Owner() const { return owner_; }
  CustomControl* Parent() const { return parent_; }
  void SetParent(CustomControl* p) { parent_ = p; }
  bool IsWindowed() const { return windowed_; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int w, int h);  // within the constraints
  SizeConstraints& Constraints() { return constraints_; }
  unsigned Style() const { return style_; }
  void SetStyle(unsigned s) { style_ = s; }

  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  bool Designing() const { return designing_; }
  // Sets the design state of this control and of every component it owns.
  void SetDesigning(bool d);

  // Paints into a fresh canvas (the control's window has no screen here).
  void Invalidate();
  const Canvas& LastPaint() const { return canvas_; }
  int PaintCount() const { return paints_; }

 protected:
  virtual void Paint(Canvas& canvas);
  Canvas& GetCanvas() { return canvas_; }

 private:
  std::string className_ = "TCustomControl";
  CustomControl* owner_;
  CustomControl* parent_ = nullptr;
  std::vector<CustomControl*> owned_;
  bool windowed_ = true;
  int width_ = 0, height_ = 0;
  SizeConstraints constraints_;
  unsigned style_ = 0;
  bool visible_ = true, designing_ = false;
  Canvas canvas_;
  int paints_ = 0;
};

// Every window component alive in the process, oldest first (the stand-in for enumerating windows;
// host and control share this runtime, so a host sees the windows a control made).
std::vector<CustomControl*> LiveWindows();
std::vector<CustomControl*> WindowsOfClass(const std::string& className);

// The hidden window that parks window components of controls no container has placed yet.
CustomControl* ParkingWindow();

}  // namespace ax
