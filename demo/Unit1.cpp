/*
 * Builds the demo form's widgets in code and wires each button, check box and tree to calls on
 * Quillon1. FormCreate pushes the move and find settings at start. The Query button fills
 * TreeView1 with visible study rows and the hidden TreeView2 with matching "[level]UID" rows. A
 * double click finds the twin row by absolute index, reads the level from it, and then either adds
 * child rows or retrieves an image. Both trees gain and lose rows in lockstep, so an index into
 * one always names the same row in the other.
 */
#include "demo/Unit1.h"

#include "demo/DemoDefaults.h"

#include <QPainter>
#include <QPixmap>

using vcl::MsgIcon;
using vcl::StrToInt;
using vcl::TObject;

// Appended before cutting, so a short name or ID is filled out with blanks to its full width.
const QString NamePadding(30, ' ');
const QString IdPadding(12, ' ');
const char kDefaultHost[] = "127.0.0.1";

namespace {

// The first `n` characters (code points) of `text`.
QString LeftChars(const QString& text, int n) {
  // Works on UCS-4 code points, so a character outside the Basic Multilingual Plane counts as one
  // and is never split. The min keeps a shorter text whole.
  const QList<uint> points = text.toUcs4();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                           std::min<qsizetype>(n, points.size()));
}

// The four row markers: 0 unused, 1 study, 2 series, 3 image.
QIcon Marker(int kind) {
  // A 16x16 transparent pixmap. Kind 0 and any other value fall to default and stay blank.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (kind) {
    case 1:  // a folder: the study
      p.setPen(QColor(0x80, 0x60, 0x00));
      p.setBrush(QColor(0xF0, 0xC8, 0x40));
      p.drawRect(1, 4, 13, 10);
      p.drawRect(1, 2, 6, 2);
      break;
    case 2:  // a stack of sheets: the series
      p.setPen(QColor(0x20, 0x40, 0x80));
      p.setBrush(QColor(0xC0, 0xD8, 0xF8));
      p.drawRect(5, 1, 9, 9);
      p.drawRect(3, 3, 9, 9);
      p.drawRect(1, 5, 9, 9);
      break;
    case 3:  // one picture: the image
      p.setPen(QColor(0x30, 0x30, 0x30));
      p.setBrush(QColor(0x10, 0x10, 0x10));
      p.drawRect(2, 2, 11, 11);
      p.setBrush(QColor(0xE0, 0xE0, 0xE0));
      p.drawEllipse(5, 5, 5, 5);
      break;
    default:
      break;
  }
  return QIcon(pm);
}

}  // namespace

QString StudyRowText(const QString& patientName, const QString& patientId) {
  // " PName: " is 8 characters, so "ID:" always starts at character 38. Example: "SMITH" and "ID1"
  // give "SMITH" plus 25 blanks, then "ID: ID1" plus 9 blanks. A 40-character name is cut to its
  // first 30.
  return " PName: " + LeftChars(patientName + NamePadding, 30) + "ID: " + LeftChars(patientId + IdPadding, 12);
}

TForm1::TForm1() {
  using namespace vcl;
  setObjectName("Form1");
  SetCaption("Quillonx ActiveX Demo");
  setFont(FormFont());
  SetClientSize(956, 697);
  // Computed once and shared by every edit box that starts with the same host, folder or port.
  const QString host = kDefaultHost;
  const QString dir = DefaultReceiveDir();
  const QString receiverPort = QString::number(DefaultReceiverPort());
  const QString moveReceivePort = QString::number(DefaultMoveReceivePort());

  GroupBox3 = new TGroupBox(this, "GroupBox3", "EchoSCU/C-Echo", 8, 8, 321, 145);
  SetFontColor(GroupBox3, clr::Green);
  Label11 = new TLabel(GroupBox3, "Label11", "Echo a selected service", 8, 24, 305, 15, true);
  SetFontColor(Label11, clr::Green);
  Label12 = new TLabel(GroupBox3, "Label12", "Remote IP", 8, 48);
  Label13 = new TLabel(GroupBox3, "Label13", "Port", 227, 48);
  Label15 = new TLabel(GroupBox3, "Label15", "CallingAET", 8, 82);
  Label16 = new TLabel(GroupBox3, "Label16", "CalledAET", 163, 82);
  EchoSCUHostName = new TEdit(GroupBox3, "EchoSCUHostName", host, 88, 44, 129);
  EchoSCUPort = new TEdit(GroupBox3, "EchoSCUPort", "1040", 264, 44, 49);
  EchoSCUCallingAET = new TEdit(GroupBox3, "EchoSCUCallingAET", "DCM_DE", 88, 78, 73);
  EchoSCUCalledAET = new TEdit(GroupBox3, "EchoSCUCalledAET", "MORVIPAX", 236, 78, 77);
  Button7 = new TButton(GroupBox3, "Button7", "Start EchoSCU", 192, 107, 121);

  GroupBox2 = new TGroupBox(this, "GroupBox2", "StoreSCU/C-Store", 8, 160, 321, 177);
  SetFontColor(GroupBox2, clr::Navy);
  Label10 = new TLabel(GroupBox2, "Label10", "Provide sending DICOM file service", 8, 24, 298, 15, true);
  SetFontColor(Label10, clr::Navy);
  Label5 = new TLabel(GroupBox2, "Label5", "File name", 8, 49);
  Label3 = new TLabel(GroupBox2, "Label3", "Remote IP", 8, 80);
  Label4 = new TLabel(GroupBox2, "Label4", "Port", 224, 80);
  Label7 = new TLabel(GroupBox2, "Label7", "CallingAET", 8, 114);
  Label8 = new TLabel(GroupBox2, "Label8", "CalledAET", 168, 114);
  StoreSCUDICOMFile = new TEdit(GroupBox2, "StoreSCUDICOMFile", "DCMFILE.DCM", 88, 44, 225);
  StoreSCUHostName = new TEdit(GroupBox2, "StoreSCUHostName", host, 88, 76, 129);
  StoreSCUPort = new TEdit(GroupBox2, "StoreSCUPort", "1040", 264, 76, 49);
  StoreSCUCallingAET = new TEdit(GroupBox2, "StoreSCUCallingAET", "DCM_DE", 88, 110, 73);
  StoreSCUCalledAET = new TEdit(GroupBox2, "StoreSCUCalledAET", "MORVIPAX", 237, 110, 76);
  Button4 = new TButton(GroupBox2, "Button4", "Start StoreSCU", 192, 140, 121);

  GroupBox1 = new TGroupBox(this, "GroupBox1", "StoreSCP/C-Store", 8, 352, 321, 337);
  SetFontColor(GroupBox1, clr::Maroon);
  Label9 = new TLabel(GroupBox1, "Label9", "Provide receiving DICOM file service", 8, 22, 298, 15, true);
  SetFontColor(Label9, clr::Maroon);
  Label1 = new TLabel(GroupBox1, "Label1", "Receieve Dir", 8, 45);
  Label6 = new TLabel(GroupBox1, "Label6", "CallingAET", 16, 72);
  Label2 = new TLabel(GroupBox1, "Label2", "Port", 208, 72);
  StoreSCPReceiveDir = new TEdit(GroupBox1, "StoreSCPReceiveDir", dir, 96, 40, 217);
  StoreSCPAET = new TEdit(GroupBox1, "StoreSCPAET", "DCM_DE", 96, 68, 97);
  StoreSCPPort = new TEdit(GroupBox1, "StoreSCPPort", receiverPort, 240, 68, 73);
  // The doubled ampersand shows as one literal "&" in the caption instead of marking a shortcut
  // key.
  CheckBox1 = new TCheckBox(GroupBox1, "CheckBox1", "Save filename as received date&&time", 12, 95, 301);
  CheckBox2 = new TCheckBox(GroupBox1, "CheckBox2", "Save files in sub directorys", 12, 112, 301);
  Button1 = new TButton(GroupBox1, "Button1", "Start StoreSCP", 48, 132, 129);
  Button3 = new TButton(GroupBox1, "Button3", "Stop StoreSCP", 184, 132, 129);
  GroupBox8 = new TGroupBox(GroupBox1, "GroupBox8", "Received Files", 8, 168, 305, 161);
  SetFontColor(GroupBox8, clr::Black);
  ListBox1 = new TListBox(GroupBox8, "ListBox1", 8, 16, 289, 137, 13);

  GroupBox4 = new TGroupBox(this, "GroupBox4", "Query/Retrieve", 344, 8, 601, 681);
  Label14 = new TLabel(GroupBox4, "Label14", "DICOM Query/Retrieve, connect to a imge server such as CT,CR,eFilm...", 8,
                       24, 585, 15);
  Label17 = new TLabel(GroupBox4, "Label17", "Get patient List, study list, image list or images form remote server", 8,
                       44, 585, 15);
  GroupBox5 = new TGroupBox(GroupBox4, "GroupBox5", "Query/C-Find", 8, 64, 289, 145);
  SetFontColor(GroupBox5, clr::Red);
  Label18 = new TLabel(GroupBox5, "Label18", "IP", 8, 26);
  Label21 = new TLabel(GroupBox5, "Label21", "Port", 8, 55);
  Label19 = new TLabel(GroupBox5, "Label19", "CallingAET", 8, 84);
  Label20 = new TLabel(GroupBox5, "Label20", "CalledAET", 7, 114);
  FindSCUHostName = new TEdit(GroupBox5, "FindSCUHostName", host, 40, 22, 241);
  FindSCUPort = new TEdit(GroupBox5, "FindSCUPort", "1040", 40, 51, 241);
  FindSCUCallingAET = new TEdit(GroupBox5, "FindSCUCallingAET", "DCM_DE", 88, 80, 193);
  FindSCUCalledAET = new TEdit(GroupBox5, "FindSCUCalledAET", "MORVIPAX", 88, 110, 81);
  Button8 = new TButton(GroupBox5, "Button8", "Save Setting", 176, 109, 105);

  GroupBox6 = new TGroupBox(GroupBox4, "GroupBox6", "Retrieve/C-Move", 304, 64, 289, 145);
  SetFontColor(GroupBox6, clr::Red);
  Label22 = new TLabel(GroupBox6, "Label22", "IP", 8, 25);
  Label23 = new TLabel(GroupBox6, "Label23", "QryPort", 172, 25);
  Label25 = new TLabel(GroupBox6, "Label25", "CallingAET", 8, 54);
  Label24 = new TLabel(GroupBox6, "Label24", "CalledAET", 153, 54);
  Label27 = new TLabel(GroupBox6, "Label27", "RcvDir", 8, 83);
  Label26 = new TLabel(GroupBox6, "Label26", "RcvPort", 172, 83);
  Label28 = new TLabel(GroupBox6, "Label28", "MoveAET", 8, 113);
  MoveSCUHostName = new TEdit(GroupBox6, "MoveSCUHostName", host, 40, 21, 129);
  MoveSCUPort = new TEdit(GroupBox6, "MoveSCUPort", "1040", 224, 21, 57);
  MoveSCUCallingAET = new TEdit(GroupBox6, "MoveSCUCallingAET", "DCM_DE", 80, 50, 57);
  MoveSCUCalledAET = new TEdit(GroupBox6, "MoveSCUCalledAET", "MORVIPAX", 216, 50, 66);
  MoveSCUReceiveDir = new TEdit(GroupBox6, "MoveSCUReceiveDir", dir, 72, 79, 97);
  MoveSCUReceivePort = new TEdit(GroupBox6, "MoveSCUReceivePort", moveReceivePort, 224, 79, 57);
  MoveSCUMoveAET = new TEdit(GroupBox6, "MoveSCUMoveAET", "DCM_DE", 72, 109, 97);
  Button6 = new TButton(GroupBox6, "Button6", "Save Setting", 176, 108, 105);

  GroupBox7 = new TGroupBox(GroupBox4, "GroupBox7",
                            "Result(Double click the listed image record to get the DICOM file)", 8, 216, 585, 457);
  SetFontColor(GroupBox7, clr::Blue);
  Label29 = new TLabel(GroupBox7, "Label29", "PID", 8, 27);
  Label30 = new TLabel(GroupBox7, "Label30", "PName", 133, 27);
  Label31 = new TLabel(GroupBox7, "Label31", "Modality", 262, 27);
  Label32 = new TLabel(GroupBox7, "Label32", "Ex.Date", 367, 27);
  PID = new TEdit(GroupBox7, "PID", "*", 40, 24, 89);
  PName = new TEdit(GroupBox7, "PName", "", 176, 24, 82);
  PMod = new TEdit(GroupBox7, "PMod", "", 331, 24, 33);
  PDate = new TEdit(GroupBox7, "PDate", "", 427, 24, 89);
  Button9 = new TButton(GroupBox7, "Button9", "Query", 520, 23, 57);
  // Adds kinds 0 to 3 in order, so an image index passed to the trees equals the Marker kind: 1
  // study, 2 series, 3 image.
  for (int i = 0; i < 4; ++i) ImageList1.Add(Marker(i));
  TreeView1 = new TTreeView(GroupBox7, "TreeView1", 8, 56, 569, 393);
  TreeView1->SetImages(&ImageList1);
  TreeView1->setToolTipDuration(0);
  // Holds the UID of each visible row. It is only read back by index and is never shown.
  TreeView2 = new TTreeView(GroupBox7, "TreeView2", 32, 264, 537, 113);
  TreeView2->hide();  // the twin is never visible

  Quillon1 = new TQuillon(this, 896, 640, 26, 26);
  // Only the store server event is connected; OnMoveSCUReceiveFile stays unassigned.
  Quillon1->OnStoreSCPReceiveFile = [this](TObject* s, const QString& f) { Quillon1StoreSCPReceiveFile(s, f); };

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s) { FormClose(s); };
  Button7->OnClick = [this](TObject* s) { Button7Click(s); };
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  CheckBox1->OnClick = [this](TObject* s) { CheckBox1Click(s); };
  // Both check boxes share one handler, which tells them apart by Sender.
  CheckBox2->OnClick = [this](TObject* s) { CheckBox1Click(s); };
  Button8->OnClick = [this](TObject* s) { Button8Click(s); };
  Button6->OnClick = [this](TObject* s) { Button6Click(s); };
  Button9->OnClick = [this](TObject* s) { Button9Click(s); };
  TreeView1->OnDblClick = [this](TObject* s) { TreeView1DblClick(s); };
}

void TForm1::MessageBox(const QString& text, const QString& caption, MsgIcon icon) {
  vcl::Application->Dialogs().MessageBox(this, text, caption, icon);
}

void TForm1::FormCreate(TObject*) {
  Quillon1->SetOCXLanguage(1);
  // The edit box's fixed default is replaced with a path under the program folder.
  StoreSCUDICOMFile->SetText(vcl::ProgramFolder() + "DCMFILE.DCM");
  ListBox1->Clear();
  TreeView1->ClearItems();
  TreeView2->ClearItems();
  // The move settings are pushed before the find settings. If the move receive folder is missing,
  // Button6Click shows its message and pushes nothing, but Button8Click still runs, so the find
  // settings reach the control.
  Button6Click(Button6);
  Button8Click(Button8);
}

// Stops the store server when the form closes.
void TForm1::FormClose(TObject*) { Quillon1->StopStoreSCP(); }

void TForm1::Button7Click(TObject*) {
  // A port that is not a whole number (for example "10x", "", "1e3" or "99999999999") makes
  // StrToInt throw. The handler then ends with the conversion error before the control is called.
  const int32_t port = StrToInt(EchoSCUPort->Text());
  if (Quillon1->StartEchoSCU(EchoSCUHostName->Text(), port, EchoSCUCalledAET->Text(), EchoSCUCallingAET->Text()))
    MessageBox("Success: Echo completed !", "CEcho", MsgIcon::Information);
  else
    MessageBox("Error: Echo failed !", "CEcho", MsgIcon::Error);
}

void TForm1::Button4Click(TObject*) {
  // The file check comes before the port is read, so a missing file is reported even when the port
  // text is not a number.
  if (!vcl::FileExists(StoreSCUDICOMFile->Text())) {
    MessageBox("Error: DICOM file not found!", "StoreSCU", MsgIcon::Error);
    return;
  }
  const int32_t port = StrToInt(StoreSCUPort->Text());
  if (Quillon1->StartStoreSCU(StoreSCUDICOMFile->Text(), StoreSCUHostName->Text(), port, StoreSCUCalledAET->Text(),
                              StoreSCUCallingAET->Text()))
    MessageBox("Sucess: Send DICOM file ok!", "StoreSCU", MsgIcon::Information);
  else
    MessageBox("Error: Failed to send DICOM file!", "StoreSCU", MsgIcon::Error);
}

void TForm1::Button1Click(TObject*) {
  // The two save options go to the control before the server starts, so they reflect the check
  // boxes even if they were never clicked.
  Quillon1->SetStoreSCPSaveFileAsDateTime(CheckBox1->Checked());
  Quillon1->SetStoreSCPSaveFileInSubDir(CheckBox2->Checked());
  // A missing receive folder is created whose parent already exists.
  if (!vcl::DirectoryExists(StoreSCPReceiveDir->Text())) vcl::MkDir(StoreSCPReceiveDir->Text());
  const int32_t port = StrToInt(StoreSCPPort->Text());
  if (Quillon1->StartStoreSCP(port, StoreSCPAET->Text(), StoreSCPReceiveDir->Text()))
    vcl::ShowMessage("StoreSCP started ok!");
}

void TForm1::Button3Click(TObject*) {
  if (Quillon1->StopStoreSCP()) vcl::ShowMessage("StoreSCP Stopped!");
}

// Pushes only the option of the box that was clicked.
void TForm1::CheckBox1Click(TObject* Sender) {
  if (Sender == CheckBox1)
    Quillon1->SetStoreSCPSaveFileAsDateTime(CheckBox1->Checked());
  else if (Sender == CheckBox2)
    Quillon1->SetStoreSCPSaveFileInSubDir(CheckBox2->Checked());
}

// Settings are pushed in order. If the port does not convert, the IP has already changed but both
// AE titles keep their previous values.
void TForm1::Button8Click(TObject*) {
  Quillon1->SetFindSCUIP(FindSCUHostName->Text());
  Quillon1->SetFindSCUPort(StrToInt(FindSCUPort->Text()));
  Quillon1->SetFindSCUCallingAETitle(FindSCUCallingAET->Text());
  Quillon1->SetFindSCUCalledAETitle(FindSCUCalledAET->Text());
}

void TForm1::Button6Click(TObject*) {
  // Returns before any setting is pushed, so the control keeps its earlier move settings.
  if (!vcl::DirectoryExists(MoveSCUReceiveDir->Text())) {
    vcl::ShowMessage(QString::fromUtf8("Error: MoveSCU receive dir \u201c") + MoveSCUReceiveDir->Text() +
                     QString::fromUtf8("\u201ddoes not exists!"));
    return;
  }
  Quillon1->SetMoveSCUIP(MoveSCUHostName->Text());
  Quillon1->SetMoveSCUPort(StrToInt(MoveSCUPort->Text()));
  Quillon1->SetMoveSCUCallingAETitle(MoveSCUCallingAET->Text());
  Quillon1->SetMoveSCUCalledAETitle(MoveSCUCalledAET->Text());
  Quillon1->SetMoveSCUReceiveDir(MoveSCUReceiveDir->Text());
  Quillon1->SetMoveSCUReceivePort(StrToInt(MoveSCUReceivePort->Text()));
  Quillon1->SetMoveSCUMoveDstAETitle(MoveSCUMoveAET->Text());
}

void TForm1::Button9Click(TObject*) {
  // A failed query returns before the trees are cleared, so the rows of the last good query stay.
  // A query that finds nothing leaves both trees empty and shows no message.
  if (!Quillon1->GetPatientList(PID->Text(), PName->Text(), PDate->Text(), PMod->Text())) {
    vcl::ShowMessage("Get PatientList failed !");
    return;
  }
  TreeView1->ClearItems();
  TreeView2->ClearItems();
  const int32_t count = Quillon1->PatientListItemCount();
  // Positions are 1-based. SetPatientListItemPos selects a record and CurrentPatientList copies it
  // into rec. Because rec is an OwnedRecord, its strings are freed at the end of each pass.
  for (int32_t i = 1; i <= count; ++i) {
    Quillon1->SetPatientListItemPos(i);
    OwnedRecord<TPatientList> rec;
    Quillon1->CurrentPatientList(rec);
    // Row i of TreeView1 and row i of TreeView2 are added together and with the same marker, which
    // keeps the two trees index-aligned.
    TreeView1->Add(StudyRowText(WideText(rec.PatientName), WideText(rec.PatientID)), 1);
    TreeView2->Add("[1]" + WideText(rec.StudyInstanceUID), 1);
  }
}

void TForm1::TreeView1DblClick(TObject*) {
  // On an empty tree a double click does nothing and shows no message.
  if (TreeView1->ItemsCount() == 0) return;
  vcl::TTreeNode node, twin;
  QChar level;
  try {
    node = TreeView1->Selected();
    // With no selection, a twin text shorter than 2, or a second character that is not an ASCII
    // digit, the exception is caught below and the list error is shown. The tree is left as it
    // was.
    if (!node) throw vcl::EListError("no row selected");
    twin = TreeView2->ItemAt(node.AbsoluteIndex());
    const QString text = twin.Text();
    if (text.size() < 2 || !text[1].isDigit() || text[1].unicode() > 127) throw vcl::EConvertError(text);
    // For "[2]1.2.3" the level is the character '2'.
    level = text[1];
  } catch (const vcl::Exception&) {
    vcl::ShowMessage("Error in list, unable to query!");
    return;
  }
  // Drops the three-character "[n]" prefix: "[2]1.2.3" gives "1.2.3".
  auto id = [](vcl::TTreeNode n) { return n.Text().mid(3); };

  if (level == '1') {
    // Clearing existing children in both trees first means a second double click replaces the rows
    // instead of duplicating them, and keeps the trees aligned.
    if (node.HasChildren()) {
      node.DeleteChildren();
      twin.DeleteChildren();
    }
    if (!Quillon1->GetSeriesList(id(twin), "*")) {
      vcl::ShowMessage("Failed to GetSeriesList!");
      return;
    }
    const int32_t count = Quillon1->PatientSeriesListItemCount();
    for (int32_t i = 1; i <= count; ++i) {
      Quillon1->SetPatientSeriesListItemPos(i);
      OwnedRecord<TPatientSeriesList> rec;
      Quillon1->CurrentPatientSeriesList(rec);
      TreeView1->AddChild(node, "SType: " + WideText(rec.Modality), 2);
      // Each series row and its twin are appended under the study row and its twin, in the same
      // order.
      TreeView2->AddChild(twin, "[2]" + WideText(rec.SeriesInstanceUID), 2);
    }
    node.Expand(true);
  } else if (level == '2') {
    if (node.HasChildren()) {
      node.DeleteChildren();
      twin.DeleteChildren();
    }
    // The series twin's parent is the study twin, so the query gets the study UID and the series
    // UID.
    if (!Quillon1->GetImageList(id(twin.Parent()), id(twin), "*")) {
      vcl::ShowMessage("Failed to GetImageList!");
      return;
    }
    const int32_t count = Quillon1->PatientImageListItemCount();
    for (int32_t i = 1; i <= count; ++i) {
      Quillon1->SetPatientImageListItemPos(i);
      OwnedRecord<TPatientImageList> rec;
      Quillon1->CurrentPatientImageList(rec);
      TreeView1->AddChild(node, "SNo: " + WideText(rec.InstanceNumber), 3);
      TreeView2->AddChild(twin, "[3]" + WideText(rec.SOPInstanceUID), 3);
    }
    node.Expand(true);
  } else {
    // Every other digit level is handled as an image row: the twin's parent and grandparent give
    // the series and study UIDs. No rows are added or removed.
    const vcl::TTreeNode series = twin.Parent();
    const vcl::TTreeNode study = series.Parent();
    if (Quillon1->GetImage(id(study), id(series), id(twin)))
      vcl::ShowMessage("Send retrieve command ok !");
    else
      vcl::ShowMessage("Failed to retrieve the Image!");
  }
}

void TForm1::Quillon1StoreSCPReceiveFile(TObject*, const QString& sReceivedFileName) {
  // Each received file becomes one line, for example "2024-03-05 07:08:09 - <received file path>",
  // stamped with Application->Now at the time the event arrives.
  ListBox1->Add(vcl::FormatDateTime("YYYY-MM-DD HH:MM:SS", vcl::Application->Now()) + " - " + sReceivedFileName);
}
