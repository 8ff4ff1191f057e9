// demo_user_session: the form driven at its defaults, as a new user meets it. Run by the test
// DemoAsUser (as_user_test.cpp) inside scripts/demo's set-up, as an unprivileged user with a home
// of its own, on a virtual display: the control registered for that user, the sample archive
// MORVIPAX on port 1040 knowing the move destination DCM_DE at the form's move port. Nothing is
// typed into the form: every button works with what the form shows at start.
#include <QApplication>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "demo/DemoDefaults.h"
#include "demo/Unit1.h"
#include "demo/tools/SampleStudies.h"
#include "platform/vcl/msgloop.h"
#include "platform/vcl/tests/recording_dialogs.h"
#include "tests/support/testsupport.h"

namespace {

using vcl::RecordingDialogs;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + "\n";
  return out;
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

void DoubleClickRow(vcl::TTreeView* tree, vcl::TTreeNode node) {
  tree->scrollToItem(node.Item());
  const QPoint at = tree->visualItemRect(node.Item()).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

TEST(DemoSession, EveryButtonWorksAtTheFormsDefaults) {
  const bool ordinaryUser = ::geteuid() != 0;
  if (ordinaryUser) {
    EXPECT_FALSE(CanListenBelow1024());
    EXPECT_EQ(DefaultReceiverPort(), kUserReceiverPort);
    EXPECT_EQ(DefaultMoveReceivePort(), kUserMoveReceivePort);
  }
  const QString dcm = DefaultReceiveDir();
  RecordingDialogs dialogs;
  vcl::Application->SetDialogs(&dialogs);
  std::unique_ptr<TForm1> form(vcl::Application->CreateForm<TForm1>());
  ASSERT_TRUE(form) << dialogs.shown.join("\n").toStdString();
  EXPECT_EQ(dialogs.Take(), QStringList{}) << "the receive folder exists from the first start";
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->MoveSCUReceiveDir->Text(), dcm);
  EXPECT_EQ(form->StoreSCPPort->Text(), QString::number(DefaultReceiverPort()));

  // The store server at its defaults, running through everything below.
  Click(form->Button1);
  ASSERT_EQ(dialogs.Take(), QStringList{"message: StoreSCP started ok!"});

  Click(form->Button7);
  EXPECT_EQ(dialogs.Take(), QStringList{"box CEcho: Success: Echo completed !"});
  Click(form->Button4);  // DCMFILE.DCM beside the program, to the archive
  EXPECT_EQ(dialogs.Take(), QStringList{"box StoreSCU: Sucess: Send DICOM file ok!"});

  // The query: every sample patient once, and the one just sent, each in a row of its own.
  Click(form->Button9);
  ASSERT_EQ(dialogs.Take(), QStringList{});
  const testsupport::StudySet set = samples::SampleStudies("");
  QStringList rows;
  for (int i = 0; i < form->TreeView1->topLevelItemCount(); ++i) rows << form->TreeView1->topLevelItem(i)->text(0);
  ASSERT_EQ(rows.size(), static_cast<int>(set.patients.size()) + 1) << rows.join("\n").toStdString();
  EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), rows.size()) << rows.join("\n").toStdString();
  auto rowOf = [&](const QString& id) {
    const QStringList found = rows.filter("ID: " + StudyRowText("", id).mid(StudyRowText("", "").size() - 12));
    return found.size() == 1 ? found[0] : QString("%1 rows for %2").arg(found.size()).arg(id);
  };
  EXPECT_EQ(rowOf(samples::kSendPatientId), StudyRowText(samples::kSendPatientName, samples::kSendPatientId));
  // The Latin-1 name too, in its own characters: the archive holds it in ISO_IR 100.
  for (const auto& p : set.patients)
    EXPECT_EQ(rowOf(Q(p.id)), StudyRowText(QString::fromLatin1(p.name.c_str()), Q(p.id)));

  // Expand the first patient's study and its CT series, retrieve the first image.
  const auto& patient = set.patients[0];
  const auto& study = patient.studies[0];
  vcl::TTreeNode studyRow;
  for (int i = 0; i < form->TreeView1->topLevelItemCount(); ++i) {
    vcl::TTreeNode row(form->TreeView1->topLevelItem(i));
    if (row.Text().contains(Q(patient.id))) studyRow = row;
  }
  ASSERT_TRUE(studyRow);
  DoubleClickRow(form->TreeView1, studyRow);
  ASSERT_EQ(studyRow.Count(), static_cast<int>(study.series.size())) << dialogs.shown.join("\n").toStdString();
  vcl::TTreeNode ctRow;
  for (int i = 0; i < studyRow.Count(); ++i)
    if (studyRow.ChildAt(i).Text() == "SType: CT") ctRow = studyRow.ChildAt(i);
  ASSERT_TRUE(ctRow);
  DoubleClickRow(form->TreeView1, ctRow);
  ASSERT_GE(ctRow.Count(), 1) << dialogs.shown.join("\n").toStdString();
  const QString sop = form->TreeView2->ItemAt(ctRow.ChildAt(0).AbsoluteIndex()).Text().mid(3);
  DoubleClickRow(form->TreeView1, ctRow.ChildAt(0));
  EXPECT_EQ(dialogs.Take(), QStringList{"message: Send retrieve command ok !"});
  const std::vector<std::string> received = testsupport::ListFiles(dcm.toStdString());
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [&](const std::string& f) { return f.find(sop.toStdString()) != std::string::npos; }),
            1)
      << sop.toStdString() << " not among:\n"
      << Lines(received);

  // The store server, still running beside the retrieve's receiver, takes a file from storescu.
  const std::string sendFile = (vcl::ProgramFolder() + "DCMFILE.DCM").toStdString();
  const auto sent = testsupport::RunProcess(
      {"storescu", "-aet", "SENDER", "-aec", "DCM_DE", "127.0.0.1", std::to_string(DefaultReceiverPort()), sendFile});
  EXPECT_EQ(sent.exitCode, 0) << sent.output;
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ListBox1->Count() >= 1; }, 10000));
  const QString line = form->ListBox1->Item(0);
  const QString stored = line.mid(line.indexOf(" - ") + 3);
  EXPECT_TRUE(stored.startsWith(dcm + "/")) << line.toStdString();
  EXPECT_TRUE(testsupport::FileExists(stored.toStdString())) << line.toStdString();

  Click(form->Button3);
  EXPECT_EQ(dialogs.Take(), QStringList{"message: StoreSCP Stopped!"});
  form->Close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->Closed(); }, 5000));
  vcl::Application->SetDialogs(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureDefaultReceiveDir();  // as the program body does on every start
  QApplication app(argc, argv);
  vcl::TApplication application;
  vcl::PlatformHost platformHost;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
