// The form as this system adapts it: the receive folder in the user's home, the receive ports an
// ordinary user can listen on, the form's font and the placing of its texts and boxes, and the sample
// archive's patients as the result tree shows them.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "demo/DemoDefaults.h"
#include "demo/Unit1.h"
#include "demo/tools/SampleStudies.h"
#include "platform/vcl/tests/recording_dialogs.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// HOME pointed at a folder of the test for as long as it lives.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) : saved_(qgetenv("HOME")) { qputenv("HOME", home.c_str()); }
  ~ScopedHome() { qputenv("HOME", saved_); }

 private:
  QByteArray saved_;
};

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---- The receive folder ----

TEST(DemoDefaults, TheReceiveFolderIsDcmInTheUsersHomeMadePrivateWhenMissing) {
  TempDir home;
  ScopedHome scoped(home.Path());
  const std::string dcm = home.File("DCM");
  EXPECT_EQ(DefaultReceiveDir(), Q(dcm));

  // Made 0700 whatever the umask would have left.
  const mode_t saved = ::umask(0277);
  const bool made = EnsureDefaultReceiveDir();
  ::umask(saved);
  ASSERT_TRUE(made);
  EXPECT_EQ(Mode(dcm), 0700u);

  // One that is there stays as the user made it.
  ASSERT_EQ(::chmod(dcm.c_str(), 0750), 0);
  EXPECT_TRUE(EnsureDefaultReceiveDir());
  EXPECT_EQ(Mode(dcm), 0750u);

  // A file or a dangling link in its place: no folder.
  ASSERT_EQ(::rmdir(dcm.c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(dcm, "x"));
  EXPECT_FALSE(EnsureDefaultReceiveDir());
  ASSERT_EQ(::unlink(dcm.c_str()), 0);
  ASSERT_EQ(::symlink(home.File("gone").c_str(), dcm.c_str()), 0);
  EXPECT_FALSE(EnsureDefaultReceiveDir());
}

TEST(DemoDefaults, TheFormsReceiveFoldersAndPortsAreTheDefaultsOfThisUser) {
  TempDir home;
  ScopedHome scoped(home.Path());
  vcl::RecordingDialogs dialogs;
  vcl::Application->SetDialogs(&dialogs);
  std::unique_ptr<TForm1> form(new TForm1());
  vcl::Application->SetDialogs(nullptr);
  EXPECT_EQ(form->StoreSCPReceiveDir->Text(), Q(home.File("DCM")));
  EXPECT_EQ(form->MoveSCUReceiveDir->Text(), Q(home.File("DCM")));
  EXPECT_EQ(form->StoreSCPPort->Text(), QString::number(DefaultReceiverPort()));
  EXPECT_EQ(form->MoveSCUReceivePort->Text(), QString::number(DefaultMoveReceivePort()));
}

// The ports as root and as an ordinary user, asked of the program itself (as scripts/demo asks it).
TEST(DemoDefaults, PortsAre104ForRootAndTwoOfTheirOwnForAnOrdinaryUser) {
  struct Case {
    bool asUser;
    std::string expected;
  };
  std::vector<Case> cases;
  if (::geteuid() == 0) {
    cases.push_back({false, "104 104\n"});
    cases.push_back({true, std::to_string(kUserReceiverPort) + " " + std::to_string(kUserMoveReceivePort) + "\n"});
  } else {
    cases.push_back(
        {false, std::to_string(DefaultReceiverPort()) + " " + std::to_string(DefaultMoveReceivePort()) + "\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asUser ? "uid 65534" : "this user");
    std::vector<std::string> argv;
    if (c.asUser) argv = testsupport::AsOtherUser(65534, {QUILLON_SOURCE_DIR, QUILLON_BUILD_DIR});
    argv.push_back(QUILLONDEMO_PROGRAM);
    argv.push_back("--receive-ports");
    testsupport::RunOptions options;
    options.timeout = testsupport::Seconds(20);
    const auto run = testsupport::RunProcess(argv, options);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, c.expected);
  }
  EXPECT_NE(kUserReceiverPort, kUserMoveReceivePort);
  EXPECT_EQ(DefaultReceiverPort() == 104, CanListenBelow1024());
}

// ---- Font and placing ----

TEST(FormLook, EveryControlUsesTheFormFontOf13Pixels) {
  std::unique_ptr<TForm1> form(new TForm1());
  EXPECT_EQ(form->font().pixelSize(), 13);
  int checked = 0;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty()) continue;  // Qt's own parts of a control
    EXPECT_EQ(w->font().pixelSize(), 13) << w->objectName().toStdString();
    EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 13) << w->objectName().toStdString();
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

// Each label ends before the control the form places to its right on the same line.
TEST(FormLook, LabelsEndBeforeTheControlsBesideThem) {
  std::unique_ptr<TForm1> form(new TForm1());
  int pairs = 0;
  for (vcl::TLabel* label : form->findChildren<vcl::TLabel*>()) {
    if (label->wordWrap()) continue;
    const int textRight = label->x() + label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_GE(label->height(), label->fontMetrics().height()) << label->objectName().toStdString();
    for (QWidget* other : label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (other == label || !(qobject_cast<QLineEdit*>(other) || qobject_cast<QPushButton*>(other))) continue;
      const bool sameLine = other->y() < label->y() + label->height() && label->y() < other->y() + other->height();
      if (!sameLine || other->x() <= label->x()) continue;
      EXPECT_LE(textRight, other->x()) << label->objectName().toStdString() << " \"" << label->text().toStdString()
                                       << "\" runs into " << other->objectName().toStdString();
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 15);
}

TEST(FormLook, AnEditBoxShowsTheStartOfATextTooLongForIt) {
  std::unique_ptr<TForm1> form(new TForm1());
  form->show();
  vcl::TEdit* edit = form->StoreSCUDICOMFile;
  const QString path = "/home/a-user-with-a-long-name/projects/quillon/build-relwithdebinfo/bin/DCMFILE.DCM";
  edit->SetText(path);
  ASSERT_GT(edit->fontMetrics().horizontalAdvance(path), edit->width());
  EXPECT_EQ(edit->cursorPosition(), 0);
  // The cursor, at the first character, is at the left edge: the start is in view, not scrolled away.
  EXPECT_LT(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 10);
  EXPECT_EQ(edit->Text(), path);
}

// With the real dialogs: a message shown while the form is created (its receive folder missing)
// appears in the middle of the screen, as one shown over the visible form does.
TEST(FormLook, TheStartUpMessageIsCentredOnTheScreenLikeTheOtherBoxes) {
  TempDir home;  // no DCM in it
  ScopedHome scoped(home.Path());
  struct Seen {
    QString text;
    QRect geometry;
  };
  std::vector<Seen> seen;
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen.push_back({box->text(), box->frameGeometry()});
    box->done(0);
  });
  closer.start();
  std::unique_ptr<TForm1> form(vcl::Application->CreateForm<TForm1>());
  ASSERT_TRUE(form);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].text.startsWith(QString::fromUtf8("Error: MoveSCU receive dir \u201c")))
      << seen[0].text.toStdString();
  form->show();
  QTest::mouseClick(form->Button6, Qt::LeftButton);  // the same message, over the form on the screen
  ASSERT_EQ(seen.size(), 2u);
  closer.stop();
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  for (const Seen& s : seen) {
    EXPECT_LE((s.geometry.center() - centre).manhattanLength(), 4)
        << "box at " << s.geometry.x() << "," << s.geometry.y() << " " << s.geometry.width() << "x"
        << s.geometry.height() << ", screen centre " << centre.x() << "," << centre.y();
  }
  form->Close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->Closed(); }, 5000));
}

// ---- The sample archive's patients ----

TEST(SampleStudies, PatientsDifferWhereTheTreeShowsThemAndOneNameIsLatin1) {
  TempDir dir;
  const testsupport::StudySet set = samples::WriteSampleStudies(dir.Path());
  ASSERT_GE(set.patients.size(), 2u);
  std::set<QString> rows, ids, names;
  bool latin1 = false;
  for (const auto& p : set.patients) {
    const QString name = QString::fromLatin1(p.name.c_str());  // the files declare ISO_IR 100
    rows.insert(StudyRowText(name, Q(p.id)));
    ids.insert(Q(p.id).left(12));
    names.insert(name.left(30));
    for (unsigned char c : p.name) latin1 |= c >= 0x80;
  }
  EXPECT_EQ(rows.size(), set.patients.size());
  EXPECT_EQ(ids.size(), set.patients.size());
  EXPECT_EQ(names.size(), set.patients.size());
  EXPECT_TRUE(latin1);
  EXPECT_EQ(set.Files().size(), 10u);
  for (const std::string& f : set.Files()) EXPECT_TRUE(testsupport::FileExists(f)) << f;
}

}  // namespace
