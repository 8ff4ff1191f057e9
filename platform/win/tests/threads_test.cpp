#include "platform/win/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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

TEST(Thread, DestroyingAStartedThreadWaitsForIt) {
  auto w = std::make_unique<Worker>();
  w->Start();
  w.reset();  // terminates and joins; a leaked joinable thread would abort the process
  SUCCEED();
}

TEST(CriticalSection, IsReentrantOnItsThreadAndExcludesOthers) {
  win::TCriticalSection cs;
  cs.Acquire();
  cs.Enter();
  std::atomic<bool> got{false};
  std::thread other([&] {
    std::lock_guard<win::TCriticalSection> lock(cs);
    got = true;
  });
  EXPECT_FALSE(got);
  cs.Leave();
  EXPECT_FALSE(got);
  cs.Release();
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
