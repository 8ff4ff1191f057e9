/*
 * Keeps one queue per thread, made on first use and held by a thread_local shared_ptr that
 * MessageThread handles and timers share. Posting a task or changing a timer takes the queue's
 * mutex, sets dirty and notifies the condition variable, then calls the wake handler once the
 * mutex is released. ProcessMessages first runs the tasks queued so far, then fires due timers in
 * order of due time. The wait functions sleep on the condition variable until the earliest due
 * time, their deadline or a change.
 */
#include "platform/win/messages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace win {

using Clock = std::chrono::steady_clock;

// Shared by a TTimer and its queue's list, so a snapshot taken by ProcessMessages still holds it
// after the timer is destroyed; registered then reads false. While firing is set, the timer's
// handler is running and cannot be fired again.
struct TimerState {
  bool registered = true;
  bool enabled = true;
  bool firing = false;
  unsigned interval = 1000;
  Clock::time_point due;
  std::shared_ptr<std::function<void()>> handler;

  // An interval of 0, or a null or empty handler, keeps the timer from firing and from counting as
  // due.
  bool Armed() const { return registered && enabled && interval > 0 && handler && *handler; }
};

struct ThreadQueue {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool dirty = false;  // something was posted or re-armed since the waiter last looked
  std::deque<std::function<void()>> tasks;
  std::vector<std::shared_ptr<TimerState>> timers;
  std::shared_ptr<std::function<void()>> wake;

  // Call with the lock held; returns the wake handler to call once it is released.
  std::shared_ptr<std::function<void()>> MarkChanged() {
    dirty = true;
    changed.notify_all();
    return wake;
  }

  // Call with the lock held. A queued task means now; otherwise the result is the earliest due
  // time among armed timers whose handler is not running, or nothing.
  std::optional<Clock::time_point> EarliestLocked() const {
    if (!tasks.empty()) return Clock::now();
    std::optional<Clock::time_point> best;
    for (const auto& t : timers)
      if (t->Armed() && !t->firing && (!best || t->due < *best)) best = t->due;
    return best;
  }
};

namespace {

std::shared_ptr<ThreadQueue>& CurrentQueue() {
  thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  return queue;
}

void CallWake(const std::shared_ptr<std::function<void()>>& wake) {
  // Runs after the lock is released, so a wake handler can call Post or NextMessageDue without
  // deadlocking on the queue's mutex.
  if (wake && *wake) (*wake)();
}

// The class library shows an exception that escapes a handler and goes on with the loop.
void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unhandled exception in a message handler: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unhandled exception in a message handler\n");
  }
}

}  // namespace

uint32_t GetTickCount() {
  // Truncating to 32 bits wraps the count; unsigned differences stay right across the wrap: a
  // start of 4294967290 and a now of 5 give 11.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

void ProcessMessages() {
  ThreadQueue& q = *CurrentQueue();
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // Tasks posted while these run land in the emptied queue and wait for the next call, so a task
    // that reposts itself cannot keep this call going.
    tasks.swap(q.tasks);
  }
  for (auto& task : tasks) RunGuarded(task);

  std::vector<std::shared_ptr<TimerState>> timers;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // A copy, because handlers may create or destroy timers and so change q.timers; its
    // shared_ptrs keep each state alive.
    timers = q.timers;
  }
  std::sort(timers.begin(), timers.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
  for (auto& t : timers) {
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      const auto now = Clock::now();
      // Checked again under the lock: an earlier handler may have disabled, rescheduled or
      // destroyed this timer.
      if (!t->Armed() || t->firing || t->due > now) continue;
      // With an interval of 100 ms, due at 0 and processed at 350, the handler runs once and the
      // next tick is due at 450.
      t->due = now + std::chrono::milliseconds(t->interval);  // missed ticks coalesce into one
      t->firing = true;
      handler = t->handler;  // kept alive even if the handler destroys its own timer
    }
    // Unlocked, so the handler can call timer methods or post tasks without deadlocking on the
    // queue's mutex.
    RunGuarded(*handler);
    std::lock_guard<std::mutex> lock(q.mutex);
    t->firing = false;
  }
}

void WaitForMessage(unsigned ms) {
  ThreadQueue& q = *CurrentQueue();
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(q.mutex);
  // Cleared under the lock that posters take, so any change made after this point ends the wait.
  // Earlier changes already show in EarliestLocked.
  q.dirty = false;
  auto next = q.EarliestLocked();
  auto until = next ? std::min(*next, deadline) : deadline;
  q.changed.wait_until(lock, until, [&] { return q.dirty; });
}

// Measured on the monotonic clock itself: it never wraps, and whole-millisecond ticks could end the
// wait up to a millisecond early.
void ProcessMessagesFor(unsigned ms) {
  if (ms == 0) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    ProcessMessages();
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // Rounded up to whole milliseconds: 2.3 ms left waits 3 ms, and 1 µs waits 1 ms instead of 0,
    // which would spin until the deadline.
    WaitForMessage(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999)).count()));
  }
}

bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const uint32_t start = GetTickCount();
  for (;;) {
    ProcessMessages();
    if (done()) return true;
    const uint32_t passed = GetTickCount() - start;
    // Asked once more, so a condition met at the last moment still counts.
    if (passed >= timeoutMs) return done();
    // Look at the condition at least every 10 ms: it may change on another thread without a message.
    WaitForMessage(std::min<unsigned>(timeoutMs - passed, 10));
  }
}

std::optional<unsigned> NextMessageDue() {
  ThreadQueue& q = *CurrentQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  auto next = q.EarliestLocked();
  if (!next) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return left > 0 ? static_cast<unsigned>(left) : 0u;
}

void SetWakeHandler(std::function<void()> wake) {
  ThreadQueue& q = *CurrentQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.wake = wake ? std::make_shared<std::function<void()>>(std::move(wake)) : nullptr;
}

MessageThread MessageThread::Current() { return MessageThread(CurrentQueue()); }

void MessageThread::Post(std::function<void()> task) const {
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    wake = queue_->MarkChanged();
  }
  CallWake(wake);
}

bool MessageThread::IsCurrent() const { return queue_->owner == std::this_thread::get_id(); }

// Bound to the creating thread's queue, with its first period starting now. It has no handler yet,
// so it is not armed and needs no wake.
TTimer::TTimer() : queue_(CurrentQueue()), state_(std::make_shared<TimerState>()) {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  state_->due = Clock::now() + std::chrono::milliseconds(state_->interval);
  queue_->timers.push_back(state_);
}

TTimer::~TTimer() {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  state_->registered = false;
  auto& v = queue_->timers;
  v.erase(std::remove(v.begin(), v.end(), state_), v.end());
}

void TTimer::SetEnabled(bool enabled) {
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    // Setting the same value returns here and keeps the current period running.
    if (state_->enabled == enabled) return;
    state_->enabled = enabled;
    if (enabled) state_->due = Clock::now() + std::chrono::milliseconds(state_->interval);
    wake = queue_->MarkChanged();
  }
  CallWake(wake);
}

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return state_->enabled;
}

void TTimer::SetInterval(unsigned ms) {
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    state_->interval = ms;
    // Restarts the period even while the timer is disabled; an interval of 0 disarms it.
    state_->due = Clock::now() + std::chrono::milliseconds(ms);
    wake = queue_->MarkChanged();
  }
  CallWake(wake);
}

unsigned TTimer::Interval() const {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return state_->interval;
}

void TTimer::SetOnTimer(std::function<void()> handler) {
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    state_->handler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
    wake = queue_->MarkChanged();
  }
  CallWake(wake);
}

}  // namespace win
