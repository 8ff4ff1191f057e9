// The demo form driven as a person drives it, offscreen, with the real control created through the
// registry stand-in and real peers on loopback: edits are typed into, buttons clicked and tree rows
// double-clicked with the mouse; the trees, the received-files list and every dialog are read back.
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "demo/DemoDefaults.h"
#include "demo/Unit1.h"
#include "platform/vcl/msgloop.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

struct Dialog {
  QString kind;  // "message", "box", "error"
  QString caption;
  QString text;
  vcl::MsgIcon icon = vcl::MsgIcon::None;
};

struct RecordingDialogs : vcl::IDialogs {
  std::vector<Dialog> shown;
  void ShowMessage(const QString& text) override { shown.push_back({"message", vcl::Application->Title, text}); }
  void MessageBox(QWidget*, const QString& text, const QString& caption, vcl::MsgIcon icon) override {
    shown.push_back({"box", caption, text, icon});
  }
  void ShowException(const QString& message) override { shown.push_back({"error", vcl::Application->Title, message}); }
  QStringList Texts() const {
    QStringList out;
    for (const auto& d : shown) out << d.kind + ": " + d.text;
    return out;
  }
};

std::string g_registryDir;

QString Q(const std::string& s) { return QString::fromStdString(s); }

class DemoForm : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl::Application->SetDialogs(&dialogs);
    vcl::Application->Now = [] { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); };
  }
  void TearDown() override {
    if (form) {
      form->Close();
      EXPECT_TRUE(QTest::qWaitFor([&] { return form->Closed(); }, 5000));
      form.reset();
    }
    vcl::Application->SetDialogs(nullptr);
  }
  // Creates the form as the program body does; the move receive directory is made to exist first
  // unless `moveDir` names another.
  void Create() {
    form.reset(vcl::Application->CreateForm<TForm1>());
    ASSERT_TRUE(form) << dialogs.Texts().join("\n").toStdString();
    form->show();
    dialogs.shown.clear();
  }
  static void Type(vcl::TEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  void DoubleClickRow(vcl::TTreeNode node) {
    vcl::TTreeView* tree = form->TreeView1;
    tree->scrollToItem(node.Item());
    const QPoint at = tree->visualItemRect(node.Item()).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  }
  void DoubleClickBelowRows() {
    vcl::TTreeView* tree = form->TreeView1;
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, QPoint(20, tree->viewport()->height() - 5));
  }
  QStringList Twins() const { return form->TreeView2->Dump(); }

  // Points the find panel at the shared Orthanc and saves the setting.
  void UseOrthancForFind(const testsupport::PeersInfo& peers) {
    Type(form->FindSCUHostName, "127.0.0.1");
    Type(form->FindSCUPort, QString::number(peers.OrthancPort()));
    Type(form->FindSCUCalledAET, Q(peers.OrthancAet()));
    Click(form->Button8);
  }

  RecordingDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

// ---- Study rows ----

TEST(StudyRow, NameAndIdAreCutAndPaddedByCharacters) {
  const QString forty = QString(40, 'N');
  EXPECT_EQ(StudyRowText(forty, "ID1"), " PName: " + QString(30, 'N') + "ID: ID1" + QString(9, ' '));
  EXPECT_EQ(StudyRowText("SMITH", "1234567890123456"), " PName: SMITH" + QString(25, ' ') + "ID: 123456789012");
  // Characters beyond the Basic Multilingual Plane are one character each, and a cut never splits one.
  const QString wide = QString::fromUtf8("\u738b\u5c0f\u660e") + QString::fromUcs4(U"\U0001F600", 1);
  const QString row = StudyRowText(wide.repeated(10), "X");
  const QString namePart = row.mid(8, row.indexOf("ID: ") - 8);
  EXPECT_EQ(namePart.toUcs4().size(), 30);
  EXPECT_FALSE(namePart.back().isHighSurrogate());
  EXPECT_EQ(StudyRowText(wide, "X").mid(8).toUcs4().size(), 30 + 4 + 12);
}

// ---- Query and drill-down against the shared Orthanc ----

TEST_F(DemoForm, QueryThenDoubleClicksShowSeriesAndImagesOfTheStudy) {
  QUILLON_REQUIRE_PEERS(peers);
  testsupport::TestIds ids;
  TempDir data;
  testsupport::StudySet set;
  std::string error;
  ASSERT_TRUE(testsupport::LoadStudySet(peers, ids, data.Path(), &set, &error)) << error;
  const auto& patient = set.patients[0];
  const auto& study = patient.studies[0];
  Create();
  UseOrthancForFind(peers);
  Type(form->PID, Q(patient.id));
  Click(form->Button9);
  ASSERT_EQ(form->TreeView1->Dump(), QStringList{StudyRowText(Q(patient.name), Q(patient.id))})
      << dialogs.Texts().join("\n").toStdString();
  EXPECT_EQ(Twins(), QStringList{"[1]" + Q(study.uid)});
  EXPECT_EQ(form->TreeView1->ItemAt(0).ImageIndex(), 1);

  // The study row, twice: its series appear once.
  for (int round = 0; round < 2; ++round) DoubleClickRow(form->TreeView1->ItemAt(0));
  vcl::TTreeNode studyRow = form->TreeView1->ItemAt(0);
  ASSERT_EQ(studyRow.Count(), 2) << form->TreeView1->Dump().join("|").toStdString();
  EXPECT_TRUE(studyRow.Expanded());
  std::set<QString> seriesRows, seriesTwins, expectedRows, expectedTwins;
  for (int i = 0; i < 2; ++i) {
    seriesRows.insert(studyRow.ChildAt(i).Text());
    EXPECT_EQ(studyRow.ChildAt(i).ImageIndex(), 2);
    seriesTwins.insert(form->TreeView2->ItemAt(0).ChildAt(i).Text());
    expectedRows.insert("SType: " + Q(study.series[i].modality));
    expectedTwins.insert("[2]" + Q(study.series[i].uid));
  }
  EXPECT_EQ(seriesRows, expectedRows);
  EXPECT_EQ(seriesTwins, expectedTwins);

  // The CT series: its three images.
  int ct = studyRow.ChildAt(0).Text() == "SType: CT" ? 0 : 1;
  const auto& ctSeries = study.series[0].modality == "CT" ? study.series[0] : study.series[1];
  DoubleClickRow(studyRow.ChildAt(ct));
  vcl::TTreeNode seriesRow = studyRow.ChildAt(ct);
  ASSERT_EQ(seriesRow.Count(), static_cast<int>(ctSeries.instances.size()));
  std::set<QString> imageRows, imageTwins, wantRows, wantTwins;
  vcl::TTreeNode seriesTwin = form->TreeView2->ItemAt(seriesRow.AbsoluteIndex());
  for (int i = 0; i < seriesRow.Count(); ++i) {
    imageRows.insert(seriesRow.ChildAt(i).Text());
    EXPECT_EQ(seriesRow.ChildAt(i).ImageIndex(), 3);
    imageTwins.insert(seriesTwin.ChildAt(i).Text());
    wantRows.insert("SNo: " + QString::number(ctSeries.instances[i].number));
    wantTwins.insert("[3]" + Q(ctSeries.instances[i].sopInstanceUid));
  }
  EXPECT_EQ(imageRows, wantRows);
  EXPECT_EQ(imageTwins, wantTwins);
  EXPECT_EQ(form->TreeView1->ItemsCount(), form->TreeView2->ItemsCount());
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Texts().join("\n").toStdString();

  // Rows but none selected: the list error; the tree stays.
  const QStringList before = form->TreeView1->Dump();
  form->TreeView1->clearSelection();
  DoubleClickBelowRows();
  EXPECT_EQ(dialogs.Texts(), QStringList{"message: Error in list, unable to query!"});
  EXPECT_EQ(form->TreeView1->Dump(), before);
}

TEST_F(DemoForm, QueryFindingNothingEmptiesTheTreesAndAFailedQueryKeepsThem) {
  QUILLON_REQUIRE_PEERS(peers);
  testsupport::TestIds ids;
  TempDir data;
  testsupport::StudySet set;
  std::string error;
  ASSERT_TRUE(testsupport::LoadStudySet(peers, ids, data.Path(), &set, &error)) << error;
  Create();
  UseOrthancForFind(peers);
  Type(form->PID, Q(ids.patientId) + "*");
  Click(form->Button9);
  ASSERT_EQ(form->TreeView1->ItemsCount(), 2) << dialogs.Texts().join("\n").toStdString();

  // A peer that is not there: the query fails, the rows of the last good query stay.
  const QStringList rows = form->TreeView1->Dump(), twins = Twins();
  Type(form->FindSCUPort, QString::number(testsupport::PickFreePort()));
  Click(form->Button8);
  Click(form->Button9);
  EXPECT_EQ(dialogs.Texts(), QStringList{"message: Get PatientList failed !"});
  EXPECT_EQ(form->TreeView1->Dump(), rows);
  EXPECT_EQ(Twins(), twins);

  // Nothing found: both trees empty, no message.
  dialogs.shown.clear();
  UseOrthancForFind(peers);
  Type(form->PID, Q(ids.patientId) + "NOSUCH");
  Click(form->Button9);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Texts().join("\n").toStdString();
  EXPECT_EQ(form->TreeView1->ItemsCount(), 0);
  EXPECT_EQ(form->TreeView2->ItemsCount(), 0);

  // The empty tree: a double click does nothing.
  DoubleClickBelowRows();
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Texts().join("\n").toStdString();
}

// The first image row of a query and two double clicks, its SOP instance UID and the rows then shown.
struct ImageRow {
  vcl::TTreeNode row;
  std::string sop;
  int rowsBefore = 0;
};

class DemoRetrieve : public DemoForm {
 protected:
  // The move panel pointed at the shared Orthanc with our own declared destination (the archive moves
  // only for callers it knows: we ask as that destination itself), then a query and double clicks
  // down to the first image row of the patient's first series. `moveTo`, when given, is the panel's MoveAET.
  ImageRow ShowFirstImage(const testsupport::PeersInfo& peers, const std::string& receiveDir,
                          const std::string& moveTo = "") {
    ImageRow image;
    EXPECT_TRUE(testsupport::LoadStudySet(peers, ids, data.Path(), &set, &error)) << error;
    const auto& patient = set.patients[1];
    const int receivePort = testsupport::PickFreePort();
    const std::string moveAet = "QDEMO" + std::to_string(receivePort);
    testsupport::OrthancClient orthanc(peers);
    EXPECT_TRUE(orthanc.PutModality({"qdemo" + std::to_string(receivePort), moveAet, receivePort}));
    Create();
    UseOrthancForFind(peers);
    Type(form->MoveSCUHostName, "127.0.0.1");
    Type(form->MoveSCUPort, QString::number(peers.OrthancPort()));
    Type(form->MoveSCUCalledAET, Q(peers.OrthancAet()));
    Type(form->MoveSCUCallingAET, Q(moveAet));
    Type(form->MoveSCUReceiveDir, Q(receiveDir));
    Type(form->MoveSCUReceivePort, QString::number(receivePort));
    Type(form->MoveSCUMoveAET, Q(moveTo.empty() ? moveAet : moveTo));
    Click(form->Button6);
    Type(form->PID, Q(patient.id));
    Click(form->Button9);
    if (form->TreeView1->ItemsCount() != 1) {
      ADD_FAILURE() << dialogs.Texts().join("\n").toStdString();
      return image;
    }
    DoubleClickRow(form->TreeView1->ItemAt(0));
    vcl::TTreeNode studyRow = form->TreeView1->ItemAt(0);
    if (studyRow.Count() < 1) {
      ADD_FAILURE() << "no series row";
      return image;
    }
    DoubleClickRow(studyRow.ChildAt(0));
    vcl::TTreeNode seriesRow = studyRow.ChildAt(0);
    if (seriesRow.Count() < 1) {
      ADD_FAILURE() << "no image row";
      return image;
    }
    image.row = seriesRow.ChildAt(0);
    image.sop = form->TreeView2->ItemAt(image.row.AbsoluteIndex()).Text().mid(3).toStdString();
    image.rowsBefore = form->TreeView1->ItemsCount();
    return image;
  }

  testsupport::TestIds ids;
  TempDir data;
  testsupport::StudySet set;
  std::string error;
};

// The image row: the retrieve through the control lands the image in the move receive directory.
TEST_F(DemoRetrieve, ImageDoubleClickRetrievesTheImageIntoTheReceiveDirectory) {
  QUILLON_REQUIRE_PEERS(peers);
  TempDir receive;
  const ImageRow image = ShowFirstImage(peers, receive.Path());
  ASSERT_FALSE(image.sop.empty());
  dialogs.shown.clear();
  DoubleClickRow(image.row);
  EXPECT_EQ(dialogs.Texts(), QStringList{"message: Send retrieve command ok !"});
  const auto files = testsupport::ListFiles(receive.Path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find(image.sop), std::string::npos) << files[0];
  EXPECT_EQ(form->TreeView1->ItemsCount(), image.rowsBefore);
}

// A move the archive refuses (a destination it does not know) is no retrieve: the form says it
// failed, and nothing arrives.
TEST_F(DemoRetrieve, AnImageTheArchiveRefusesToMoveShowsTheFailure) {
  QUILLON_REQUIRE_PEERS(peers);
  TempDir receive;
  const ImageRow image = ShowFirstImage(peers, receive.Path(), "NOSUCHDEST");
  ASSERT_FALSE(image.sop.empty());
  dialogs.shown.clear();
  DoubleClickRow(image.row);
  EXPECT_EQ(dialogs.Texts(), QStringList{"message: Failed to retrieve the Image!"});
  EXPECT_TRUE(testsupport::ListFiles(receive.Path()).empty());
  EXPECT_EQ(form->TreeView1->ItemsCount(), image.rowsBefore);
}

// ---- The store server: a file sent by DCMTK's storescu is listed with its time ----

TEST_F(DemoForm, StoreServerListsAReceivedFileWithItsTime) {
  TempDir parent, data;
  const QString dir = Q(parent.File("received"));  // its parent exists, it does not
  const int port = testsupport::PickFreePort();
  Create();
  Type(form->StoreSCPReceiveDir, dir);
  Type(form->StoreSCPAET, "DEMOSCP");
  Type(form->StoreSCPPort, QString::number(port));
  Click(form->Button1);
  EXPECT_TRUE(vcl::DirectoryExists(dir));
  ASSERT_EQ(dialogs.Texts(), QStringList{"message: StoreSCP started ok!"});
  dialogs.shown.clear();

  testsupport::TestObject spec;
  const std::string file = data.File("one.dcm");
  ASSERT_TRUE(testsupport::WriteDicom(spec, file));
  testsupport::RunOptions peer;
  peer.env = testsupport::PeerEnvironment();
  const auto sent = testsupport::RunProcess(
      {"storescu", "-aet", "SENDER", "-aec", "DEMOSCP", "127.0.0.1", std::to_string(port), file}, peer);
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ListBox1->Count() >= 1; }, 10000));
  QTest::qWait(0);
  ASSERT_EQ(form->ListBox1->Count(), 1);
  const QString line = form->ListBox1->Item(0);
  EXPECT_TRUE(line.startsWith("2024-03-05 07:08:09 - " + dir + "/")) << line.toStdString();
  EXPECT_TRUE(vcl::FileExists(line.mid(QString("2024-03-05 07:08:09 - ").size()))) << line.toStdString();

  Click(form->Button3);
  EXPECT_EQ(dialogs.Texts(), QStringList{"message: StoreSCP Stopped!"});
  EXPECT_FALSE(testsupport::PortAcceptsConnections(port));
}

// ---- Echo and store client: the boxes the form shows for either outcome ----

TEST_F(DemoForm, EchoAndStoreClientShowTheirBoxes) {
  QUILLON_REQUIRE_PEERS(peers);
  TempDir dir;
  testsupport::TestIds ids;
  testsupport::TestObject spec;
  spec.patientId = ids.patientId;
  spec.studyUid = ids.Uid("1");
  const std::string file = dir.File("send.dcm");
  ASSERT_TRUE(testsupport::WriteDicom(spec, file));
  Create();
  const QString deadPort = QString::number(testsupport::PickFreePort());
  const struct {
    vcl::TButton* button;
    QString port;
    QString caption, text;
    vcl::MsgIcon icon;
  } cases[] = {
      {form->Button7, QString::number(peers.OrthancPort()), "CEcho", "Success: Echo completed !",
       vcl::MsgIcon::Information},
      {form->Button7, deadPort, "CEcho", "Error: Echo failed !", vcl::MsgIcon::Error},
      {form->Button4, QString::number(peers.OrthancPort()), "StoreSCU", "Sucess: Send DICOM file ok!",
       vcl::MsgIcon::Information},
      {form->Button4, deadPort, "StoreSCU", "Error: Failed to send DICOM file!", vcl::MsgIcon::Error},
  };
  Type(form->EchoSCUCalledAET, Q(peers.OrthancAet()));
  Type(form->StoreSCUCalledAET, Q(peers.OrthancAet()));
  Type(form->StoreSCUDICOMFile, Q(file));
  for (const auto& c : cases) {
    SCOPED_TRACE((c.text + " on port " + c.port).toStdString());
    Type(c.button == form->Button7 ? form->EchoSCUPort : form->StoreSCUPort, c.port);
    dialogs.shown.clear();
    Click(c.button);
    ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.Texts().join("\n").toStdString();
    EXPECT_EQ(dialogs.shown[0].kind, "box");
    EXPECT_EQ(dialogs.shown[0].caption, c.caption);
    EXPECT_EQ(dialogs.shown[0].text, c.text);
    EXPECT_EQ(dialogs.shown[0].icon, c.icon);
  }
  EXPECT_EQ(testsupport::OrthancClient(peers).Find("Instance", {{"PatientID", ids.patientId}}).size(), 1u);
  testsupport::OrthancClient(peers).DeletePatient(ids.patientId);
}

// ---- Failures ----

// A port that is no whole number stops the handler with the conversion error: nothing is sent, and
// no setting after the port is changed.
TEST_F(DemoForm, APortThatIsNoNumberEndsTheHandlerWithTheConversionError) {
  TempDir dir;
  const std::string dicom = dir.File("x.dcm");
  ASSERT_TRUE(testsupport::WriteDicom({}, dicom));
  Create();
  Type(form->StoreSCUDICOMFile, Q(dicom));
  Type(form->MoveSCUReceiveDir, Q(dir.Path()));
  Click(form->Button6);  // a good move setting first, so the later checks see a change or none
  ASSERT_TRUE(dialogs.shown.empty()) << dialogs.Texts().join("\n").toStdString();
  const struct {
    vcl::TEdit* edit;
    vcl::TButton* button;
  } handlers[] = {{form->EchoSCUPort, form->Button7},  {form->StoreSCUPort, form->Button4},
                  {form->StoreSCPPort, form->Button1}, {form->FindSCUPort, form->Button8},
                  {form->MoveSCUPort, form->Button6},  {form->MoveSCUReceivePort, form->Button6}};
  const char* texts[] = {"10x", "", "1e3", "99999999999"};
  int round = 0;
  for (const auto& h : handlers) {
    for (const char* t : texts) {
      SCOPED_TRACE(h.edit->objectName().toStdString() + " = '" + t + "'");
      ++round;
      const QString host = QString("host%1").arg(round);
      Type(form->FindSCUHostName, host);
      Type(form->FindSCUCallingAET, "FINDCALL");
      Type(form->MoveSCUHostName, host);
      Type(form->MoveSCUCallingAET, "MOVECALL");
      const QString findCalling = form->Quillon1->FindSCUCallingAETitle();
      const QString moveCalling = form->Quillon1->MoveSCUCallingAETitle();
      const QString moveIp = form->Quillon1->MoveSCUIP();
      const QString good = h.edit->Text();
      Type(h.edit, t);
      dialogs.shown.clear();
      Click(h.button);
      EXPECT_EQ(dialogs.Texts(), QStringList{QString("error: '%1' is not a valid integer value").arg(t)});
      if (h.button == form->Button8) {
        EXPECT_EQ(form->Quillon1->FindSCUIP(), host);  // set before the port
        EXPECT_EQ(form->Quillon1->FindSCUCallingAETitle(), findCalling);
      }
      if (h.edit == form->MoveSCUPort) {
        EXPECT_EQ(form->Quillon1->MoveSCUIP(), host);
        EXPECT_EQ(form->Quillon1->MoveSCUCallingAETitle(), moveCalling);
      }
      if (h.edit == form->MoveSCUReceivePort) {
        EXPECT_EQ(form->Quillon1->MoveSCUCallingAETitle(), "MOVECALL");  // set before the receive port
        EXPECT_EQ(form->Quillon1->MoveSCUReceiveDir(), Q(dir.Path()));
      }
      if (h.button != form->Button6) {
        EXPECT_EQ(form->Quillon1->MoveSCUIP(), moveIp);
      }
      h.edit->SetText(good);
    }
  }
}

// At start with a move receive directory that is missing: the message, the control's move defaults
// kept, the find settings pushed all the same.
TEST_F(DemoForm, FormCreateWithAMissingMoveDirectory) {
  TempDir dir;
  const QString missing = Q(dir.File("nowhere"));
  std::unique_ptr<TForm1> f(new TForm1());
  f->MoveSCUReceiveDir->SetText(missing);
  f->MoveSCUHostName->SetText("10.1.2.3");
  f->FindSCUHostName->SetText("findhost");
  f->FindSCUPort->SetText("2345");
  f->FindSCUCalledAET->SetText("FINDME");
  vcl::Application->Dispatch([&] { f->OnCreate(f.get()); });
  EXPECT_EQ(dialogs.Texts(), QStringList{QString::fromUtf8("message: Error: MoveSCU receive dir \u201c") + missing +
                                         QString::fromUtf8("\u201ddoes not exists!")});
  EXPECT_EQ(f->Quillon1->OCXLanguage(), 1);
  EXPECT_EQ(f->StoreSCUDICOMFile->Text(), vcl::ProgramFolder() + "DCMFILE.DCM");
  EXPECT_EQ(f->Quillon1->MoveSCUIP(), "127.0.0.1");  // the control's default
  EXPECT_NE(f->Quillon1->MoveSCUReceiveDir(), missing);
  EXPECT_EQ(f->Quillon1->FindSCUIP(), "findhost");
  EXPECT_EQ(f->Quillon1->FindSCUPort(), 2345);
  EXPECT_EQ(f->Quillon1->FindSCUCalledAETitle(), "FINDME");

  // Once the directory exists, "Save Setting" pushes every move setting.
  QDir().mkpath(missing);
  dialogs.shown.clear();
  QTest::mouseClick(f->Button6, Qt::LeftButton);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(f->Quillon1->MoveSCUIP(), "10.1.2.3");
  EXPECT_EQ(f->Quillon1->MoveSCUReceiveDir(), missing);
  EXPECT_EQ(f->Quillon1->MoveSCUPort(), 1040);
  EXPECT_EQ(f->Quillon1->MoveSCUReceivePort(), DefaultMoveReceivePort());
  EXPECT_EQ(f->Quillon1->MoveSCUMoveDstAETitle(), "DCM_DE");
  vcl::Application->Dispatch([&] { f->close(); });
}

TEST_F(DemoForm, CheckBoxesSetTheirStoreServerOptions) {
  Create();
  EXPECT_FALSE(form->Quillon1->StoreSCPSaveFileAsDateTime());
  EXPECT_FALSE(form->Quillon1->StoreSCPSaveFileInSubDir());
  Click(form->CheckBox2);
  EXPECT_TRUE(form->Quillon1->StoreSCPSaveFileInSubDir());
  EXPECT_FALSE(form->Quillon1->StoreSCPSaveFileAsDateTime());
  Click(form->CheckBox1);
  EXPECT_TRUE(form->Quillon1->StoreSCPSaveFileAsDateTime());
  Click(form->CheckBox2);
  EXPECT_FALSE(form->Quillon1->StoreSCPSaveFileInSubDir());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(DemoForm, StoreClientWithAMissingFileSaysSoAndSendsNothing) {
  TempDir dir;
  Create();
  Type(form->StoreSCUDICOMFile, Q(dir.File("absent.dcm")));
  Type(form->StoreSCUPort, "not a port");  // never read: the file check comes first
  Click(form->Button4);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "box");
  EXPECT_EQ(dialogs.shown[0].caption, "StoreSCU");
  EXPECT_EQ(dialogs.shown[0].text, "Error: DICOM file not found!");
  EXPECT_EQ(dialogs.shown[0].icon, vcl::MsgIcon::Error);
}

// Without the control's registration the form cannot be made; the error dialog says why.
TEST_F(DemoForm, AnUnregisteredControlIsReportedAndNoFormIsMade) {
  TempDir empty;
  const std::string saved = std::getenv("QUILLON_REGISTRY");
  setenv("QUILLON_REGISTRY", empty.File("registry").c_str(), 1);
  TForm1* f = vcl::Application->CreateForm<TForm1>();
  setenv("QUILLON_REGISTRY", saved.c_str(), 1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(dialogs.Texts(), QStringList{"error: Class not registered"});
  delete f;
}

// ---- Names outside ASCII ----

// An archive answering in Latin-1 (a private Orthanc, its default set): the query typed with
// umlauts finds the patients, and their rows show the right characters, cut at 30 characters.
TEST_F(DemoForm, ALatin1ArchivesPatientsShowTheirNamesInTheTree) {
  auto orthanc = testsupport::StartOrthanc();
  ASSERT_TRUE(orthanc->ok()) << orthanc->Error();
  testsupport::TestIds ids;
  TempDir data;
  const std::vector<std::pair<std::string, QString>> names = {
      {"M\xdcLLER^J\xd6RG", QString::fromUtf8("M\u00dcLLER^J\u00d6RG")},
      {"M\xdcLLER-L\xdc"
       "DENSCHEID^J\xd6RG \xc4NDERUNGSSCHNEIDER",
       QString::fromUtf8("M\u00dcLLER-L\u00dcDENSCHEID^J\u00d6RG \u00c4NDERUNGSSCHNEIDER")},
  };
  std::vector<std::string> files;
  QStringList expected;
  for (size_t i = 0; i < names.size(); ++i) {
    testsupport::TestObject spec;  // the generator declares ISO_IR 100
    spec.patientId = ids.patientId + std::to_string(i);
    spec.patientName = names[i].first;
    spec.studyUid = ids.Uid(std::to_string(i));
    files.push_back(data.File("p" + std::to_string(i) + ".dcm"));
    std::string error;
    ASSERT_TRUE(testsupport::WriteDicom(spec, files.back(), &error)) << error;
    expected << StudyRowText(names[i].second, Q(spec.patientId));
  }
  std::string log;
  ASSERT_TRUE(testsupport::StoreFiles(files, orthanc->Port(), orthanc->AeTitle(), "TESTSCU", &log)) << log;

  Create();
  Type(form->FindSCUHostName, "127.0.0.1");
  Type(form->FindSCUPort, QString::number(orthanc->Port()));
  Type(form->FindSCUCalledAET, Q(orthanc->AeTitle()));
  Click(form->Button8);
  Type(form->PID, Q(ids.patientId) + "*");
  Type(form->PName, QString::fromUtf8("M\u00dcLLER*"));
  Click(form->Button9);
  QStringList rows = form->TreeView1->Dump();
  rows.sort();
  expected.sort();
  EXPECT_EQ(rows, expected) << dialogs.Texts().join("\n").toStdString();
  EXPECT_TRUE(rows.join("").contains(QString::fromUtf8("L\u00dcDENSCHEID^J\u00d6RG \u00c4")));
  EXPECT_FALSE(rows.join("").contains(QChar(0xfffd)));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A home of this run: the form's receive folder is ~/DCM, and no test may touch the real one.
  static TempDir home("quillon-demo-home");
  setenv("HOME", home.Path().c_str(), 1);
  // A registry of this run with the control registered, as regsvr registers it for a user.
  static TempDir registry("quillon-demo-registry");
  setenv("QUILLON_REGISTRY", registry.File("registry").c_str(), 1);
  const auto reg = testsupport::RunProcess({REGSVR_TOOL, "-s", QUILLONX_LIBRARY});
  if (reg.exitCode != 0) {
    std::fprintf(stderr, "regsvr failed: %s\n", reg.output.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  vcl::TApplication application;
  vcl::PlatformHost platformHost;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
