#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "shell/runtime.hpp"

namespace zorla::shell {
namespace {

using namespace std::chrono_literals;

// Sets the stack size of threads started without attributes, as std::thread starts them.
void set_default_stack_size(size_t bytes) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  ASSERT_EQ(pthread_setattr_default_np(&attr), 0);
  pthread_attr_destroy(&attr);
}

TEST(ThreadPool, AJobMayHoldTheLastReferenceToItsPool) {
  // A task that outlives every other owner of its application ends the runtime on one of the
  // runtime's own threads.
  auto pool = std::make_shared<ThreadPool>();
  std::promise<void> thread_ended;
  auto ended = thread_ended.get_future();
  std::atomic<bool> dropped{false};
  pool->spawn([pool, &thread_ended, &dropped] {
    struct AtExit {
      std::promise<void>* ended;
      ~AtExit() { ended->set_value(); }
    };
    thread_local AtExit at_exit{&thread_ended};
    for (int i = 0; i < 5000 && !dropped; ++i) std::this_thread::sleep_for(1ms);
  });
  pool.reset();
  dropped = true;
  // The thread ends instead of waiting for itself.
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

TEST(ThreadPool, AJobNoThreadCouldStartForIsDropped) {
  auto pool = std::make_unique<ThreadPool>();
  std::atomic<bool> refused_ran{false};
  // A stack no machine can map makes the next thread's start fail.
  set_default_stack_size(size_t{1} << 46);
  EXPECT_THROW(pool->spawn([&] { refused_ran = true; }), std::system_error);
  set_default_stack_size(size_t{8} << 20);

  std::promise<void> ran;
  pool->spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  // The refused job never runs, not even in a later caller's turn.
  EXPECT_FALSE(refused_ran);
  // A pool that still counts a thread it never started would never finish its destruction.
  if (HasFailure()) (void)pool.release();
}

}  // namespace
}  // namespace zorla::shell
