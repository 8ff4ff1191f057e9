/*
 * Keeps a process-wide list of every live CustomControl, guarded by one mutex: constructors add to
 * it, destructors remove from it, LiveWindows copies it and WindowsOfClass filters that copy by
 * class name. Each control also links to its owner, and the owner lists the controls it owns. That
 * link lets design state spread downward, and destruction unlinks it from both sides. SetBounds
 * clamps sizes to the constraints, and a repaint clears the recorded canvas before Paint fills it
 * again.
 */
#include "platform/ax/window.h"

#include <algorithm>
#include <mutex>

namespace ax {

namespace {
std::mutex gWindowsLock;
std::vector<CustomControl*>& Windows() {
  // Never deleted, so the list stays usable while static objects are being destroyed.
  static auto* windows = new std::vector<CustomControl*>;
  return *windows;
}
}  // namespace

std::vector<CustomControl*> LiveWindows() {
  std::lock_guard<std::mutex> guard(gWindowsLock);
  // Returns a copy, so callers iterate without holding the lock.
  return Windows();
}

std::vector<CustomControl*> WindowsOfClass(const std::string& className) {
  std::vector<CustomControl*> out;
  for (CustomControl* w : LiveWindows())
    if (w->ClassName() == className) out.push_back(w);
  return out;
}

CustomControl::CustomControl(CustomControl* owner) : owner_(owner) {
  // The owner is told first, so a control is in its owner's list before any other thread can find
  // it in the registry.
  if (owner_) owner_->owned_.push_back(this);
  std::lock_guard<std::mutex> guard(gWindowsLock);
  Windows().push_back(this);
}

CustomControl::~CustomControl() {
  {
    std::lock_guard<std::mutex> guard(gWindowsLock);
    auto& w = Windows();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
  }
  if (owner_) {
    auto& v = owner_->owned_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // Owned controls lose their owner here, so their own destructors never touch this control's list
  // after it is gone.
  for (CustomControl* c : owned_) c->owner_ = nullptr;
}

void CustomControl::SetBounds(int w, int h) {
  // A zero bound means no limit: with minWidth 50 and maxWidth 0, a width of 20 becomes 50 and a
  // width of 900 stays 900.
  if (constraints_.minWidth) w = std::max(w, constraints_.minWidth);
  if (constraints_.maxWidth) w = std::min(w, constraints_.maxWidth);
  if (constraints_.minHeight) h = std::max(h, constraints_.minHeight);
  if (constraints_.maxHeight) h = std::min(h, constraints_.maxHeight);
  width_ = w;
  height_ = h;
}

void CustomControl::SetDesigning(bool d) {
  designing_ = d;
  for (CustomControl* c : owned_) c->SetDesigning(d);
}

void CustomControl::Invalidate() {
  // The canvas holds only the latest paint, and PaintCount counts every repaint.
  canvas_.Clear();
  ++paints_;
  Paint(canvas_);
}

void CustomControl::Paint(Canvas&) {}

CustomControl* ParkingWindow() {
  // Built on the first call only; later calls return the same window.
  static auto* parking = [] {
    auto* w = new CustomControl(nullptr);  // lives as long as the process
    w->SetClassName("TParkingWindow");
    w->SetVisible(false);
    return w;
  }();
  return parking;
}

}  // namespace ax
