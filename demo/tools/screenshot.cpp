// quillondemo_screenshot OUTPUT.png [--archive-port N] [--archive-aet AET] [--pid ID] [--store-port N --send FILE]
//
// Opens the demo form on the display (a real window, e.g. under Xvfb) as the program body does (the
// receive folder made first), points the find and move panels at the archive and saves both, runs
// the query as the "Query" button does, opens the first study and its first series by double clicks
// and retrieves the series' first image, starts the store server and has DCMTK's storescu send it
// FILE (so "Received Files" shows a line), then saves a picture of the whole screen. Dialogs are
// written to standard error instead of waiting for a click, so nothing can hang a run without a person.
#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QProcess>
#include <QTest>

#include <cstdio>

#include "demo/DemoDefaults.h"
#include "demo/Unit1.h"
#include "platform/vcl/msgloop.h"

namespace {

struct PrintedDialogs : vcl::IDialogs {
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  void MessageBox(QWidget*, const QString& text, const QString& caption, vcl::MsgIcon) override {
    std::fprintf(stderr, "box %s: %s\n", qPrintable(caption), qPrintable(text));
  }
  void ShowException(const QString& message) override { std::fprintf(stderr, "error: %s\n", qPrintable(message)); }
};

void Settle(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void DoubleClick(vcl::TTreeView* tree, vcl::TTreeNode node) {
  if (!node) return;
  tree->scrollToItem(node.Item());
  const QPoint at = tree->visualItemRect(node.Item()).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: quillondemo_screenshot OUTPUT.png [--archive-port N] [--archive-aet AET] [--pid ID] "
                 "[--store-port N --send FILE]\n");
    return 2;
  }
  const QString output = argv[1];
  QString port, aet, pid, storePort, send;
  for (int i = 2; i + 1 < argc; i += 2) {
    const QString key = argv[i];
    if (key == "--archive-port")
      port = argv[i + 1];
    else if (key == "--archive-aet")
      aet = argv[i + 1];
    else if (key == "--pid")
      pid = argv[i + 1];
    else if (key == "--store-port")
      storePort = argv[i + 1];
    else if (key == "--send")
      send = argv[i + 1];
  }
  EnsureDefaultReceiveDir();
  vcl::TApplication application;
  PrintedDialogs dialogs;
  application.SetDialogs(&dialogs);
  vcl::PlatformHost platformHost;
  TForm1* form = application.CreateForm<TForm1>();
  if (!form) return 1;
  form->show();
  Settle(300);
  // Every panel that talks to the archive shows the archive of this run, the echo and store ones too.
  if (!port.isEmpty()) {
    for (vcl::TEdit* edit : {form->EchoSCUPort, form->StoreSCUPort, form->FindSCUPort, form->MoveSCUPort})
      edit->SetText(port);
  }
  if (!aet.isEmpty()) {
    for (vcl::TEdit* edit :
         {form->EchoSCUCalledAET, form->StoreSCUCalledAET, form->FindSCUCalledAET, form->MoveSCUCalledAET})
      edit->SetText(aet);
  }
  if (!pid.isEmpty()) form->PID->SetText(pid);
  QTest::mouseClick(form->Button8, Qt::LeftButton);
  QTest::mouseClick(form->Button6, Qt::LeftButton);
  QTest::mouseClick(form->Button9, Qt::LeftButton);
  Settle(100);
  vcl::TTreeNode study = form->TreeView1->ItemsCount() ? form->TreeView1->ItemAt(0) : vcl::TTreeNode();
  DoubleClick(form->TreeView1, study);
  Settle(100);
  vcl::TTreeNode series = study && study.HasChildren() ? study.ChildAt(0) : vcl::TTreeNode();
  DoubleClick(form->TreeView1, series);
  Settle(100);
  if (series && series.HasChildren()) DoubleClick(form->TreeView1, series.ChildAt(0));  // the retrieve
  Settle(500);
  if (!storePort.isEmpty() && !send.isEmpty()) {
    form->StoreSCPPort->SetText(storePort);
    form->StoreSCPAET->SetText("DEMOSCP");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QProcess::execute("storescu", {"-aet", "DEMOSEND", "-aec", "DEMOSCP", "127.0.0.1", storePort, send});
    QDeadlineTimer deadline(5000);
    while (form->ListBox1->Count() == 0 && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap shot = screen->grabWindow(0);  // the whole screen, as the display shows it
  const bool saved = !shot.isNull() && shot.save(output, "PNG");
  std::fprintf(stderr, "%s %s (%dx%d)\n", saved ? "saved" : "could not save", qPrintable(output), shot.width(),
               shot.height());
  form->Close();
  Settle(100);
  delete form;
  return saved ? 0 : 1;
}
