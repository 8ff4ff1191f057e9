/*
 * Checks the message table against the two English and two Chinese text patterns each service row
 * follows. It also checks that the Chinese texts convert to GBK, using full-width exclamation
 * marks and an ASCII comma. Last, it checks that ShowTableMessage raises exactly one error box per
 * call, with no owner, in the chosen language, as seen through the message box recorder. The kRows
 * list drives the first two tests; the third uses only the FindSCU load row.
 */
#include "control/MessageTable.h"

#include "platform/win/messagebox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>

namespace {

using quillon::MessageRow;

// One table row, with the service name its texts embed and a flag that picks the pattern: true for
// a start-failure row, false for a load-failure row.
struct Expected {
  MessageRow row;
  const char* service;
  bool startRow;
};

// Nine rows: each of the five services has a load row, and every service but FindSCU also has a
// start row.
const Expected kRows[] = {
    {MessageRow::StoreSCPLoadFailed, "StoreSCP", false}, {MessageRow::StoreSCPStartFailed, "StoreSCP", true},
    {MessageRow::FindSCULoadFailed, "FindSCU", false},   {MessageRow::MoveSCULoadFailed, "MoveSCU", false},
    {MessageRow::MoveSCUStartFailed, "MoveSCU", true},   {MessageRow::EchoSCULoadFailed, "EchoSCU", false},
    {MessageRow::EchoSCUStartFailed, "EchoSCU", true},   {MessageRow::StoreSCULoadFailed, "StoreSCU", false},
    {MessageRow::StoreSCUStartFailed, "StoreSCU", true},
};

// The texts follow two patterns per language; building them here checks every row against them.
std::string MessageEn(const Expected& e) {
  // For StoreSCUStartFailed this gives "Unable to start DICOM StoreSCU service!"; for
  // FindSCULoadFailed it gives "Unable to initial DICOM FindSCU service!".
  return std::string(e.startRow ? "Unable to start DICOM " : "Unable to initial DICOM ") + e.service + " service!";
}
std::string MessageZh(const Expected& e) {
  return e.startRow ? std::string("错误！启动") + e.service + "服务时出现错误,请检查您的设置！"
                    : std::string("错误！无法装载") + e.service + "服务！";
}

// The text in GBK, or nothing when a character has no GBK form.
std::optional<std::string> ToGbk(const std::string& utf8) {
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  // A converter that cannot be opened also gives nullopt, so the caller's assertion fails instead
  // of passing unchecked.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The output buffer is twice the input plus four bytes. iconv writes no more than outLeft, and
  // the resize below cuts off the unused tail.
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t rc = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
  ::iconv_close(cd);
  // (size_t)-1 means iconv stopped early, for example on a character with no GBK form or on
  // cut-off input; either way there is no result.
  if (rc == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

TEST(MessageTable, EveryRowHoldsItsTextsInBothLanguages) {
  for (const auto& e : kRows) {
    const auto& r = quillon::MessageTable(e.row);
    SCOPED_TRACE(e.service);
    EXPECT_EQ(r.messageEn, MessageEn(e));
    EXPECT_EQ(r.messageZh, MessageZh(e));
    EXPECT_EQ(r.captionEn, std::string(e.service) + " Error");
    EXPECT_EQ(r.captionZh, std::string(e.service) + "服务错误");
  }
}

TEST(MessageTable, ChineseTextsEncodeToGbkWithFullWidthExclamationsAndAnAsciiComma) {
  for (const auto& e : kRows) {
    const auto& r = quillon::MessageTable(e.row);
    for (const char* text : {r.messageZh, r.captionZh}) {
      auto gbk = ToGbk(text);
      ASSERT_TRUE(gbk.has_value()) << text << " has a character GBK cannot hold";
      // A Chinese character takes three bytes in UTF-8 and two in GBK, so any text holding one
      // must get shorter.
      EXPECT_LT(gbk->size(), std::string(text).size()) << "the Chinese characters take two bytes in GBK";
    }
    const std::string zh = r.messageZh;
    EXPECT_EQ(zh.find('!'), std::string::npos) << "the exclamation marks are full-width";
    EXPECT_NE(zh.find("\xEF\xBC\x81"), std::string::npos);  // U+FF01
    // Only the start-row pattern has a comma, and it sits right before 请.
    if (e.startRow) {
      EXPECT_NE(zh.find(",请"), std::string::npos) << "the comma is ASCII";
      EXPECT_EQ(zh.find("，"), std::string::npos);
    }
  }
}

TEST(MessageTable, ShowTableMessageShowsAnErrorBoxWithoutOwnerInTheLanguageGiven) {
  win::MessageBoxRecorder recorder;
  struct Case {
    int32_t language;
    bool english;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    recorder.Clear();
    quillon::ShowTableMessage(MessageRow::FindSCULoadFailed, c.language);
    ASSERT_EQ(recorder.Count(), 1u);
    const auto box = recorder.Boxes()[0];
    EXPECT_EQ(box.text, c.english ? "Unable to initial DICOM FindSCU service!" : "错误！无法装载FindSCU服务！");
    EXPECT_EQ(box.caption, c.english ? "FindSCU Error" : "FindSCU服务错误");
    EXPECT_EQ(box.style, win::MB_OK | win::MB_ICONERROR);
    EXPECT_EQ(box.owner, nullptr);
  }
}

}  // namespace
