#include "platform/win/threads.h"

#include <chrono>
#include <exception>

namespace win {

TThread::TThread(bool createSuspended) {
  // Execute is virtual: a thread cannot start inside the base constructor, before the derived object
  // exists. Both forms therefore start only with Start(); `createSuspended` stays for readers of the
  // class library's form.
  (void)createSuspended;
}

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

bool TThread::Started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

bool TThread::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void TThread::Run() {
  std::string fatal;
  try {
    Execute();
  } catch (const std::exception& e) {
    fatal = e.what()[0] ? e.what() : "exception";
  } catch (...) {
    fatal = "unknown exception";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fatal_ = std::move(fatal);
  finished_ = true;
  finishedChanged_.notify_all();
}

int TThread::WaitFor() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return returnValue_;
    finishedChanged_.wait(lock, [&] { return finished_; });
  }
  std::lock_guard<std::mutex> join(joinMutex_);
  if (thread_.joinable()) thread_.join();
  return returnValue_;
}

bool TThread::WaitFor(unsigned ms) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return true;
    if (!finishedChanged_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return finished_; })) return false;
  }
  std::lock_guard<std::mutex> join(joinMutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

std::string TThread::FatalException() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatal_;
}

}  // namespace win
