// quillondemo: the program body. Initialise the application, create the main form (which creates the
// control through the registry), run the message loop until the form is closed.
//
//   quillondemo                  the demo
//   quillondemo --receive-ports  prints the store server's and the retrieve's default ports and ends
//                                (so the sample archive can declare the move destination the form uses)
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "demo/DemoDefaults.h"
#include "demo/Unit1.h"
#include "platform/vcl/msgloop.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--receive-ports") == 0) {
    std::printf("%d %d\n", DefaultReceiverPort(), DefaultMoveReceivePort());
    return 0;
  }
  // The stand-in of the form's fixed receive folder is made on the first start; a folder that cannot
  // be made is reported by the form itself.
  EnsureDefaultReceiveDir();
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
