// The received-file path from the worker's line to the event (see ReceivedFileEvents.h): the
// process-wide output queue, the control's pump and the raise of OnStoreSCPReceiveFile.
#include "control/ReceivedFileEvents.h"

#include <algorithm>
#include <optional>

#include "control/OutputQueue.h"
#include "control/QuillonImpl1.h"

// ---- The output queue and the raise ----

namespace {

// The first line of `owner`'s servers waiting in the queue, taken out of it.
std::optional<std::string> TakeOutputLine(uint64_t owner) {
  TQuillonProcessState& process = QuillonProcess();
  std::shared_ptr<TOutputQueue> queue;
  {
    std::lock_guard<std::mutex> guard(process.OutputQueueLock);
    queue = process.OutputQueue;
  }
  std::lock_guard<std::mutex> guard(queue->Lock);
  auto& lines = queue->Lines;
  auto found = std::find_if(lines.begin(), lines.end(), [owner](const TOutputLine& l) { return l.Owner == owner; });
  if (found == lines.end()) return std::nullopt;
  std::string line = std::move(found->Text);
  lines.erase(found);
  return line;
}

void RaiseReceiveFile(IQuillonEvents* sink, const std::string& path) {
  VARIANTARG arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = TQuillon::ToWide(path);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  (void)sink->Invoke(QuillonEventDispid::OnStoreSCPReceiveFile, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                     nullptr);  // the host's answer is not examined
  VariantClear(&result);
  VariantClear(&arg);
}

}  // namespace

void TQuillon::ReplaceOutputQueue() {
  TQuillonProcessState& process = QuillonProcess();
  auto fresh = std::make_shared<TOutputQueue>();
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  process.OutputQueue = std::move(fresh);
}

void TQuillon::QueueOutputLine(uint64_t owner, const std::string& line) {
  if (quillon::IsBlankOutputLine(line)) return;
  TQuillonProcessState& process = QuillonProcess();
  // Both locks for the one append, so a control going away cannot miss a line queued meanwhile.
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  if (!process.OutputOwners.count(owner)) return;  // its control is gone: nobody would take it
  std::lock_guard<std::mutex> queueGuard(process.OutputQueue->Lock);
  process.OutputQueue->Lines.push_back({owner, line});
}

void TQuillon::AdmitOutputOwner(uint64_t owner) {
  TQuillonProcessState& process = QuillonProcess();
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  process.OutputOwners.insert(owner);
}

void TQuillon::ForgetOutputOwner(uint64_t owner) {
  TQuillonProcessState& process = QuillonProcess();
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  process.OutputOwners.erase(owner);
  std::lock_guard<std::mutex> queueGuard(process.OutputQueue->Lock);
  auto& lines = process.OutputQueue->Lines;
  lines.erase(std::remove_if(lines.begin(), lines.end(), [owner](const TOutputLine& l) { return l.Owner == owner; }),
              lines.end());
}

void TQuillon::RaiseQueuedEvents() {
  // A handler may stop the server, which raises the lines after this one from inside it: the order
  // stays the queue's.
  while (auto item = TakeOutputLine(OutputOwner)) {
    auto path = quillon::ReceivedFilePath(*item);
    if (!path) continue;
    com::ComPtr<IQuillonEvents> sink = Events;  // the handler may disconnect the sink
    if (sink) RaiseReceiveFile(sink.get(), *path);
  }
}

// ---- The pump ----

void TQuillon::CreatePumpTimer() {
  PumpTimer = std::make_unique<win::TTimer>();
  PumpTimer->SetEnabled(false);
  PumpTimer->SetInterval(500);
  PumpTimer->SetOnTimer([this] { PumpStoreOutput(); });
}

void TQuillon::PumpStoreOutput() {
  // A handler may release the control, or stop its server; neither may pull the object away under
  // the pump. The last reference may go with this one, as the very last thing the pump does.
  SelfReference self(this);
  PumpTimer->SetEnabled(false);  // no tick while a handler runs long or opens a dialog
  RaiseQueuedEvents();
  // A stop from inside a handler has disabled the pump together with the server: it stays off then.
  if (StoreSCPWorkerStarted) PumpTimer->SetEnabled(true);
}
