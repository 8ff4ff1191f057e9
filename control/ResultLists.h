// The three result lists of a control: studies (patient list), series and images of the last queries.
//
// A list is 513 items: items 1..count hold results (at most 512), item 0 holds a copy of the item at the
// position, made whenever the position is set. With no result, count and position are 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon {

struct PatientItem {
  std::u16string Modality, PatientName, PatientID, PatientSex, PatientBirthDate, Date, Time, StudyInstanceUID,
      SeriesInstanceUID;
  bool operator==(const PatientItem&) const;
};

struct SeriesItem {
  std::u16string SeriesNumber, SeriesDate, SeriesTime, Modality, SeriesDescription, StudyInstanceUID, SeriesInstanceUID;
  bool operator==(const SeriesItem&) const;
};

struct ImageItem {
  std::u16string SeriesNumber, InstanceNumber, Modality, StudyInstanceUID, SeriesInstanceUID, SOPInstanceUID;
  bool operator==(const ImageItem&) const;
};

constexpr int32_t kResultListCapacity = 512;

// Only the items up to the last one ever set are held; every item beyond holds empty fields, as
// after Clear. A control whose lists stay empty (one that only echoes or stores) so never builds the
// 1,539 items of empty texts of its three lists: some 360 KB written when the control was made (90
// page faults) and freed again when it went.
template <class Item>
class ResultList {
 public:
  int32_t Count() const { return count_; }
  int32_t Position() const { return position_; }

  // The position rule: the value, lowered to the count when greater, raised to 1 when less than 1 (both
  // tests on the value given, so with no result 5 gives 0 and 0 gives 1); then item 0 := that item.
  void SetPosition(int32_t v) {
    position_ = v;
    if (v > count_) position_ = count_;
    if (v < 1) position_ = 1;
    if (position_ == 0) return;  // item 0 is its own copy
    if (Held(position_))
      items_[0] = items_[position_];
    else if (!items_.empty())
      items_[0] = Item{};
  }

  // Item 0, the copy of the current item.
  const Item& Current() const { return Get(0); }
  // The item at the position (item 0 when the position is 0).
  const Item& AtPosition() const { return Get(position_); }
  const Item& At(int32_t index) const {
    if (index < 0 || index > kResultListCapacity) throw std::out_of_range("result list item");
    return Get(index);
  }

  void Clear() {
    count_ = 0;
    position_ = 0;
    items_.clear();
  }

  // Stores the results in items 1..n (at most 512, the rest dropped) and selects the first.
  void Fill(const std::vector<Item>& results) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(results.size(), kResultListCapacity));
    // Item 0 stays as it is until the position is set; every item above n is empty again.
    items_.resize(1);
    items_.insert(items_.end(), results.begin(), results.begin() + n);
    count_ = n;
    if (n >= 1)
      SetPosition(1);
    else
      position_ = 0;
  }

 private:
  bool Held(int32_t index) const { return static_cast<size_t>(index) < items_.size(); }
  const Item& Get(int32_t index) const { return Held(index) ? items_[static_cast<size_t>(index)] : Empty(); }
  static const Item& Empty() {
    static const Item empty{};
    return empty;
  }

  std::vector<Item> items_;  // items 0..n, n at most kResultListCapacity
  int32_t count_ = 0;
  int32_t position_ = 0;
};

// The argument of ClearResultLists.
enum ResultListKind : int32_t {
  AllResultLists = 0,
  PatientResultList = 1,
  SeriesResultList = 2,
  ImageResultList = 3,
};

struct ResultLists {
  ResultList<PatientItem> patients;
  ResultList<SeriesItem> series;
  ResultList<ImageItem> images;

  // Empties the lists `kind` names (0 all three); any other value empties nothing.
  void ClearResultLists(int32_t kind);
};

}  // namespace quillon
