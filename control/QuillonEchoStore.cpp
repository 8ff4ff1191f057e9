// Echo and store client operations, and the control's probe and stop runs of its own store server.
#include "control/QuillonImpl1.h"

#include "control/EchoStoreCommands.h"
#include "control/QuillonMessages.h"
#include "platform/win/files.h"
#include "platform/win/messages.h"
#include "service/association/stop_title.h"

namespace {

// Sets EchoMode for one internal run and back to the user echo however the run ends.
class EchoModeScope {
 public:
  EchoModeScope(int32_t& field, TEchoMode mode) : field_(field) { field_ = static_cast<int32_t>(mode); }
  ~EchoModeScope() { field_ = static_cast<int32_t>(TEchoMode::UserEcho); }

 private:
  int32_t& field_;
};

// One echo run in the given mode; throws when the child cannot be started.
bool RunEcho(TQuillon& q, TEchoMode mode, const std::string& host, int32_t port, const std::string& calledAET,
             const std::string& callingAET) {
  if (!quillon::PortInRange(port) || host.empty()) {
    q.ShowTableMessage(TMessageRow::EchoSCUStartFailed);
    return false;
  }
  std::vector<std::string> args;
  switch (mode) {
    case TEchoMode::UserEcho: {
      quillon::EchoSettings settings = q.Echo;
      settings.host = host;
      settings.port = port;
      settings.calledAETitle = calledAET;
      settings.callingAETitle = callingAET;
      args = quillon::BuildEchoArguments(settings);
      break;
    }
    case TEchoMode::ProbeEcho:
      args = quillon::BuildServerEchoArguments(q.StoreSCP.aeTitle, q.StoreSCP.port, q.StoreSCP.acseTimeout);
      break;
    case TEchoMode::StopEcho:
      args = quillon::BuildServerEchoArguments(kStopAETitle, q.StoreSCP.port, q.StoreSCP.acseTimeout);
      break;
    default:
      return false;
  }
  // A host or title that the system would cut at a NUL would echo another peer or title.
  if (quillon::AnyHoldsNul(args)) {
    q.ShowTableMessage(TMessageRow::EchoSCUStartFailed);
    return false;
  }
  if (!q.EnsureServiceProgram()) {
    q.ShowTableMessage(TMessageRow::EchoSCULoadFailed);
    return false;
  }

  std::string output;
  return q.RunClient(args, q.TempFolder, output);
}

}  // namespace

HRESULT TQuillon::EchoRun(TEchoMode mode, BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET,
                          VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunEcho(*this, mode, FromWide(HostName), Port, FromWide(CalledAET), FromWide(CallingAET));
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TQuillon::StartEchoSCU(BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET, VARIANT_BOOL* Value) {
  // A host's call is always the user echo, whatever run of the control may be under way below it
  // (a handler called from a message box of a probe, for instance).
  return EchoRun(TEchoMode::UserEcho, HostName, Port, CalledAET, CallingAET, Value);
}

// The internal runs against the control's own server; they throw (for the member that called them)
// when the child cannot be started, and leave EchoMode at the user echo however they end.
bool TQuillon::ProbeEcho() {
  EchoModeScope scope(EchoMode, TEchoMode::ProbeEcho);
  return RunEcho(*this, TEchoMode::ProbeEcho, quillon::kLocalHost, StoreSCP.port, StoreSCP.aeTitle, StoreSCP.aeTitle);
}

bool TQuillon::StopEchoRun() {
  EchoModeScope scope(EchoMode, TEchoMode::StopEcho);
  return RunEcho(*this, TEchoMode::StopEcho, quillon::kLocalHost, StoreSCP.port, kStopAETitle, kStopAETitle);
}

HRESULT TQuillon::StartStoreSCU(BSTR DICOMFile, BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET,
                                VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const std::string host = FromWide(HostName);
    const std::string file = FromWide(DICOMFile);
    if (!quillon::PortInRange(Port) || host.empty()) {
      ShowTableMessage(TMessageRow::StoreSCUStartFailed);
      return;
    }
    // The child runs in the temporary folder: a relative name would name another file there.
    const std::string absoluteFile = file.empty() ? std::string() : win::AbsolutePath(file);
    if (absoluteFile.empty() || !win::FileExists(absoluteFile)) {
      ShowTableMessage(TMessageRow::StoreSCUStartFailed);
      return;
    }
    quillon::StoreSettings settings = Store;
    settings.file = absoluteFile;
    settings.host = host;
    settings.port = Port;
    settings.calledAETitle = FromWide(CalledAET);
    settings.callingAETitle = FromWide(CallingAET);
    const std::vector<std::string> args = quillon::BuildStoreArguments(settings);
    // A host or title that the system would cut at a NUL would send to another peer or title (a file
    // name with one names no file).
    if (quillon::AnyHoldsNul(args)) {
      ShowTableMessage(TMessageRow::StoreSCUStartFailed);
      return;
    }
    if (!EnsureServiceProgram()) {
      ShowTableMessage(TMessageRow::StoreSCULoadFailed);
      return;
    }
    std::string output;
    *Value = RunClient(args, TempFolder, output) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
