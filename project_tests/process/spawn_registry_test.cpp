#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures/process_child.h"
#include "fixtures/process_spawn.h"
#include "fixtures/process_strays.h"
#include "fixtures/tool_command.h"
#include "posix/writer_first_lock.h"

namespace {

using namespace std::chrono_literals;

// True once the thread sleeps in the kernel (state S), as one blocked on a lock does.
bool falls_asleep(pid_t tid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
      return true;
    std::this_thread::yield();
  }
  return false;
}

// A sweep waiting for the lock must not be overtaken by spawns that come
// after it, or a steady stream of spawns could keep it waiting for ever.
TEST(WriterFirstLock, ASharerArrivingWhileOneWaitsToHoldItAloneWaitsBehindIt) {
  posix::WriterFirstLock lock;
  std::atomic<int> sequence{0};
  int alone_at = 0;
  int shared_at = 0;
  std::atomic<pid_t> alone_tid{0};
  std::atomic<pid_t> sharer_tid{0};

  lock.lock_shared();
  std::thread alone([&] {
    alone_tid = ::gettid();
    lock.lock();
    alone_at = ++sequence;
    lock.unlock();
  });
  while (alone_tid == 0) std::this_thread::yield();
  ASSERT_TRUE(falls_asleep(alone_tid));
  std::thread sharer([&] {
    sharer_tid = ::gettid();
    lock.lock_shared();
    shared_at = ++sequence;
    lock.unlock_shared();
  });
  while (sharer_tid == 0) std::this_thread::yield();
  const bool sharer_waits = falls_asleep(sharer_tid);
  lock.unlock_shared();
  alone.join();
  sharer.join();

  EXPECT_TRUE(sharer_waits);
  EXPECT_EQ(alone_at, 1);
  EXPECT_EQ(shared_at, 2);
}

// A spawn holds the registry from clone until the child has exec'd: two must
// be able to do so at the same time.
TEST(SpawnRegistry, SpawnsDoNotWaitForEachOther) {
  fixtures::SpawnRegistry& registry = fixtures::SpawnRegistry::instance();
  auto spawned = std::async(std::launch::async, [] {
    fixtures::SpawnedChild child;
    const int error = fixtures::spawn_child(fixtures::ToolCommand("/bin/true"), child);
    return std::make_pair(error, child.pid);
  });
  std::future_status status;
  {
    const auto another_spawn = registry.changing();
    status = spawned.wait_for(10s);
  }
  ASSERT_EQ(status, std::future_status::ready) << "the spawn waited for the other one";
  const auto [error, pid] = spawned.get();
  ASSERT_EQ(error, 0);
  fixtures::ChildProcess child(pid);  // reaped here
}

// A sweep must not see the children of a spawn in flight before they are
// registered: it waits until the spawn is done.
TEST(SpawnRegistry, ASweepWaitsForASpawnInFlight) {
  fixtures::SpawnRegistry& registry = fixtures::SpawnRegistry::instance();
  std::future<fixtures::EndedStrays> sweep;
  std::future_status while_spawning;
  {
    const auto spawn_in_flight = registry.changing();
    sweep = std::async(std::launch::async, [] {
      return fixtures::end_strays(fixtures::RunIdentity{-1, std::nullopt});
    });
    while_spawning = sweep.wait_for(200ms);
  }
  EXPECT_EQ(while_spawning, std::future_status::timeout);
  ASSERT_EQ(sweep.wait_for(10s), std::future_status::ready);
  const fixtures::EndedStrays ended = sweep.get();
  EXPECT_TRUE(ended.of_run.empty());
  EXPECT_TRUE(ended.unnamed.empty());
}

}  // namespace
