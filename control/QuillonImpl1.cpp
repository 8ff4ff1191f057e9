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
  AdmitOutputOwner(OutputOwner);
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
  StoreSCP.nameByDateTime = false;
  StoreSCP.sortIntoSubdirectories = false;
  StoreSCP.syntaxOption = kStoreSCPSyntax[2];
  Store.syntaxOption = kStoreSCUSyntax[2];
  StoreSCP.aeTitle = Move.callingAETitle = Move.calledAETitle = Move.moveDestination = Find.callingAETitle =
      Find.calledAETitle = kDefaultAETitle;
  MoveSCUMoveSuccess = false;
  FindSCUFindSuccess = false;
  // The user's own folder (under the runtime folder, or the system's temporary folder, which here is
  // shared by every user); whether it may be used is checked where the service program is written.
  TempFolder = win::PrivateTempFolderPath();
  StoreSCPRunning = false;
  StoreSCP.port = Move.port = Move.receivePort = Find.port = kDefaultPort;
  Echo.pduSize = Store.pduSize = StoreSCP.pduSize = Move.pduSize = Find.pduSize = kDefaultPDUSize;
  Move.ip = Find.ip = kDefaultIP;
  Echo.timeout = Store.timeout = Move.timeout = Find.timeout = 0;
  StoreSCP.dimseTimeout = Store.dimseTimeout = Move.dimseTimeout = Find.dimseTimeout = 0;
  StoreSCP.acseTimeout = Store.acseTimeout = Move.acseTimeout = Find.acseTimeout = quillon::kDefaultACSETimeout;
  // The pump stays off until this control starts a store server.
  CreatePumpTimer();
  StoreSCPWorkerStarted = false;
}

// ---- Settings: getters answer the field, setters keep the range rules ----

#define Q_GET_LONG(Name, Field)                  \
  HRESULT TQuillon::get_##Name(int32_t* Value) { \
    return Guarded([&] {                         \
      RequireOut(Value);                         \
      *Value = Field;                            \
    });                                          \
  }
#define Q_GET_TEXT(Name, Field)               \
  HRESULT TQuillon::get_##Name(BSTR* Value) { \
    return Guarded([&] {                      \
      RequireOut(Value);                      \
      *Value = ToWide(Field);                 \
    });                                       \
  }
#define Q_GET_BOOL(Name, Field)                       \
  HRESULT TQuillon::get_##Name(VARIANT_BOOL* Value) { \
    return Guarded([&] {                              \
      RequireOut(Value);                              \
      *Value = Field ? VARIANT_TRUE : VARIANT_FALSE;  \
    });                                               \
  }
// A timeout or DIMSE timeout: 1 up to the maximum, else 0 (not set).
#define Q_PUT_TIMEOUT(Name, Field)                                               \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                  \
    return Guarded([&] { Field = InRange(Value, 1, quillon::kMaxTimeout, 0); }); \
  }
// An ACSE timeout: 1 up to the maximum, else the default.
#define Q_PUT_ACSE(Name, Field)                                                                             \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                                             \
    return Guarded([&] { Field = InRange(Value, 1, quillon::kMaxTimeout, quillon::kDefaultACSETimeout); }); \
  }
// A PDU size: in range, else the default.
#define Q_PUT_PDU(Name, Field)                                                                 \
  HRESULT TQuillon::put_##Name(int32_t Value) {                                                \
    return Guarded([&] { Field = quillon::PduSizeInRange(Value) ? Value : kDefaultPDUSize; }); \
  }
#define Q_PUT_LONG_RAW(Name, Field)             \
  HRESULT TQuillon::put_##Name(int32_t Value) { \
    return Guarded([&] { Field = Value; });     \
  }
#define Q_PUT_TEXT_RAW(Name, Field)                   \
  HRESULT TQuillon::put_##Name(BSTR Value) {          \
    return Guarded([&] { Field = FromWide(Value); }); \
  }
#define Q_PUT_BOOL(Name, Field)                      \
  HRESULT TQuillon::put_##Name(VARIANT_BOOL Value) { \
    return Guarded([&] { Field = Value != 0; });     \
  }

Q_GET_LONG(StoreSCPPort, StoreSCP.port)
Q_GET_TEXT(StoreSCPDir, StoreSCP.directory)
Q_GET_TEXT(StoreSCPAETitle, StoreSCP.aeTitle)
Q_GET_BOOL(StoreSCPSaveFileAsDateTime, StoreSCP.nameByDateTime)
Q_PUT_BOOL(StoreSCPSaveFileAsDateTime, StoreSCP.nameByDateTime)
Q_GET_BOOL(StoreSCPSaveFileInSubDir, StoreSCP.sortIntoSubdirectories)
Q_PUT_BOOL(StoreSCPSaveFileInSubDir, StoreSCP.sortIntoSubdirectories)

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

Q_GET_TEXT(MoveSCUIP, Move.ip)
Q_PUT_TEXT_RAW(MoveSCUIP, Move.ip)
Q_GET_LONG(MoveSCUPort, Move.port)
Q_PUT_LONG_RAW(MoveSCUPort, Move.port)
Q_GET_TEXT(MoveSCUCallingAETitle, Move.callingAETitle)
Q_PUT_TEXT_RAW(MoveSCUCallingAETitle, Move.callingAETitle)
Q_GET_TEXT(MoveSCUCalledAETitle, Move.calledAETitle)
Q_PUT_TEXT_RAW(MoveSCUCalledAETitle, Move.calledAETitle)
Q_GET_TEXT(MoveSCUMoveDstAETitle, Move.moveDestination)
HRESULT TQuillon::put_MoveSCUMoveDstAETitle(BSTR Value) {
  return Guarded([&] { Move.moveDestination = quillon::TrimText(FromWide(Value)); });
}
Q_GET_LONG(MoveSCUReceivePort, Move.receivePort)
Q_PUT_LONG_RAW(MoveSCUReceivePort, Move.receivePort)
Q_GET_LONG(MoveSCUTimeout, Move.timeout)
Q_PUT_TIMEOUT(MoveSCUTimeout, Move.timeout)
Q_GET_LONG(MoveSCUDIMSETimeout, Move.dimseTimeout)
Q_PUT_LONG_RAW(MoveSCUDIMSETimeout, Move.dimseTimeout)  // any value: the service program judges it
Q_GET_LONG(MoveSCUPDUSize, Move.pduSize)
Q_PUT_PDU(MoveSCUPDUSize, Move.pduSize)
Q_GET_TEXT(FindSCUIP, Find.ip)
Q_PUT_TEXT_RAW(FindSCUIP, Find.ip)
Q_GET_LONG(FindSCUPort, Find.port)
Q_PUT_LONG_RAW(FindSCUPort, Find.port)
Q_GET_TEXT(FindSCUCallingAETitle, Find.callingAETitle)
Q_PUT_TEXT_RAW(FindSCUCallingAETitle, Find.callingAETitle)
Q_GET_TEXT(FindSCUCalledAETitle, Find.calledAETitle)
Q_PUT_TEXT_RAW(FindSCUCalledAETitle, Find.calledAETitle)
Q_GET_LONG(FindSCUTimeout, Find.timeout)
Q_PUT_TIMEOUT(FindSCUTimeout, Find.timeout)
Q_GET_LONG(FindSCUDIMSETimeout, Find.dimseTimeout)
Q_PUT_TIMEOUT(FindSCUDIMSETimeout, Find.dimseTimeout)
Q_GET_LONG(FindSCUPDUSize, Find.pduSize)
Q_PUT_PDU(FindSCUPDUSize, Find.pduSize)

Q_GET_TEXT(MoveSCUReceiveDir, Move.receiveDir)
HRESULT TQuillon::put_MoveSCUReceiveDir(BSTR Value) {
  return Guarded([&] {
    const std::string dir = FromWide(Value);
    // One level only, and a failure is no reason to refuse the setting.
    if (!dir.empty() && !win::DirectoryExists(dir)) (void)win::CreateDir(dir);
    Move.receiveDir = dir;
  });
}

HRESULT TQuillon::get_StoreSCPTransferSyntaxes(int32_t* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = SyntaxNumber(StoreSCP.syntaxOption, kStoreSCPSyntax);
  });
}
HRESULT TQuillon::put_StoreSCPTransferSyntaxes(int32_t Value) {
  return Guarded(
      [&] { StoreSCP.syntaxOption = Value >= 1 && Value <= 8 ? kStoreSCPSyntax[Value - 1] : kStoreSCPNoSyntax; });
}
HRESULT TQuillon::get_StoreSCUTransferSyntaxes(int32_t* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = SyntaxNumber(Store.syntaxOption, kStoreSCUSyntax);
  });
}
HRESULT TQuillon::put_StoreSCUTransferSyntaxes(int32_t Value) {
  return Guarded([&] { Store.syntaxOption = kStoreSCUSyntax[Value >= 1 && Value <= 8 ? Value - 1 : 2]; });
}

Q_GET_LONG(MoveSCUACSETimeout, Move.acseTimeout)
Q_PUT_ACSE(MoveSCUACSETimeout, Move.acseTimeout)
Q_GET_LONG(FindSCUACSETimeout, Find.acseTimeout)
Q_PUT_ACSE(FindSCUACSETimeout, Find.acseTimeout)
Q_GET_LONG(StoreSCPACSETimeout, StoreSCP.acseTimeout)
Q_PUT_ACSE(StoreSCPACSETimeout, StoreSCP.acseTimeout)
Q_GET_LONG(StoreSCPDIMSETimeout, StoreSCP.dimseTimeout)
Q_PUT_TIMEOUT(StoreSCPDIMSETimeout, StoreSCP.dimseTimeout)
Q_GET_LONG(StoreSCUACSETimeout, Store.acseTimeout)
Q_PUT_ACSE(StoreSCUACSETimeout, Store.acseTimeout)
Q_GET_LONG(StoreSCUDIMSETimeout, Store.dimseTimeout)
Q_PUT_TIMEOUT(StoreSCUDIMSETimeout, Store.dimseTimeout)
Q_GET_LONG(StoreSCUTimeout, Store.timeout)
Q_PUT_TIMEOUT(StoreSCUTimeout, Store.timeout)
Q_GET_LONG(EchoSCUTimeout, Echo.timeout)
Q_PUT_TIMEOUT(EchoSCUTimeout, Echo.timeout)
Q_GET_LONG(EchoSCUPDUSize, Echo.pduSize)
Q_PUT_PDU(EchoSCUPDUSize, Echo.pduSize)
Q_GET_LONG(StoreSCUPDUSize, Store.pduSize)
Q_PUT_PDU(StoreSCUPDUSize, Store.pduSize)
Q_GET_LONG(StoreSCPPDUSize, StoreSCP.pduSize)
Q_PUT_PDU(StoreSCPPDUSize, StoreSCP.pduSize)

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

void TQuillon::ShowTableMessage(TMessageRow row) const {
  quillon::ShowTableMessage(row, QuillonProcess().ProcessLanguage);
}
