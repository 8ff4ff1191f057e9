// echohost: one C-ECHO through the control, as a host makes it: the control created by its ProgID
// through the registry (registered beforehand with regsvr), then StartEchoSCU. For the echo
// benchmark (bench/echo), which times the whole program against one echoscu.
//
//   echohost PEER_HOST PEER_PORT CALLED_AE [CALLING_AE]
//
// Prints "echo: ok" or "echo: failed"; exit code 0 when the peer answered, 1 when not, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/Quillonx.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/win/messagebox.h"

namespace {

using com::Bstr;
using com::ComPtr;

int Echo(const std::string& host, int32_t port, const std::string& called, const std::string& calling) {
  // A failed precondition shows a message box; here it is a line on stderr.
  win::SetMessageBoxHandler([](const win::MessageBoxRequest& box) {
    std::fprintf(stderr, "message box: %s: %s\n", box.caption.c_str(), box.text.c_str());
    return win::IDOK;
  });
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"Quillonx.Quillon", &clsid);
  ComPtr<IQuillon> q;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, q.outVoid());
  if (FAILED(hr)) {
    std::fprintf(stderr, "echohost: the control cannot be created: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  q->put_OCXLanguage(1);  // English message boxes
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = q->StartEchoSCU(Bstr::FromUtf8(host).get(), port, Bstr::FromUtf8(called).get(), Bstr::FromUtf8(calling).get(),
                       &ok);
  if (FAILED(hr)) {
    std::fprintf(stderr, "echohost: StartEchoSCU failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("echo: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: echohost PEER_HOST PEER_PORT CALLED_AE [CALLING_AE]\n");
    return 2;
  }
  const int32_t port = std::atoi(argv[2]);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "echohost: bad port %s\n", argv[2]);
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int code = Echo(argv[1], port, argv[3], argc > 4 ? argv[4] : "ECHOHOST");
  CoUninitialize();
  return code;
}
