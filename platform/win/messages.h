// The message loop and timers of a GUI thread, and the tick count.
//
// As with window timers, a timer belongs to the thread that created it and fires only while that thread
// processes its messages (ProcessMessages, or a wait that processes them). A busy thread lets ticks
// coalesce; a handler is never re-entered by its own timer. Any thread may post a task to a thread's
// queue; the task runs inside that thread's ProcessMessages.
//
// A GUI host drives this from its own loop: it calls ProcessMessages when NextMessageDue() says
// something is due and installs a wake handler to hear of tasks posted from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace win {

// Milliseconds since an arbitrary start, modulo 2^32: take differences as uint32_t.
uint32_t GetTickCount();

// Runs the calling thread's posted tasks and the handlers of its due timers, then returns.
void ProcessMessages();

// Sleeps until something of the calling thread is due (a timer tick, a posted task) or `ms` passed.
void WaitForMessage(unsigned ms);

// Processes the calling thread's messages for at least `ms` milliseconds,
// sleeping between them instead of spinning. Returns at once when `ms` is 0.
void ProcessMessagesFor(unsigned ms);

// Processes messages until `done()` holds or `timeoutMs` passed; returns the last value of `done()`.
bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);

// Milliseconds until the calling thread has something to do (0: now); nothing while it has no task and
// no enabled timer.
std::optional<unsigned> NextMessageDue();

// Called (on any thread) when a task is posted to the calling thread or one of its timers changes, so a
// host's own loop can look at NextMessageDue again. Empty: none.
void SetWakeHandler(std::function<void()> wake);

struct ThreadQueue;

// A handle on one thread's queue, for posting to it from anywhere.
class MessageThread {
 public:
  static MessageThread Current();
  void Post(std::function<void()> task) const;
  bool IsCurrent() const;

 private:
  explicit MessageThread(std::shared_ptr<ThreadQueue> q) : queue_(std::move(q)) {}
  std::shared_ptr<ThreadQueue> queue_;
};

struct TimerState;

// The class library's timer: interval in milliseconds, enabled by default as there, an event handler.
// Changing the interval or enabling it starts a new period. Destroying it stops it at once.
class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  void SetEnabled(bool enabled);
  bool Enabled() const;
  void SetInterval(unsigned ms);
  unsigned Interval() const;
  void SetOnTimer(std::function<void()> handler);

 private:
  std::shared_ptr<ThreadQueue> queue_;
  std::shared_ptr<TimerState> state_;
};

}  // namespace win
