#include "platform/win/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

class Worker : public win::TThread {
 public:
  std::atomic<bool> ran{false};
  std::atomic<bool> release{false};
  bool throwIt = false;
  ~Worker() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    ran = true;
    while (!release && !Terminated()) std::this_thread::yield();
    if (throwIt) throw std::runtime_error("server gone");
    SetReturnValue(Terminated() ? 2 : 1);
  }
};

TEST(Thread, RunsOnlyAfterStartAndWaitForAnswersTheReturnValue) {
  Worker w;
  EXPECT_FALSE(w.Started());
  EXPECT_EQ(w.WaitFor(), 0) << "never started: answers at once";
  EXPECT_FALSE(w.ran);
  w.Start();
  w.Start();  // a second start does nothing
  EXPECT_FALSE(w.WaitFor(30u)) << "still running: the bounded wait gives up";
  EXPECT_FALSE(w.Finished());
  w.release = true;
  EXPECT_TRUE(w.WaitFor(10000u));
  EXPECT_TRUE(w.ran);
  EXPECT_TRUE(w.Finished());
  EXPECT_EQ(w.WaitFor(), 1);
  EXPECT_EQ(w.FatalException(), "");
}

TEST(Thread, TerminateAsksExecuteToEnd) {
  Worker w;
  w.Start();
  w.Terminate();
  EXPECT_EQ(w.WaitFor(), 2);
}

TEST(Thread, AnExceptionEndsExecuteAndIsKept) {
  Worker w;
  w.throwIt = true;
  w.release = true;
  w.Start();
  w.WaitFor();
  EXPECT_EQ(w.FatalException(), "server gone");
}

// Execute uses nothing of its own class (what it reports lives outside the object), so nothing but
// the base destructor can wait for it, and it may run on while the derived part is already gone.
std::atomic<bool> outlivingRunning{false}, outlivingReturned{false};

class Outliving : public win::TThread {
 protected:
  void Execute() override {
    outlivingRunning = true;
    while (!Terminated()) std::this_thread::yield();
    outlivingReturned = true;
  }
};

// True when `done` turns true within `ms` milliseconds.
template <class F>
bool Within(unsigned ms, F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Thread, DestroyingAStartedThreadWaitsForIt) {
  outlivingRunning = false;
  outlivingReturned = false;
  auto w = std::make_unique<Outliving>();
  w->Start();
  ASSERT_TRUE(Within(10000, [] { return outlivingRunning.load(); }));
  w.reset();  // must ask Execute to end and wait for it; a joinable thread left behind aborts the process
  EXPECT_TRUE(outlivingReturned);
}

TEST(CriticalSection, IsReentrantOnItsThreadAndExcludesOthers) {
  win::TCriticalSection cs;
  cs.Acquire();
  cs.Enter();
  std::atomic<bool> trying{false}, got{false};
  std::thread other([&] {
    trying = true;
    std::lock_guard<win::TCriticalSection> lock(cs);
    got = true;
  });
  ASSERT_TRUE(Within(10000, [&] { return trying.load(); }));
  // Without exclusion the other thread gets in microseconds after it tried; held, it waits.
  EXPECT_FALSE(Within(100, [&] { return got.load(); })) << "entered while held twice";
  cs.Leave();
  EXPECT_FALSE(Within(100, [&] { return got.load(); })) << "entered while still held once";
  cs.Release();
  EXPECT_TRUE(Within(10000, [&] { return got.load(); }));
  other.join();
}

}  // namespace
