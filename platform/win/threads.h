// The class library's lock and thread class.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace win {

// A critical section; also a BasicLockable, so std::lock_guard<TCriticalSection> works.
class TCriticalSection {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::recursive_mutex mutex_;  // re-entrant on its own thread, as a critical section is
};

// A thread that runs Execute once. Created suspended, it starts with Start. Execute sees Terminated()
// when someone asked it to stop; it must end on its own. WaitFor joins it.
//
// Destroying a started thread waits for Execute to return. A derived class whose Execute uses its own
// members must call Terminate (when Execute heeds it) and WaitFor in its destructor, because those
// members are gone before this one runs.
class TThread {
 public:
  explicit TThread(bool createSuspended = true);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();  // once; later calls do nothing
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Started() const;
  bool Finished() const;

  // Waits until Execute has returned and answers ReturnValue. A thread never started answers at once.
  int WaitFor();
  // Waits at most `ms` milliseconds; true when Execute has returned by then (the thread is joined).
  bool WaitFor(unsigned ms);

  // The message of an exception that escaped Execute, empty when none did.
  std::string FatalException() const;

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int v) { returnValue_ = v; }

 private:
  void Run();

  std::atomic<bool> terminated_{false};
  std::atomic<int> returnValue_{0};
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool started_ = false;
  bool finished_ = false;
  std::string fatal_;
  std::thread thread_;
  std::mutex joinMutex_;
};

}  // namespace win
