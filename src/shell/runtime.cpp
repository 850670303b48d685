#include "shell/runtime.hpp"

#include <thread>

namespace zorla::shell {

namespace {

// The pool this thread works for, and whether a job's end has destroyed that pool.
thread_local const ThreadPool* own_pool = nullptr;
thread_local bool own_pool_gone = false;

}  // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  // A job may hold the last reference to whatever owns this pool, and then the pool ends on one
  // of its own threads, which must not wait for itself.
  const bool on_own_thread = own_pool == this;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  finished_.wait(lock, [&] { return threads_ == (on_own_thread ? 1u : 0u); });
  if (on_own_thread) own_pool_gone = true;
}

void ThreadPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ > queue_.size() - 1) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] { worker(); }).detach();
  } catch (...) {
    // Nobody will run the job: take it back, so it can't run later in some other caller's turn.
    --threads_;
    queue_.pop_back();
    throw;
  }
}

void ThreadPool::worker() {
  own_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, idle_timeout_,
                                       [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    if (own_pool_gone) return;
    lock.lock();
  }
  --threads_;
  finished_.notify_all();
}

}  // namespace zorla::shell
