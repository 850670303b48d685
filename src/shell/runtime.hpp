// The task runtime: a pool of worker threads for task commands and a separate blocking pool for
// work that waits on a child process. Pools grow when every thread is busy, so a task that
// waits on the network never delays another task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>

namespace zorla::shell {

class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits for the queued and running jobs to finish.
  ~ThreadPool();

  // Runs `job` on an idle thread, or on a new one when none is idle. Exceptions are swallowed:
  // a job reports its outcome through its own channel. Throws, and drops the job, when no
  // thread can be started.
  void spawn(std::function<void()> job);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_timeout_;
};

class TaskRuntime {
 public:
  // Starts a task; nothing waits for it.
  void spawn(std::function<void()> task) { workers_.spawn(std::move(task)); }

  // Runs `fn` on the blocking pool; the future gives its result.
  template <typename F>
  auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    blocking_.spawn([task] { (*task)(); });
    return future;
  }

 private:
  // Declared first so it is destroyed last: worker tasks may still hand work to it.
  ThreadPool blocking_;
  ThreadPool workers_;
};

}  // namespace zorla::shell
