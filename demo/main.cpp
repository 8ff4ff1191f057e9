// quillondemo: the program body. Initialise the application, create the main form (which creates the
// control through the registry), run the message loop until the form is closed.
#include <QApplication>

#include "demo/Unit1.h"
#include "platform/vcl/msgloop.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vcl::TApplication application;
  application.Title = "quillondemo";
  vcl::PlatformHost platformHost;
  TForm1* form = application.CreateForm<TForm1>();
  if (!form) return 1;  // the control could not be created: the error dialog has said why
  const int code = application.Run();
  delete form;
  return code;
}
