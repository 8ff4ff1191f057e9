#include "control/QuillonImpl1.h"

#include "control/AnsiText.h"
#include "control/CommandOptions.h"
#include "control/QuillonMessages.h"
#include "platform/win/files.h"

namespace {

constexpr char kErrorSource[] = "Quillonx.Quillon";
constexpr char kDefaultAETitle[] = "KORVASAET";
constexpr char kDefaultIP[] = "127.0.0.1";
constexpr int32_t kDefaultPort = 104;

// The transfer-syntax pieces, values 1..8, with the blanks the option tables keep around them.
const char* const kStoreSCPSyntax[8] = {" +xe ", " +xb ", " +xs ", " +xy ", " +xx ", " +xr ", " +xd ", " +xi "};
const char* const kStoreSCUSyntax[8] = {" -xe ", " -xb ", " -xs ", " -xy ", " -xx ", " -xr ", " -xd ", " -xi "};
constexpr char kStoreSCPNoSyntax[] = " +x= ";

int32_t SyntaxNumber(const std::string& piece, const char* const (&table)[8]) {
  for (int i = 0; i < 8; ++i)
    if (piece == table[i]) return i + 1;
  return 0;
}

int32_t InRange(int32_t v, int32_t lo, int32_t hi, int32_t fallback) { return v >= lo && v <= hi ? v : fallback; }

}  // namespace

namespace {
// Frees the process's state when the library is unloaded (or the process ends). A worker that still runs
// at that point can only be one whose library is pinned, at the end of the process: its thread may still
// queue a line, so the state stays for it.
struct ProcessStateOwner {
  TQuillonProcessState* state = new TQuillonProcessState;
  ~ProcessStateOwner() {
    if (QuillonServer().WorkerCount() == 0) delete state;
  }
};
}  // namespace

TQuillonProcessState& QuillonProcess() {
  // Made after the server (whose construction the class factory brings about at load), so it is freed
  // before it.
  static ProcessStateOwner owner;
  return *owner.state;
}

ax::ComServer& QuillonServer() {
  static ax::ComServer server(reinterpret_cast<const void*>(&QuillonServer), &QuillonxTypeLibrary);
  return server;
}

namespace {
// The class factory, made when the library is loaded.
TActiveXComponentFactory gQuillonFactory(
    QuillonServer(), [] { return new TQuillon(QuillonServer()); }, CLSID_Quillon, QuillonProgId, QuillonDescription, 1,
    0, "Both");
}  // namespace

// ---- Exports: the only symbols the library shows ----

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  try {
    return QuillonServer().GetClassObject(clsid, iid, out);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return QuillonServer().CanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return QuillonServer().RegisterServer();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return QuillonServer().UnregisterServer();
}

// ---- The object ----

TQuillon::TQuillon(ax::ComServer& server)
    : TActiveXComponent(server, IQuillonTable, IID_IQuillon, DIID_IQuillonEvents, kErrorSource),
      OutputOwner(QuillonProcess().NextOutputOwner++) {
  TQuillonProcessState& process = QuillonProcess();
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  process.OutputOwners.insert(OutputOwner);
}

TQuillon::~TQuillon() { ForgetOutputOwner(OutputOwner); }

std::string TQuillon::FromWide(BSTR text) { return com::BstrUtf8(text); }
BSTR TQuillon::ToWide(const std::string& text) { return com::AllocBstrUtf8(text); }

void TQuillon::EventSinkChanged(IDispatch* sink) {
  Events.Reset();
  if (sink) sink->QueryInterface(DIID_IQuillonEvents, Events.outVoid());
}

void TQuillon::DefinePropertyPages(void (*)(REFCLSID)) {}

void TQuillon::InitializeControl() {
  TActiveXComponent::InitializeControl();
  // Every new control resets what all controls of the process share: the language (back to Chinese),
  // the message table, and the output queue, whose waiting lines are dropped.
  TQuillonProcessState& process = QuillonProcess();
  process.ProcessLanguage = 0;
  InitMessageTable();
  ReplaceOutputQueue();
  // The control's own settings at their defaults.
  StoreSCPSaveFileAsDateTime = false;
  StoreSCPSaveFileInSubDir = false;
  StoreSCPSyntaxOption = kStoreSCPSyntax[2];
  StoreSCUSyntaxOption = kStoreSCUSyntax[2];
  StoreSCPAETitle = MoveSCUCallingAETitle = MoveSCUCalledAETitle = MoveSCUMoveDstAETitle = FindSCUCallingAETitle =
      FindSCUCalledAETitle = kDefaultAETitle;
  MoveSCUMoveSuccess = false;
  FindSCUFindSuccess = false;
  // The user's own folder (under the runtime folder, or the system's temporary folder, which here is
  // shared by every user); whether it may be used is checked where the service program is written.
  TempFolder = win::PrivateTempFolderPath();
  StoreSCPRunning = false;
  StoreSCPPort = MoveSCUPort = MoveSCUReceivePort = FindSCUPort = kDefaultPort;
  EchoSCUPDUSize = StoreSCUPDUSize = StoreSCPPDUSize = MoveSCUPDUSize = FindSCUPDUSize = quillon::kDefaultPDUSize;
  MoveSCUIP = FindSCUIP = kDefaultIP;
  EchoSCUTimeout = StoreSCUTimeout = MoveSCUTimeout = FindSCUTimeout = 0;
  StoreSCPDIMSETimeout = StoreSCUDIMSETimeout = MoveSCUDIMSETimeout = FindSCUDIMSETimeout = 0;
  StoreSCPACSETimeout = StoreSCUACSETimeout = MoveSCUACSETimeout = FindSCUACSETimeout = quillon::kDefaultACSETimeout;
  // The pump stays off until this control starts a store server.
  CreatePumpTimer();
  StoreSCPWorkerStarted = false;
}

void TQuillon::CreatePumpTimer() {
  PumpTimer = std::make_unique<win::TTimer>();
  PumpTimer->SetEnabled(false);
  PumpTimer->SetInterval(500);
  PumpTimer->SetOnTimer([this] { PumpStoreOutput(); });
}

// ---- Settings: getters answer the field, setters keep the range rules ----

#define Q_GET_LONG(Name)                         \
  HRESULT TQuillon::get_##Name(int32_t* Value) { \
    return Guarded([&] {                         \
      RequireOut(Value);                         \
      *Value = Name;                             \
    });                                          \
  }
#define Q_GET_TEXT(Name)                      \
  HRESULT TQuillon::get_##Name(BSTR* Value) { \
    return Guarded([&] {                      \
      RequireOut(Value);                      \
      *Value = ToWide(Name);                  \
    });                                       \
  }
#define Q_GET_BOOL(Name)                              \
  HRESULT TQuillon::get_##Name(VARIANT_BOOL* Value) { \
    return Guarded([&] {                              \
      RequireOut(Value);                              \
      *Value = Name ? VARIANT_TRUE : VARIANT_FALSE;   \
    });                                               \
  }
// A timeout or DIMSE timeout: 1 up to the maximum, else 0 (not set).
#define Q_PUT_TIMEOUT(Name)                                                     \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                 \
    return Guarded([&] { Name = InRange(Value, 1, quillon::kMaxTimeout, 0); }); \
  }
// An ACSE timeout: 1 up to the maximum, else the default.
#define Q_PUT_ACSE(Name)                                                                                   \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                                            \
    return Guarded([&] { Name = InRange(Value, 1, quillon::kMaxTimeout, quillon::kDefaultACSETimeout); }); \
  }
// A PDU size: in range, else the default.
#define Q_PUT_PDU(Name)                                                                                \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                                        \
    return Guarded([&] { Name = quillon::PduSizeInRange(Value) ? Value : quillon::kDefaultPDUSize; }); \
  }
#define Q_PUT_LONG_RAW(Name)                    \
  HRESULT TQuillon::put_##Name(int32_t Value) { \
    return Guarded([&] { Name = Value; });      \
  }
#define Q_PUT_TEXT_RAW(Name)                         \
  HRESULT TQuillon::put_##Name(BSTR Value) {         \
    return Guarded([&] { Name = FromWide(Value); }); \
  }
#define Q_PUT_BOOL(Name)                             \
  HRESULT TQuillon::put_##Name(VARIANT_BOOL Value) { \
    return Guarded([&] { Name = Value != 0; });      \
  }

Q_GET_LONG(StoreSCPPort)
Q_GET_TEXT(StoreSCPDir)
Q_GET_TEXT(StoreSCPAETitle)
Q_GET_BOOL(StoreSCPSaveFileAsDateTime)
Q_PUT_BOOL(StoreSCPSaveFileAsDateTime)
Q_GET_BOOL(StoreSCPSaveFileInSubDir)
Q_PUT_BOOL(StoreSCPSaveFileInSubDir)

// Nothing ever changes these: they answer their constants.
HRESULT TQuillon::get_MoveSCUMoveSuccess(VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
  });
}
HRESULT TQuillon::get_FindSCUFindSuccess(VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
  });
}
HRESULT TQuillon::get_MoveSCULastReceiveFile(BSTR* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = ToWide(std::string());
  });
}

Q_GET_TEXT(MoveSCUIP)
Q_PUT_TEXT_RAW(MoveSCUIP)
Q_GET_LONG(MoveSCUPort)
Q_PUT_LONG_RAW(MoveSCUPort)
Q_GET_TEXT(MoveSCUCallingAETitle)
Q_PUT_TEXT_RAW(MoveSCUCallingAETitle)
Q_GET_TEXT(MoveSCUCalledAETitle)
Q_PUT_TEXT_RAW(MoveSCUCalledAETitle)
Q_GET_TEXT(MoveSCUMoveDstAETitle)
HRESULT TQuillon::put_MoveSCUMoveDstAETitle(BSTR Value) {
  return Guarded([&] { MoveSCUMoveDstAETitle = quillon::TrimText(FromWide(Value)); });
}
Q_GET_LONG(MoveSCUReceivePort)
Q_PUT_LONG_RAW(MoveSCUReceivePort)
Q_GET_LONG(MoveSCUTimeout)
Q_PUT_TIMEOUT(MoveSCUTimeout)
Q_GET_LONG(MoveSCUDIMSETimeout)
Q_PUT_LONG_RAW(MoveSCUDIMSETimeout)  // any value: the service program judges it
Q_GET_LONG(MoveSCUPDUSize)
Q_PUT_PDU(MoveSCUPDUSize)
Q_GET_TEXT(FindSCUIP)
Q_PUT_TEXT_RAW(FindSCUIP)
Q_GET_LONG(FindSCUPort)
Q_PUT_LONG_RAW(FindSCUPort)
Q_GET_TEXT(FindSCUCallingAETitle)
Q_PUT_TEXT_RAW(FindSCUCallingAETitle)
Q_GET_TEXT(FindSCUCalledAETitle)
Q_PUT_TEXT_RAW(FindSCUCalledAETitle)
Q_GET_LONG(FindSCUTimeout)
Q_PUT_TIMEOUT(FindSCUTimeout)
Q_GET_LONG(FindSCUDIMSETimeout)
Q_PUT_TIMEOUT(FindSCUDIMSETimeout)
Q_GET_LONG(FindSCUPDUSize)
Q_PUT_PDU(FindSCUPDUSize)

Q_GET_TEXT(MoveSCUReceiveDir)
HRESULT TQuillon::put_MoveSCUReceiveDir(BSTR Value) {
  return Guarded([&] {
    const std::string dir = FromWide(Value);
    // One level only, and a failure is no reason to refuse the setting.
    if (!dir.empty() && !win::DirectoryExists(dir)) (void)win::CreateDir(dir);
    MoveSCUReceiveDir = dir;
  });
}

HRESULT TQuillon::get_StoreSCPTransferSyntaxes(int32_t* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = SyntaxNumber(StoreSCPSyntaxOption, kStoreSCPSyntax);
  });
}
HRESULT TQuillon::put_StoreSCPTransferSyntaxes(int32_t Value) {
  return Guarded(
      [&] { StoreSCPSyntaxOption = Value >= 1 && Value <= 8 ? kStoreSCPSyntax[Value - 1] : kStoreSCPNoSyntax; });
}
HRESULT TQuillon::get_StoreSCUTransferSyntaxes(int32_t* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = SyntaxNumber(StoreSCUSyntaxOption, kStoreSCUSyntax);
  });
}
HRESULT TQuillon::put_StoreSCUTransferSyntaxes(int32_t Value) {
  return Guarded([&] { StoreSCUSyntaxOption = kStoreSCUSyntax[Value >= 1 && Value <= 8 ? Value - 1 : 2]; });
}

Q_GET_LONG(MoveSCUACSETimeout)
Q_PUT_ACSE(MoveSCUACSETimeout)
Q_GET_LONG(FindSCUACSETimeout)
Q_PUT_ACSE(FindSCUACSETimeout)
Q_GET_LONG(StoreSCPACSETimeout)
Q_PUT_ACSE(StoreSCPACSETimeout)
Q_GET_LONG(StoreSCPDIMSETimeout)
Q_PUT_TIMEOUT(StoreSCPDIMSETimeout)
Q_GET_LONG(StoreSCUACSETimeout)
Q_PUT_ACSE(StoreSCUACSETimeout)
Q_GET_LONG(StoreSCUDIMSETimeout)
Q_PUT_TIMEOUT(StoreSCUDIMSETimeout)
Q_GET_LONG(StoreSCUTimeout)
Q_PUT_TIMEOUT(StoreSCUTimeout)
Q_GET_LONG(EchoSCUTimeout)
Q_PUT_TIMEOUT(EchoSCUTimeout)
Q_GET_LONG(EchoSCUPDUSize)
Q_PUT_PDU(EchoSCUPDUSize)
Q_GET_LONG(StoreSCUPDUSize)
Q_PUT_PDU(StoreSCUPDUSize)
Q_GET_LONG(StoreSCPPDUSize)
Q_PUT_PDU(StoreSCPPDUSize)

// The language of every control of the process.
HRESULT TQuillon::get_OCXLanguage(int32_t* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = QuillonProcess().ProcessLanguage == 1 ? 1 : 0;
  });
}
HRESULT TQuillon::put_OCXLanguage(int32_t Value) {
  return Guarded([&] { QuillonProcess().ProcessLanguage = Value == 1 ? 1 : 0; });
}
