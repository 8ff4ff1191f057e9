// Echo and store client operations, and the control's probe and stop runs of its own store server.
#include "control/QuillonImpl1.h"

#include "control/AnsiText.h"
#include "control/CommandOptions.h"
#include "control/ExtExeThread.h"
#include "control/QuillonMessages.h"
#include "control/ServiceRuns.h"
#include "platform/win/files.h"
#include "platform/win/messages.h"
#include "service/stop_title.h"

namespace {

constexpr char kLocalHost[] = "127.0.0.1";

// The options that only appear when they differ from what the service program assumes anyway.
void AddTimeout(CommandLine& command, const char* option, int32_t seconds) {
  if (seconds > 0 && seconds <= 999) command.insert(command.end(), {option, std::to_string(seconds)});
}
void AddTitle(CommandLine& command, const char* option, const std::string& title) {
  if (!title.empty()) command.insert(command.end(), {option, title});
}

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
    ShowTableMessage(TMessageRow::EchoSCUStartFailed);
    return false;
  }
  if (!q.EnsureServiceProgram()) {
    ShowTableMessage(TMessageRow::EchoSCULoadFailed);
    return false;
  }

  CommandLine command{q.ServiceProgramPath(), "DECHOSCU"};
  switch (mode) {
    case TEchoMode::UserEcho:
      quillon::AppendPduSize(command, q.EchoSCUPDUSize);
      AddTimeout(command, "-to", q.EchoSCUTimeout);
      AddTitle(command, "-aet", callingAET);
      AddTitle(command, "-aec", calledAET);
      command.push_back(quillon::QuoteParameter(host));
      command.push_back(quillon::QuoteParameter(std::to_string(port)));
      break;
    case TEchoMode::ProbeEcho:
      // An empty title stays on the line as an empty value: the probe asks what the server was given.
      command.insert(command.end(), {"-aet", q.StoreSCPAETitle, "-aec", q.StoreSCPAETitle});
      command.push_back(quillon::QuoteParameter(kLocalHost));
      command.push_back(quillon::QuoteParameter(std::to_string(q.StoreSCPPort)));
      break;
    case TEchoMode::StopEcho:
      command.insert(command.end(), {"-aet", kStopAETitle, "-aec", kStopAETitle});
      command.push_back(quillon::QuoteParameter(kLocalHost));
      command.push_back(quillon::QuoteParameter(std::to_string(q.StoreSCPPort)));
      break;
    default:
      return false;
  }

  std::string output;
  q.LastExitCode = 1;
  if (mode != TEchoMode::StopEcho) {
    q.RunServiceCapture(command, q.TempFolder, output, q.LastExitCode);
  } else {
    // The stop frees this control's worker whatever became of the stop run, and never waits on the
    // server without a bound: one that ignores the stop is ended by its process id.
    try {
      q.RunServiceCapture(command, q.TempFolder, output, q.LastExitCode);
    } catch (...) {
      q.EndOwnServer();
      throw;
    }
    q.EndOwnServer();
  }
  return q.LastExitCode == 0;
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
  return RunEcho(*this, TEchoMode::ProbeEcho, kLocalHost, StoreSCPPort, StoreSCPAETitle, StoreSCPAETitle);
}

bool TQuillon::StopEcho() {
  EchoModeScope scope(EchoMode, TEchoMode::StopEcho);
  return RunEcho(*this, TEchoMode::StopEcho, kLocalHost, StoreSCPPort, kStopAETitle, kStopAETitle);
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
    if (!EnsureServiceProgram()) {
      ShowTableMessage(TMessageRow::StoreSCULoadFailed);
      return;
    }

    CommandLine command{ServiceProgramPath(), "DSTORESCU"};
    quillon::AppendPduSize(command, StoreSCUPDUSize);
    AddTitle(command, "-aet", FromWide(CallingAET));
    AddTitle(command, "-aec", FromWide(CalledAET));
    AddTimeout(command, "-to", StoreSCUTimeout);
    if (StoreSCUACSETimeout != 30) AddTimeout(command, "-ta", StoreSCUACSETimeout);
    AddTimeout(command, "-td", StoreSCUDIMSETimeout);
    command.push_back(quillon::TrimText(StoreSCUSyntaxOption));
    command.push_back(quillon::QuoteParameter(host));
    command.push_back(quillon::QuoteParameter(std::to_string(Port)));
    command.push_back(quillon::QuoteParameter(absoluteFile));

    std::string output;
    LastExitCode = 1;
    RunServiceCapture(command, TempFolder, output, LastExitCode);
    *Value = LastExitCode == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
