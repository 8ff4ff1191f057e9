// The class library's stand-in: number conversion, date-time patterns, tree rows and their absolute
// index, and the handler discipline (exceptions end in the error dialog; no click or close under a
// running handler).
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/tests/recording_dialogs.h"

namespace {

// Fixture for tests that reach the error dialog. It installs a recorder as the application's
// dialogs, so each dialog becomes a line in dialogs.shown, and removes it after each test because
// the recorder lives only as long as the fixture.
class VclTest : public ::testing::Test {
 protected:
  void SetUp() override { vcl::Application->SetDialogs(&dialogs); }
  void TearDown() override { vcl::Application->SetDialogs(nullptr); }
  vcl::RecordingDialogs dialogs;
};

// Each row gives a text, whether StrToInt must accept it, and the expected value. A refused text
// must raise EConvertError with the message built from the text as given.
TEST(StrToInt, ReadsWholeDecimalNumbersAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"104", true, 104},
      {"-5", true, -5},
      {"+7", true, 7},
      {"  42", true, 42},
      {"$1F", true, 31},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"", false, 0},
      {"10x", false, 0},
      {"1e3", false, 0},
      {"12 ", false, 0},
      {"99999999999", false, 0},
      {"2147483648", false, 0},
      {"-", false, 0},
      {"１２", false, 0},  // full-width digits are no number here
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(vcl::StrToInt(text), c.value) << c.text;
    } else {
      try {
        vcl::StrToInt(text);
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const vcl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
      }
    }
  }
}

TEST(FormatDateTime, MinutesAfterHoursAndPaddedFields) {
  // Every field of this time is a single digit, so the padded patterns show the zero fills and the
  // short ones show none.
  const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
  // Upper-case letters read like lower-case ones, and the MM after HH: is minutes, not the month.
  EXPECT_EQ(vcl::FormatDateTime("YYYY-MM-DD HH:MM:SS", when), "2024-03-05 07:08:09");
  EXPECT_EQ(vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", when), "2024-03-05 07:08:09");
  EXPECT_EQ(vcl::FormatDateTime("d/m/yy h:n", when), "5/3/24 7:8");
  // The quoted word is copied literally, without its quotes.
  EXPECT_EQ(vcl::FormatDateTime("'at' hh", when), "at 07");
}

TEST(FileSystem, MkDirMakesOneLevelAndReportsTheSystemError) {
  // A name unique to this process under the temporary folder, removed first so the test starts
  // without it.
  const QString base = QDir::tempPath() + QString("/vcl-mkdir-%1").arg(QCoreApplication::applicationPid());
  QDir(base).removeRecursively();
  EXPECT_FALSE(vcl::DirectoryExists(base));
  vcl::MkDir(base);
  EXPECT_TRUE(vcl::DirectoryExists(base));
  EXPECT_FALSE(vcl::FileExists(base));
  try {
    // "a" does not exist, so making "a/b" fails with ENOENT instead of creating both levels.
    vcl::MkDir(base + "/a/b");
    ADD_FAILURE() << "made two levels";
  } catch (const vcl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(e.Message(), QString("I/O error %1").arg(ENOENT));
  }
  QDir(base).removeRecursively();
}

TEST(TreeView, AbsoluteIndexIsTheDepthFirstPositionAndItemAtItsInverse) {
  vcl::TTreeView tree(nullptr, "t", 0, 0, 100, 100);
  auto a = tree.Add("a");
  auto b = tree.Add("b");
  auto a1 = tree.AddChild(a, "a1");
  auto a2 = tree.AddChild(a, "a2");
  auto a1x = tree.AddChild(a1, "a1x");
  auto b1 = tree.AddChild(b, "b1");
  // Depth-first order: each node, then its children's subtrees, before its next sibling.
  const vcl::TTreeNode order[] = {a, a1, a1x, a2, b, b1};
  ASSERT_EQ(tree.ItemsCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(order[i].AbsoluteIndex(), i) << order[i].Text().toStdString();
    EXPECT_EQ(tree.ItemAt(i).Item(), order[i].Item());
  }
  EXPECT_THROW(tree.ItemAt(6), vcl::EListError);
  EXPECT_THROW(tree.ItemAt(-1), vcl::EListError);
  // Dump indents two spaces per tree level.
  EXPECT_EQ(tree.Dump(), (QStringList{"a", "  a1", "    a1x", "  a2", "b", "  b1"}));
  // Removing a's three descendants leaves a at position 0 and b at position 1.
  a.DeleteChildren();
  EXPECT_EQ(b.AbsoluteIndex(), 1);
  a.Expand(true);
  EXPECT_TRUE(a.Expanded());
}

TEST_F(VclTest, AnExceptionInAHandlerEndsInTheErrorDialog) {
  vcl::TForm form;
  vcl::TButton button(&form, "b", "b", 0, 0, 50);
  int after = 0;
  button.OnClick = [&](vcl::TObject*) {
    vcl::StrToInt("abc");
    ++after;
  };
  // The handler throws before ++after runs, so the counter stays 0 and the message reaches the
  // recorder as an error line.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(dialogs.shown, QStringList{"error: 'abc' is not a valid integer value"});
  // Anything thrown, not only the class library's own exceptions.
  button.OnClick = [](vcl::TObject*) { throw std::runtime_error("plain"); };
  // Click() runs the handler directly, without a mouse event.
  button.Click();
  EXPECT_EQ(dialogs.shown.last(), "error: plain");
  // The application must not stay busy after a handler ended by an exception.
  EXPECT_FALSE(vcl::Application->Busy());
}

// A handler that waits in a nested loop (as a dialog or a platform wait may): a second click that
// arrives meanwhile starts nothing, and a close waits until the handler has returned, then runs the
// form's OnClose once.
TEST_F(VclTest, NoClickAndNoCloseUnderARunningHandler) {
  vcl::TForm form;
  vcl::TButton start(&form, "start", "start", 0, 0, 50);
  vcl::TButton other(&form, "other", "other", 0, 30, 50);
  vcl::TCheckBox box(&form, "box", "box", 0, 60, 50);
  QStringList trace;
  int closes = 0;
  form.OnClose = [&](vcl::TObject*) {
    trace << "close";
    ++closes;
  };
  other.OnClick = [&](vcl::TObject*) { trace << "other"; };
  box.OnClick = [&](vcl::TObject*) { trace << "box"; };
  start.OnClick = [&](vcl::TObject*) {
    trace << "start begins";
    // A zero-delay timer fires only once an event loop runs, here the nested loop below. Its
    // clicks and close therefore arrive while start's handler is still running.
    QTimer::singleShot(0, [&] {
      QTest::mouseClick(&other, Qt::LeftButton);
      QTest::mouseClick(&start, Qt::LeftButton);
      QTest::mouseClick(&box, Qt::LeftButton);
      form.close();
    });
    QEventLoop wait;
    QTimer::singleShot(50, &wait, &QEventLoop::quit);
    // The nested loop keeps processing events for 50 ms before the handler goes on.
    wait.exec();
    trace << "start ends";
  };
  form.show();
  QTest::mouseClick(&start, Qt::LeftButton);
  // The box's click was dropped, so its check state did not toggle.
  EXPECT_FALSE(box.Checked());
  // The close asked for under the handler is held as pending rather than run.
  EXPECT_TRUE(form.ClosePending());
  // Waits up to 2000 ms for the held close to run once the handler has returned.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Closed(); }, 2000));
  EXPECT_EQ(trace, (QStringList{"start begins", "start ends", "close"}));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
  // Runs without a display unless a platform was already chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Qt's application object is created first, then the class library's application object, before
  // any test runs.
  vcl::TApplication application;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
