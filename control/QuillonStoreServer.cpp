// Store server operations, the output queue and the pump.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

HRESULT TQuillon::get_StoreSCPIsRun(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::StartStoreSCP(int32_t, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::StopStoreSCP(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::ReInitialize(VARIANT_BOOL*) { return E_NOTIMPL; }

void TQuillon::ReplaceOutputQueue() {
  TQuillonProcessState& process = QuillonProcess();
  auto fresh = std::make_shared<TOutputQueue>();
  std::lock_guard<std::mutex> guard(process.OutputQueueLock);
  process.OutputQueue = std::move(fresh);
}

void TQuillon::QueueOutputLine(const std::string& line) {
  TQuillonProcessState& process = QuillonProcess();
  std::shared_ptr<TOutputQueue> queue;
  {
    std::lock_guard<std::mutex> guard(process.OutputQueueLock);
    queue = process.OutputQueue;
  }
  std::lock_guard<std::mutex> guard(queue->Lock);
  queue->Lines.push_back(line);
}

void TQuillon::PumpStoreOutput() {}
