/*
 * Tests ResultList, a list of query results capped at 512 items with a 1-based position. It also
 * tests ResultLists, which holds the patient, series and image lists and clears them by kind. Fill
 * replaces the content and selects the first item, or position 0 when there are none. Current and
 * AtPosition return the item at the position, or an empty item when there is none. SetPosition
 * clamps the value it is given to the count.
 */
#include "control/ResultLists.h"

#include <gtest/gtest.h>

namespace {

using quillon::PatientItem;
using quillon::ResultList;

// Widens each byte to one char16_t, which is exact for ASCII text like these IDs.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds n patients, "P1" to "Pn", named "NAME^P1" and so on, so each differs from the others and
// from an empty item.
std::vector<PatientItem> Patients(int n) {
  std::vector<PatientItem> v;
  for (int i = 1; i <= n; ++i) {
    PatientItem p;
    p.PatientID = U16("P" + std::to_string(i));
    p.PatientName = u"NAME^" + p.PatientID;
    v.push_back(p);
  }
  return v;
}

TEST(ResultList, ANewListIsEmpty) {
  ResultList<PatientItem> list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Position(), 0);
  EXPECT_EQ(list.Current(), PatientItem{});
  EXPECT_EQ(list.AtPosition(), PatientItem{});
}

TEST(ResultList, FillingSelectsTheFirstResult) {
  ResultList<PatientItem> list;
  auto results = Patients(3);
  list.Fill(results);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Position(), 1);
  EXPECT_EQ(list.Current(), results[0]);
  list.Fill({});
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Position(), 0);
  EXPECT_EQ(list.At(1), PatientItem{}) << "items above the count are empty";
}

// A value above the count becomes the count; otherwise a value below 1 becomes 1. The upper test
// comes first, so an empty list goes to 0 for any value of 1 or more and to 1 for 0 or less.
// Position 1 on an empty list still yields an empty item.
TEST(ResultList, PositionRuleTestsTheValueGiven) {
  const auto results = Patients(3);
  struct Case {
    int count;
    int32_t put;
    int32_t position;
  } cases[] = {
      {3, 2, 2},         {3, 1, 1},         {3, 3, 3}, {3, 0, 1}, {3, -7, 1}, {3, 9, 3},
      {3, INT32_MIN, 1}, {3, INT32_MAX, 3}, {0, 5, 0}, {0, 1, 0}, {0, 0, 1},  {0, -3, 1},
  };
  for (const auto& c : cases) {
    ResultList<PatientItem> list;
    // Each case fills its list with the first count patients, so the expected item is
    // results[position - 1].
    list.Fill(std::vector<PatientItem>(results.begin(), results.begin() + c.count));
    list.SetPosition(c.put);
    EXPECT_EQ(list.Position(), c.position) << "count " << c.count << ", put " << c.put;
    const PatientItem expect = (c.count == 0 || c.position == 0) ? PatientItem{} : results[c.position - 1];
    EXPECT_EQ(list.Current(), expect) << "count " << c.count << ", put " << c.put;
    EXPECT_EQ(list.AtPosition(), list.Current());
  }
}

// Of 600 results only the first 512 are kept, so position 1000 clamps to 512 and selects
// results[511].
TEST(ResultList, KeepsAtMost512Results) {
  ResultList<PatientItem> list;
  auto results = Patients(600);
  list.Fill(results);
  EXPECT_EQ(list.Count(), 512);
  list.SetPosition(1000);
  EXPECT_EQ(list.Position(), 512);
  EXPECT_EQ(list.Current(), results[511]);
}

// Kind 0 clears all three lists, 1 clears patients, 2 series and 3 images; 4 and -1 clear nothing.
TEST(ResultLists, ClearEmptiesTheNamedListsOnly) {
  struct Case {
    int32_t kind;
    bool patients, series, images;
  } cases[] = {{0, true, true, true},   {1, true, false, false},  {2, false, true, false},
               {3, false, false, true}, {4, false, false, false}, {-1, false, false, false}};
  for (const auto& c : cases) {
    quillon::ResultLists lists;
    lists.patients.Fill(Patients(2));
    quillon::SeriesItem series;
    series.SeriesNumber = u"1";
    quillon::ImageItem image;
    image.SeriesNumber = u"1";
    image.InstanceNumber = u"2";
    lists.series.Fill({series});
    lists.images.Fill({image});
    lists.ClearResultLists(c.kind);
    EXPECT_EQ(lists.patients.Count() == 0, c.patients) << c.kind;
    EXPECT_EQ(lists.series.Count() == 0, c.series) << c.kind;
    EXPECT_EQ(lists.images.Count() == 0, c.images) << c.kind;
    if (c.patients) {
      EXPECT_EQ(lists.patients.Position(), 0);
      EXPECT_EQ(lists.patients.Current(), PatientItem{}) << "item 0 is emptied too";
      EXPECT_EQ(lists.patients.At(1), PatientItem{});
    }
  }
}

}  // namespace
