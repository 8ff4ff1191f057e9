#include "platform/ax/window.h"

#include <algorithm>

namespace ax {

CustomControl::CustomControl(CustomControl* owner) : owner_(owner) {
  if (owner_) owner_->owned_.push_back(this);
}

CustomControl::~CustomControl() {
  if (owner_) {
    auto& v = owner_->owned_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  for (CustomControl* c : owned_) c->owner_ = nullptr;
}

void CustomControl::SetBounds(int w, int h) {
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
  canvas_.Clear();
  ++paints_;
  Paint(canvas_);
}

void CustomControl::Paint(Canvas&) {}

CustomControl* ParkingWindow() {
  static auto* parking = [] {
    auto* w = new CustomControl(nullptr);  // lives as long as the process
    w->SetVisible(false);
    return w;
  }();
  return parking;
}

}  // namespace ax
