// Store server operations: the host's members, the worker and the stop (the output queue, the pump
// and the raise of the events they use are in ReceivedFileEvents.cpp).
//
// The server is the service program in its store-server mode, run by a worker thread of this library
// (ExtExeThread) whose lines reach the host as OnStoreSCPReceiveFile events by the path
// ReceivedFileEvents.h describes. The control never opens a connection of its own: its probe and its
// stop are echo runs of the service program against 127.0.0.1.
//
// Ending the server: once its worker has read the pipe to its end, every line the server printed is in
// the queue, and the stop raises them all before it returns, so no received file waits for a pump that
// may never tick again. The server serves one association at a time: a stop sent while a peer is still
// sending waits behind that association, at most the stop run's ACSE timeout (StoreSCPACSETimeout). A
// server that could not take the stop by then is not ended under its peer: it serves on, with its
// worker and its pump, and the stop request, still waiting in its line, ends it once that association
// is over. A stop is answered by whatever listens on the port: a server of another program may take
// it and serve on, so a stop that did not reach our own server counts only when nothing answers the
// probe afterwards.
#include "control/QuillonImpl1.h"

#include <algorithm>

#include "control/ExtExeThread.h"
#include "control/QuillonMessages.h"
#include "control/ServiceRuns.h"
#include "control/StoreServerCommands.h"
#include "platform/win/files.h"
#include "platform/win/messages.h"
#include "platform/win/process.h"

namespace {

constexpr float kStartDelayMs = 500;
// A server that has taken its stop has nobody left to serve and ends at once; one that has not ended
// this long after is ended by its process id (so is one that never counted as started).
constexpr unsigned kEndGraceMs = 5000;
// A server still starting up (its process alive, its port not yet open) is probed again, up to here.
constexpr uint32_t kProbeRetryWindowMs = 5000;
constexpr float kProbeRetryDelayMs = 250;

// The receive directory as StoreSCPDir keeps it: one trailing separator removed, but never the root's.
std::string WithoutOneTrailingSeparator(const std::string& dir) {
  if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
  return dir;
}

// Workers that have ended (their controls released before a stop, or servers that ended by themselves
// and were stopped since) are dropped from the process's list; a finished worker frees at once.
void DropFinishedWorkers() {
  TQuillonProcessState& process = QuillonProcess();
  std::vector<std::shared_ptr<RunExtResource>> finished;
  {
    std::lock_guard<std::mutex> guard(process.WorkersLock);
    auto& all = process.Workers;
    auto keep = std::stable_partition(all.begin(), all.end(), [](const auto& w) { return !w->Finished(); });
    finished.assign(std::make_move_iterator(keep), std::make_move_iterator(all.end()));
    all.erase(keep, all.end());
  }
}

}  // namespace

// ---- The worker ----

bool TQuillon::OwnServerServes() const {
  return StoreSCPWorkerStarted && OwnWorker && OwnWorker->ServesOn(StoreSCP.port);
}

void TQuillon::EndOwnServer() {
  if (StoreSCPWorkerStarted && OwnWorker) {
    std::shared_ptr<RunExtResource> worker = std::move(OwnWorker);
    worker->EndServer(kEndGraceMs);
    TQuillonProcessState& process = QuillonProcess();
    std::lock_guard<std::mutex> guard(process.WorkersLock);
    auto& all = process.Workers;
    all.erase(std::remove(all.begin(), all.end(), worker), all.end());
    if (process.StoreSCPWorker == worker) process.StoreSCPWorker.reset();
  }
  StoreSCPWorkerStarted = false;
  if (PumpTimer) PumpTimer->SetEnabled(false);
  // The worker has read the server's output to its end: its last lines are all in the queue, and no
  // pump will take them now. A handler that starts a server anew finds the pump and worker state of
  // its own start in place when this returns.
  RaiseQueuedEvents();
}

TStopOutcome TQuillon::StopEcho() {
  // Whatever became of the stop run (it may not even have started), what became of the server decides;
  // the events are raised with the user echo back in place, since a handler may run an echo of its own.
  const bool reachedOwn = OwnServerServes();
  bool taken = false;
  try {
    taken = StopEchoRun();
  } catch (...) {
    FinishStop(false, reachedOwn);
    throw;
  }
  return FinishStop(taken, reachedOwn);
}

TStopOutcome TQuillon::FinishStop(bool stopTaken, bool reachedOwn) {
  const bool own = StoreSCPWorkerStarted && OwnWorker;
  if (own && !stopTaken && OwnServerServes()) {
    // Busy with an association that outlasted the stop run's ACSE timeout: ending it now would cut
    // off its peer mid-transfer. It serves on; the events stored so far reach the host now, later
    // ones through the pump.
    StoreSCPRunning = true;
    RaiseQueuedEvents();
    return TStopOutcome::ServesOn;
  }
  // Our own server ends on the stop it took (and is ended if it lingers). Any other server that
  // answered the stop may be one that does not know it and serves on: the stop counts only once
  // nothing answers the probe any more.
  const bool othersServeOn = stopTaken && !reachedOwn && ProbeEcho();
  const bool ended = !othersServeOn && (own || stopTaken);
  if (othersServeOn)
    StoreSCPRunning = true;
  else if (ended)
    StoreSCPRunning = false;
  EndOwnServer();
  if (othersServeOn) return TStopOutcome::ServesOn;
  return ended ? TStopOutcome::Ended : TStopOutcome::NoAnswer;
}

// ---- Members ----

bool TQuillon::StoreSCPStartChecks(int32_t port, const std::string& aeTitle, const std::string& receiveDir) {
  if (!win::DirectoryExists(receiveDir)) {
    StoreSCPRunning = false;
    ShowTableMessage(TMessageRow::StoreSCPStartFailed);
    return false;
  }
  // A worker of this control that runs without the running mark (the mark was cleared by a failed
  // start, or never set) is stopped as well: a second worker would leave the first one behind.
  if (StoreSCPRunning || StoreSCPWorkerStarted) {
    StopEcho();
    // The old server is still busy with an association and serves on: a second one could not have its
    // port, or would leave the first without an owner.
    if (OwnServerServes()) return false;
  } else {
    EnsureServiceProgram();
    RenewServiceProgram();
    if (!win::FileExists(ServiceProgramPath())) {
      ShowTableMessage(TMessageRow::StoreSCPLoadFailed);
      return false;
    }
  }
  // A title that the system would cut at a NUL would start a server of another title (and every
  // probe would carry it): refused before it is kept, as a port out of range. A directory name with
  // one names no directory.
  if (!quillon::PortInRange(port) || quillon::HoldsNul(aeTitle)) {
    StoreSCPRunning = false;
    ShowTableMessage(TMessageRow::StoreSCPStartFailed);
    return false;
  }
  return true;
}

std::shared_ptr<RunExtResource> TQuillon::LaunchStoreServer(int32_t port, const std::string& aeTitle,
                                                            const std::string& receiveDir) {
  StoreSCP.directory = WithoutOneTrailingSeparator(receiveDir);
  StoreSCP.port = port;
  StoreSCP.aeTitle = aeTitle;
  // The server runs in the receive directory and writes into it: given relative, the directory
  // would be taken relative to itself, and the received paths would name nothing for the host.
  const std::string serverDir = win::AbsolutePath(StoreSCP.directory);

  quillon::StoreSCPSettings settings = StoreSCP;
  settings.directory = serverDir;
  const CommandLine command = ServiceCommand(quillon::BuildStoreServerArguments(settings));

  // A worker of this control left without its mark (a stop whose program could not be loaded).
  if (OwnWorker) {
    StoreSCPWorkerStarted = true;
    EndOwnServer();
  }
  DropFinishedWorkers();
  const uint64_t owner = OutputOwner;
  auto worker = std::make_shared<RunExtResource>(command, serverDir, QuillonServer(), [owner](const std::string& line) {
    TQuillon::QueueOutputLine(owner, line);
  });
  TQuillonProcessState& process = QuillonProcess();
  {
    std::lock_guard<std::mutex> guard(process.WorkersLock);
    process.Workers.push_back(worker);
    process.StoreSCPWorker = worker;
  }
  OwnWorker = worker;
  worker->Start();
  StoreSCPWorkerStarted = true;
  PumpTimer->SetEnabled(true);
  return worker;
}

bool TQuillon::StartedServerAnswers(const std::shared_ptr<RunExtResource>& worker) {
  DelayWithMessages(kStartDelayMs);
  // The probe counts only when it reached our own server: another program that held the port first
  // answers as well, while our server ends at once for want of the port (or has not bound it yet).
  // So an answer counts only while our child is alive and holds the port's listening socket.
  const int32_t port = StoreSCP.port;
  auto ownServerListens = [&worker, port] { return worker->ServesOn(port); };
  bool answered = false;
  const uint32_t firstLook = win::GetTickCount();
  for (;;) {
    // A slow start: the server process is alive but its port not open yet. It is probed only once it
    // holds the port: until then a probe would only visit whatever else listens there.
    if (ownServerListens()) answered = ProbeEcho() && ownServerListens();
    if (answered || worker->Finished() || static_cast<uint32_t>(win::GetTickCount() - firstLook) >= kProbeRetryWindowMs)
      break;
    DelayWithMessages(kProbeRetryDelayMs);
  }
  // Once more before the answer: a handler run by the delays may have stopped it meanwhile.
  return answered && ownServerListens();
}

void TQuillon::EndFailedStart() {
  // Only a server of ours that holds the port gets a stop run: one that has ended (its port was
  // taken, its command line refused) or never opened the port is ended directly, since the port may
  // belong to another server, which the stop would end.
  StoreSCPRunning = false;
  try {
    if (OwnServerServes()) StopEcho();
    // A server that never counted as started does not outlive its failed start, even one that a
    // peer reached meanwhile: its events are raised, and it is ended.
    EndOwnServer();
  } catch (...) {
  }
  StoreSCPRunning = false;
  StoreSCPWorkerStarted = false;
  EchoMode = static_cast<int32_t>(TEchoMode::UserEcho);
  quillon::DeleteServiceProgram(TempFolder);
}

HRESULT TQuillon::StartStoreSCP(int32_t Port, BSTR AET, BSTR ReceiveDir, VARIANT_BOOL* Value) {
  SelfReference self(this);
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const std::string receiveDir = FromWide(ReceiveDir);
    const std::string aeTitle = FromWide(AET);
    if (!StoreSCPStartChecks(Port, aeTitle, receiveDir)) return;
    try {
      // Held here as well: a handler run by the probe's delays may free this control's own reference.
      const std::shared_ptr<RunExtResource> worker = LaunchStoreServer(Port, aeTitle, receiveDir);
      if (StartedServerAnswers(worker)) {
        StoreSCPRunning = true;
        *Value = VARIANT_TRUE;
        return;
      }
    } catch (...) {
      // Whatever was started stays in place; ReInitialize stops it.
      EchoMode = static_cast<int32_t>(TEchoMode::UserEcho);
      ShowTableMessage(TMessageRow::StoreSCPStartFailed);
      return;
    }
    EndFailedStart();
  });
}

HRESULT TQuillon::StopStoreSCP(VARIANT_BOOL* Value) {
  SelfReference self(this);
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    if (!StoreSCPRunning) {
      // No run without the mark. A server of ours that has ended meanwhile (a probe found it gone) is
      // collected, so its last events do not wait for a tick the host may never let happen.
      if (StoreSCPWorkerStarted && OwnWorker && OwnWorker->Finished()) EndOwnServer();
      return;
    }
    if (StopEcho() == TStopOutcome::Ended) *Value = VARIANT_TRUE;
  });
}

HRESULT TQuillon::get_StoreSCPIsRun(VARIANT_BOOL* Value) {
  SelfReference self(this);
  return Guarded([&] {
    RequireOut(Value);
    // A server of ours that serves an association does not answer before that association ends: it
    // still runs.
    StoreSCPRunning = ProbeEcho() || OwnServerServes();
    *Value = StoreSCPRunning ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TQuillon::ReInitialize(VARIANT_BOOL* Result) {
  SelfReference self(this);
  return Guarded([&] {
    RequireOut(Result);
    *Result = VARIANT_FALSE;
    TStopOutcome stop = TStopOutcome::NoAnswer;
    try {
      // A server still busy with an association keeps its worker and pump (StopEcho left them).
      stop = StopEcho();
      EchoMode = static_cast<int32_t>(TEchoMode::UserEcho);
      quillon::DeleteServiceProgram(TempFolder);
    } catch (...) {
      EchoMode = static_cast<int32_t>(TEchoMode::UserEcho);
      return;
    }
    // As from StopStoreSCP, TRUE says that no server serves on the port any more: a server still
    // serving there (ours, busy with an association, or one that ignored the stop) keeps its port
    // from the next start. That nothing answered the stop is no failure: there was nothing to stop.
    if (stop != TStopOutcome::ServesOn) *Result = VARIANT_TRUE;
  });
}
