/*
 * Tests win::MessageBox and its handlers. With the default handler the box prints "caption: text"
 * to standard error and answers IDOK. SetMessageBoxHandler returns the handler it replaces, so a
 * test can put it back. MessageBoxRecorder takes over for its lifetime, records each request,
 * answers IDOK and restores the previous handler when destroyed.
 */
#include "platform/win/messagebox.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBox, HeadlessDefaultWritesCaptionAndTextToStandardErrorAndReturnsAtOnce) {
  testing::internal::CaptureStderr();
  int answer = win::MessageBox(nullptr, "Unable to start!", "Echo Error", win::MB_OK | win::MB_ICONERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Echo Error: Unable to start!\n");
  EXPECT_EQ(answer, win::IDOK);
}

TEST(MessageBox, RecorderRecordsEveryBoxAndRestoresThePreviousHandler) {
  int outerCalls = 0;
  auto before = win::SetMessageBoxHandler([&](const win::MessageBoxRequest&) {
    ++outerCalls;
    return 7;
  });
  {
    int shown = 0;
    win::MessageBoxRecorder recorder([&](const win::MessageBoxRequest& box) {
      EXPECT_EQ(box.caption, "C1") << "the box is recorded before the modal part runs";
      ++shown;
    });
    const int owner = 0;
    EXPECT_EQ(win::MessageBox(&owner, "错误！", "C1", win::MB_ICONERROR), win::IDOK);
    ASSERT_EQ(recorder.Count(), 1u);
    auto box = recorder.Boxes()[0];
    EXPECT_EQ(box.owner, &owner);
    EXPECT_EQ(box.text, "错误！");
    EXPECT_EQ(box.caption, "C1");
    EXPECT_EQ(box.style, win::MB_ICONERROR);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(outerCalls, 0);
  }
  // Once the recorder's scope has ended, the outer handler answers again with its 7.
  EXPECT_EQ(win::MessageBox(nullptr, "t", "c", win::MB_OK), 7);
  EXPECT_EQ(outerCalls, 1);
  win::SetMessageBoxHandler(std::move(before));
}

TEST(MessageBox, AHandlerMayReplaceItselfWhileItRuns) {
  win::MessageBoxRecorder outer;
  auto previous = win::SetMessageBoxHandler([](const win::MessageBoxRequest&) {
    win::SetMessageBoxHandler({});  // drops the running handler's slot entry
    return 2;
  });
  EXPECT_EQ(win::MessageBox(nullptr, "t", "c", win::MB_OK), 2);
  testing::internal::CaptureStderr();
  // The empty handler means the default box, not the recorder installed before it: the text goes
  // to standard error and the answer is IDOK.
  EXPECT_EQ(win::MessageBox(nullptr, "t", "c", win::MB_OK), win::IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "c: t\n");
  win::SetMessageBoxHandler(std::move(previous));
}

}  // namespace
