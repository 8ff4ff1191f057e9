// The demo form: four panels that drive the control Quillon1 (echo, store client, store server with
// its list of received files, query and retrieve with the study, series and image tree).
#pragma once

#include <QString>

#include "demo/Quillonx_TLB.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

// Pads the patient name and ID of a study row, so that "ID:" starts at one column.
extern const QString NamePadding;  // 30 blanks
extern const QString IdPadding;    // 12 blanks

// The study row of the result tree: the name and the ID cut to 30 and 12 characters after padding.
// Characters, not bytes or UTF-16 units: a name is never cut inside a character.
QString StudyRowText(const QString& patientName, const QString& patientId);

class TForm1 : public vcl::TForm {
 public:
  TForm1();

  // EchoSCU/C-Echo
  vcl::TGroupBox* GroupBox3;
  vcl::TLabel *Label11, *Label12, *Label13, *Label15, *Label16;
  vcl::TEdit *EchoSCUHostName, *EchoSCUPort, *EchoSCUCallingAET, *EchoSCUCalledAET;
  vcl::TButton* Button7;
  // StoreSCU/C-Store
  vcl::TGroupBox* GroupBox2;
  vcl::TLabel *Label10, *Label5, *Label3, *Label4, *Label7, *Label8;
  vcl::TEdit *StoreSCUDICOMFile, *StoreSCUHostName, *StoreSCUPort, *StoreSCUCallingAET, *StoreSCUCalledAET;
  vcl::TButton* Button4;
  // StoreSCP/C-Store
  vcl::TGroupBox* GroupBox1;
  vcl::TLabel *Label9, *Label1, *Label6, *Label2;
  vcl::TEdit *StoreSCPReceiveDir, *StoreSCPAET, *StoreSCPPort;
  vcl::TCheckBox *CheckBox1, *CheckBox2;
  vcl::TButton *Button1, *Button3;
  vcl::TGroupBox* GroupBox8;
  vcl::TListBox* ListBox1;
  // Query/Retrieve
  vcl::TGroupBox* GroupBox4;
  vcl::TLabel *Label14, *Label17;
  vcl::TGroupBox* GroupBox5;
  vcl::TLabel *Label18, *Label21, *Label19, *Label20;
  vcl::TEdit *FindSCUHostName, *FindSCUPort, *FindSCUCallingAET, *FindSCUCalledAET;
  vcl::TButton* Button8;
  vcl::TGroupBox* GroupBox6;
  vcl::TLabel *Label22, *Label23, *Label25, *Label24, *Label27, *Label26, *Label28;
  vcl::TEdit *MoveSCUHostName, *MoveSCUPort, *MoveSCUCallingAET, *MoveSCUCalledAET, *MoveSCUReceiveDir,
      *MoveSCUReceivePort, *MoveSCUMoveAET;
  vcl::TButton* Button6;
  vcl::TGroupBox* GroupBox7;
  vcl::TLabel *Label29, *Label30, *Label31, *Label32;
  vcl::TEdit *PID, *PName, *PMod, *PDate;
  vcl::TButton* Button9;
  vcl::TTreeView *TreeView1, *TreeView2;
  // The control and the row markers of the tree.
  TQuillon* Quillon1;
  vcl::TImageList ImageList1;

  // Handlers.
  void FormCreate(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender);
  void Button7Click(vcl::TObject* Sender);
  void Button4Click(vcl::TObject* Sender);
  void Button1Click(vcl::TObject* Sender);
  void Button3Click(vcl::TObject* Sender);
  void CheckBox1Click(vcl::TObject* Sender);
  void Button8Click(vcl::TObject* Sender);
  void Button6Click(vcl::TObject* Sender);
  void Button9Click(vcl::TObject* Sender);
  void TreeView1DblClick(vcl::TObject* Sender);
  void Quillon1StoreSCPReceiveFile(vcl::TObject* Sender, const QString& sReceivedFileName);

 private:
  void MessageBox(const QString& text, const QString& caption, vcl::MsgIcon icon);
};

// The default of the host edit boxes (the receive folder and ports: DemoDefaults.h).
extern const char kDefaultHost[];
