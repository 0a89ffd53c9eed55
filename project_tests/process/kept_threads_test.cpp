#include "fixtures/kept_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using fixtures::KeptThreads;
using namespace std::chrono_literals;

// Waits until the pool has `count` idle threads; false after 10 s.
bool becomes_idle(KeptThreads& threads, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (threads.idle_threads() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Two readers of one run wait on each other's pipes: a job must start at once
// even when every kept thread is busy, never queue behind another.
TEST(KeptThreads, AJobStartsWhileEveryKeptThreadIsBusy) {
  KeptThreads threads;
  std::promise<void> second_ran;
  std::promise<void> first_done;
  threads.run([&, ran = second_ran.get_future().share()] {
    const bool other_ran = ran.wait_for(10s) == std::future_status::ready;
    first_done.set_value();
    EXPECT_TRUE(other_ran) << "the second job waited for the first";
  });
  threads.run([&] { second_ran.set_value(); });
  ASSERT_EQ(first_done.get_future().wait_for(20s), std::future_status::ready);
}

// Kernel thread ids, unlike std::thread::id, are not handed out again soon,
// so a new thread cannot pass for the kept one.
TEST(KeptThreads, AFinishedThreadTakesTheNextJob) {
  KeptThreads threads(10min);
  std::promise<pid_t> first;
  threads.run([&] { first.set_value(::gettid()); });
  const pid_t first_thread = first.get_future().get();
  ASSERT_TRUE(becomes_idle(threads, 1));

  std::promise<pid_t> second;
  threads.run([&] { second.set_value(::gettid()); });
  EXPECT_EQ(second.get_future().get(), first_thread);
  EXPECT_NE(first_thread, ::gettid());
}

bool thread_exists(pid_t thread) {
  return ::access(("/proc/self/task/" + std::to_string(thread)).c_str(), F_OK) == 0;
}

// A thread idle past the limit ends on its own; the next job gets a new one.
TEST(KeptThreads, AThreadIdlePastTheLimitEnds) {
  KeptThreads threads(1ms);
  std::promise<pid_t> first;
  threads.run([&] { first.set_value(::gettid()); });
  const pid_t first_thread = first.get_future().get();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (thread_exists(first_thread) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(thread_exists(first_thread));
  EXPECT_EQ(threads.idle_threads(), 0u);

  std::promise<pid_t> second;
  threads.run([&] { second.set_value(::gettid()); });
  EXPECT_NE(second.get_future().get(), first_thread);
}

// Destruction ends idle threads and waits for a job still running.
TEST(KeptThreads, DestructionWaitsForARunningJob) {
  bool finished = false;
  {
    KeptThreads threads;
    threads.run([] {});
    ASSERT_TRUE(becomes_idle(threads, 1));
    std::promise<void> started;
    threads.run([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
