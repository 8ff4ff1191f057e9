// A small host of the Quillon control, written as any host programmer would write one: the control is
// created by its ProgID through the registry (registered beforehand with regsvr), its settings are
// properties, its operations methods with a success flag, and its one event arrives through the
// connection point while the host processes its thread's messages.
//
//   quillon_example_host PEER_HOST PEER_PORT PEER_AE OWN_PORT RECEIVE_DIR [DICOM_FILE]
//
// It verifies the peer (C-ECHO), asks it for its studies (C-FIND), starts the control's store server
// on OWN_PORT, and when a DICOM file is named sends it there (C-STORE) and waits for the event that
// reports the received file. Exit code 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/Quillonx.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/variant.h"
#include "platform/win/messagebox.h"
#include "platform/win/messages.h"

namespace {

using com::Bstr;
using com::ComPtr;

// The host's side of IQuillonEvents. Only OnStoreSCPReceiveFile is ever raised; its one argument is
// the path of the stored file.
class ReceiveSink final : public IQuillonEvents {
 public:
  int received = 0;
  std::string lastPath;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_IQuillonEvents) {
      *out = static_cast<IQuillonEvents*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The sink lives on main's stack, longer than the connection.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id == QuillonEventDispid::OnStoreSCPReceiveFile && params && params->cArgs == 1 &&
        params->rgvarg[0].vt == VT_BSTR) {
      lastPath = com::BstrUtf8(params->rgvarg[0].bstrVal);
      ++received;
      std::printf("event: OnStoreSCPReceiveFile %s\n", lastPath.c_str());
    }
    return S_OK;
  }
};

bool Check(const char* what, HRESULT hr) {
  if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

int Run(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PEER_HOST PEER_PORT PEER_AE OWN_PORT RECEIVE_DIR [DICOM_FILE]\n", argv[0]);
    return 2;
  }
  const std::string peerHost = argv[1], peerAe = argv[3], receiveDir = argv[5];
  const int32_t peerPort = std::atoi(argv[2]), ownPort = std::atoi(argv[4]);
  const std::string file = argc > 6 ? argv[6] : "";

  // The control's message boxes (failed preconditions) come to this handler; a GUI host shows a dialog.
  win::SetMessageBoxHandler([](const win::MessageBoxRequest& box) {
    std::fprintf(stderr, "message box: %s: %s\n", box.caption.c_str(), box.text.c_str());
    return win::IDOK;
  });

  // Creation by ProgID: the registry names the class, the class names the library.
  CLSID clsid;
  if (!Check("CLSIDFromProgID", CLSIDFromProgID(u"Quillonx.Quillon", &clsid))) return 1;
  ComPtr<IQuillon> q;
  if (!Check("CoCreateInstance", CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, q.outVoid())))
    return 1;

  // Settings are properties: through the function table ...
  q->put_OCXLanguage(1);  // English message boxes
  q->put_FindSCUIP(Bstr::FromUtf8(peerHost).get());
  q->put_FindSCUPort(peerPort);
  q->put_FindSCUCalledAETitle(Bstr::FromUtf8(peerAe).get());
  q->put_FindSCUCallingAETitle(Bstr::FromUtf8("KORVASAET").get());
  // ... or late-bound, as a script host does: the value is the one named argument DISPID_PROPERTYPUT.
  {
    com::Variant timeout(30);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&timeout, &named, 1, 1};
    if (!Check("put FindSCUACSETimeout", q->Invoke(QuillonDispid::FindSCUACSETimeout, IID_NULL, 0, DISPATCH_PROPERTYPUT,
                                                   &put, nullptr, nullptr, nullptr)))
      return 1;
  }

  VARIANT_BOOL ok = VARIANT_FALSE;
  if (!Check("StartEchoSCU", q->StartEchoSCU(Bstr::FromUtf8(peerHost).get(), peerPort, Bstr::FromUtf8(peerAe).get(),
                                             Bstr::FromUtf8("KORVASAET").get(), &ok)))
    return 1;
  std::printf("echo: %s\n", ok ? "ok" : "failed");
  if (!ok) return 1;

  // A study-level query; empty keys match everything.
  const Bstr any = Bstr::FromUtf8("");
  if (!Check("GetPatientList", q->GetPatientList(any.get(), any.get(), any.get(), any.get(), &ok))) return 1;
  int32_t studies = 0;
  q->get_PatientListItemCount(&studies);
  std::printf("query: %s, %d studies\n", ok ? "ok" : "failed", studies);
  if (!ok) return 1;
  for (int32_t pos = 1; pos <= studies && pos <= 3; ++pos) {
    q->put_PatientListItemPos(pos);
    Bstr name, uid;
    q->get_CurrentPatientList_PatientName(name.out());
    q->get_CurrentPatientList_StudyInstanceUID(uid.out());
    std::printf("  %d: %s %s\n", pos, name.utf8().c_str(), uid.utf8().c_str());
  }

  // The event: join a sink to the control's connection point.
  ReceiveSink sink;
  ComPtr<IConnectionPointContainer> points = q.As<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (!points || !Check("FindConnectionPoint", points->FindConnectionPoint(DIID_IQuillonEvents, point.out())) ||
      !Check("Advise", point->Advise(static_cast<IQuillonEvents*>(&sink), &cookie)))
    return 1;

  if (!Check("StartStoreSCP",
             q->StartStoreSCP(ownPort, Bstr::FromUtf8("KORVASAET").get(), Bstr::FromUtf8(receiveDir).get(), &ok)))
    return 1;
  std::printf("store server: %s\n", ok ? "started" : "not started");
  if (!ok) return 1;

  bool passed = true;
  if (!file.empty()) {
    if (!Check("StartStoreSCU",
               q->StartStoreSCU(Bstr::FromUtf8(file).get(), Bstr::FromUtf8("127.0.0.1").get(), ownPort,
                                Bstr::FromUtf8("KORVASAET").get(), Bstr::FromUtf8("EXAMPLE").get(), &ok)))
      return 1;
    std::printf("store: %s\n", ok ? "ok" : "failed");
    // The event is raised by a timer of this thread: only while the host processes its messages.
    passed = ok && win::ProcessMessagesUntil([&] { return sink.received > 0; }, 15000);
    std::printf("received: %s\n", sink.received > 0 ? sink.lastPath.c_str() : "nothing");
  }

  point->Unadvise(cookie);
  q->StopStoreSCP(&ok);
  std::printf("store server: %s\n", ok ? "stopped" : "not stopped");
  return passed && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int code = Run(argc, argv);
  CoUninitialize();
  return code;
}
