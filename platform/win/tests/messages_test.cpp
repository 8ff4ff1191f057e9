#include "platform/win/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// Judged against the steady clock read around it: a busy machine stretches both alike.
TEST(TickCount, AdvancesInMilliseconds) {
  const auto before = std::chrono::steady_clock::now();
  const uint32_t start = win::GetTickCount();
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(30)) {
  }
  const uint32_t passed = win::GetTickCount() - start;
  const auto around = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_GE(passed, 29u);
  EXPECT_LE(passed, static_cast<uint32_t>(around.count()) + 1);
}

TEST(Timer, FiresOnlyWhileItsOwnThreadProcessesMessages) {
  std::atomic<int> ticks{0};
  std::thread::id firedOn;
  win::TTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&] {
    firedOn = std::this_thread::get_id();
    ++ticks;
  });
  // Another thread processing its own messages for a while does not make our timer fire.
  std::thread other([] { win::ProcessMessagesFor(100); });
  other.join();
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(win::ProcessMessagesUntil([&] { return ticks >= 3; }, 10000));
  EXPECT_EQ(firedOn, std::this_thread::get_id());
}

TEST(Timer, DisabledOrWithoutHandlerOrIntervalNeverFires) {
  int a = 0, c = 0;
  win::TTimer disabled, noInterval, noHandler;
  disabled.SetInterval(1);
  disabled.SetOnTimer([&] { ++a; });
  disabled.SetEnabled(false);
  noInterval.SetInterval(0);
  noInterval.SetOnTimer([&] { ++c; });
  noHandler.SetInterval(1);
  EXPECT_TRUE(noHandler.Enabled()) << "a new timer is enabled, as in the class library";
  EXPECT_FALSE(win::NextMessageDue().has_value()) << "nothing armed, nothing due";
  win::ProcessMessagesFor(50);
  EXPECT_EQ(a + c, 0);
}

TEST(Timer, TheDisableRunReEnablePatternOfAPump) {
  // A handler that disables its timer, processes messages (as a modal box would), and enables it again
  // is never re-entered; a second timer keeps ticking meanwhile.
  win::TTimer pump, other;
  int depth = 0, maxDepth = 0, pumpTicks = 0, otherTicks = 0;
  other.SetInterval(5);
  other.SetOnTimer([&] { ++otherTicks; });
  pump.SetInterval(5);
  pump.SetOnTimer([&] {
    pump.SetEnabled(false);
    maxDepth = std::max(maxDepth, ++depth);
    ++pumpTicks;
    const int seen = otherTicks;
    win::ProcessMessagesUntil([&] { return otherTicks >= seen + 2; }, 10000);
    --depth;
    pump.SetEnabled(true);
  });
  EXPECT_TRUE(win::ProcessMessagesUntil([&] { return pumpTicks >= 3; }, 10000));
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GE(otherTicks, 6);
}

TEST(Timer, ANestedLoopDoesNotReEnterARunningHandler) {
  win::TTimer timer;
  int depth = 0, maxDepth = 0, ticks = 0;
  timer.SetInterval(2);
  timer.SetOnTimer([&] {
    maxDepth = std::max(maxDepth, ++depth);
    ++ticks;
    if (ticks == 1) win::ProcessMessagesFor(30);  // the timer stays enabled, yet is not re-entered
    --depth;
  });
  EXPECT_TRUE(win::ProcessMessagesUntil([&] { return ticks >= 2; }, 10000));
  EXPECT_EQ(maxDepth, 1);
}

TEST(Timer, AHandlerMayDestroyItsOwnTimer) {
  auto timer = std::make_unique<win::TTimer>();
  int ticks = 0;
  timer->SetInterval(1);
  timer->SetOnTimer([&] {
    ++ticks;
    timer.reset();
  });
  EXPECT_TRUE(win::ProcessMessagesUntil([&] { return !timer; }, 10000));
  win::ProcessMessagesFor(20);
  EXPECT_EQ(ticks, 1);
}

// How long the wait overruns depends on the machine's load, so only what a correct loop guarantees is
// judged: never less than its time, the timer served while it waits, and never more often than its
// interval allows.
TEST(MessageLoop, ProcessMessagesForWaitsItsTimeWhileATimerTicks) {
  win::TTimer timer;
  int ticks = 0;
  const auto t0 = std::chrono::steady_clock::now();
  timer.SetInterval(100);
  timer.SetOnTimer([&] { ++ticks; });
  win::ProcessMessagesFor(500);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_GE(ms.count(), 500);
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks * 100, ms.count() + 1);
  win::ProcessMessagesFor(0);  // returns at once
}

TEST(MessageLoop, ATaskPostedFromAnotherThreadWakesTheWaitAndRunsOnTheOwner) {
  auto self = win::MessageThread::Current();
  EXPECT_TRUE(self.IsCurrent());
  std::atomic<int> wakes{0};
  win::SetWakeHandler([&] { ++wakes; });
  std::thread::id ranOn;
  std::thread poster([&] {
    EXPECT_FALSE(self.IsCurrent());
    self.Post([&] { ranOn = std::this_thread::get_id(); });
  });
  poster.join();
  EXPECT_EQ(win::NextMessageDue().value_or(99), 0u);
  const auto t0 = std::chrono::steady_clock::now();
  win::WaitForMessage(20000);  // returns at once: a task is pending
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  win::ProcessMessages();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(wakes, 1);
  win::SetWakeHandler({});

  // A post that arrives while the owner already sleeps wakes it too.
  std::promise<void> waiting;
  std::thread late([&] {
    waiting.get_future().wait();
    self.Post([] {});
  });
  waiting.set_value();
  const auto t1 = std::chrono::steady_clock::now();
  win::WaitForMessage(20000);
  late.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
  win::ProcessMessages();
  EXPECT_FALSE(win::NextMessageDue().has_value());
}

TEST(MessageLoop, NextMessageDueFollowsTheEarliestTimer) {
  win::TTimer slow, fast;
  slow.SetInterval(5000);
  slow.SetOnTimer([] {});
  fast.SetInterval(200);
  fast.SetOnTimer([] {});
  auto due = win::NextMessageDue();
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due, 200u);
  EXPECT_GT(*due, 100u);
  fast.SetEnabled(false);
  EXPECT_GT(win::NextMessageDue().value_or(0), 1000u);
}

}  // namespace
