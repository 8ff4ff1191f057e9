#include "control/ExtExeThread.h"

#include <dlfcn.h>

#include "control/OutputQueue.h"
#include "platform/ax/server.h"

namespace {

// A thread of the library may still be returning through the library's code after it stopped counting
// as a worker: once a worker has run, the library stays mapped until the process ends.
void PinLibrary(const void* addressInLibrary) {
  static std::once_flag once;
  std::call_once(once, [addressInLibrary] {
    Dl_info info{};
    if (::dladdr(addressInLibrary, &info) && info.dli_fname)
      (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

constexpr size_t kReadSize = 32768;

}  // namespace

RunExtResource::RunExtResource(std::vector<std::string> commandLine, std::string workDir, ax::ComServer& server,
                               LineSink queueLine)
    : win::TThread(true),
      commandLine_(std::move(commandLine)),
      workDir_(std::move(workDir)),
      server_(server),
      queueLine_(std::move(queueLine)) {
  PinLibrary(server_.ModuleAddress());
  // Counted from here, so the library reports itself busy before the thread has even begun.
  server_.WorkerStarted();
  counted_ = true;
}

RunExtResource::~RunExtResource() {
  WaitFor();
  StopCounting();  // a worker never started
}

void RunExtResource::StopCounting() {
  if (counted_.exchange(false)) server_.WorkerEnded();
}

void RunExtResource::Execute() {
  // Also when the server cannot be started and the error ends Execute.
  struct Uncount {
    RunExtResource* self;
    ~Uncount() { self->StopCounting(); }
  } uncount{this};
  int exitCode = 0;
  RunAndQueueOutput(exitCode);
  SetReturnValue(exitCode);
}

void RunExtResource::RunAndQueueOutput(int& exitCode) {
  if (commandLine_.empty()) return;
  const std::vector<std::string> args(commandLine_.begin() + 1, commandLine_.end());
  // A server that cannot be started ends the worker without a report: the probe that follows fails.
  auto started = std::make_unique<win::ChildProcess>(win::ChildProcess::Start(commandLine_[0], args, workDir_));
  win::ChildProcess* child = started.get();
  {
    std::lock_guard<std::mutex> lock(childMutex_);
    child_ = std::move(started);
  }

  quillon::OutputLineSplitter splitter;
  std::vector<char> buffer(kReadSize);
  for (;;) {
    const long n = child->ReadSome(buffer.data(), buffer.size());
    if (n <= 0) break;
    splitter.Feed(buffer.data(), static_cast<size_t>(n), queueLine_);
  }
  // A rest without a line end was never a complete line.
  exitCode = child->Wait();

  std::lock_guard<std::mutex> lock(childMutex_);
  child_.reset();
}

bool RunExtResource::EndServer(unsigned boundMs) {
  if (!Started()) return true;
  if (WaitFor(boundMs)) return true;
  {
    std::lock_guard<std::mutex> lock(childMutex_);
    if (child_) child_->Kill();
  }
  WaitFor();
  return false;
}

pid_t RunExtResource::ServerPid() const {
  std::lock_guard<std::mutex> lock(childMutex_);
  return child_ ? child_->Pid() : 0;
}

bool RunExtResource::ServesOn(int port) const {
  const pid_t pid = ServerPid();
  return pid > 0 && !Finished() && win::ProcessListensOnPort(pid, port);
}
