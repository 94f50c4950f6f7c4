#include "tools/scanner/ordered_executor.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace fenru::scanner {

OrderedExecutor::OrderedExecutor(unsigned threads, std::size_t window,
                                 std::function<void()> waiting)
    : ring_(threads ? std::max<std::size_t>(window, 1) : 1), waiting_(std::move(waiting)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { workerLoop(i); });
}

OrderedExecutor::~OrderedExecutor() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  workReady_.notify_all();
  for (auto& t : threads_) t.join();
}

void OrderedExecutor::submit(Work work, Done done) {
  if (threads_.empty()) {
    work(0);
    done();
    return;
  }
  place(std::move(work), std::move(done));
}

void OrderedExecutor::then(Done done) {
  if (threads_.empty()) {
    done();
    return;
  }
  runFinished();
  bool owed;
  {
    std::lock_guard lock(mutex_);
    owed = head_ != tail_;  // only this thread moves head_ and tail_
  }
  if (owed)
    place(nullptr, std::move(done));
  else
    done();
}

void OrderedExecutor::place(Work work, Done done) {
  runFinished();
  std::unique_lock lock(mutex_);
  while (tail_ - head_ == ring_.size()) {
    lock.unlock();
    waitForOldest();
    runFinished();
    lock.lock();
  }
  Slot& s = ring_[tail_ % ring_.size()];
  s.finished = !work;
  s.work = std::move(work);
  s.done = std::move(done);
  s.error = nullptr;
  if (!s.finished) {
    ++tail_;
    if (idle_) workReady_.notify_one();
    return;
  }
  // A ready ending is skipped by the workers: it only waits for its turn.
  if (next_ == tail_) ++next_;
  ++tail_;
}

void OrderedExecutor::runFinished() {
  for (;;) {
    Done done;
    std::exception_ptr error;
    {
      std::lock_guard lock(mutex_);
      if (head_ == tail_) return;
      Slot& s = ring_[head_ % ring_.size()];
      if (!s.finished) return;
      done = std::move(s.done);
      error = std::exchange(s.error, nullptr);
      s.done = nullptr;
      ++head_;
    }
    if (error) std::rethrow_exception(error);
    done();
  }
}

void OrderedExecutor::waitForOldest() {
  std::unique_lock lock(mutex_);
  while (head_ != tail_ && !ring_[head_ % ring_.size()].finished) {
    callerWaits_ = true;
    bool ready = oldestFinished_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return ring_[head_ % ring_.size()].finished;
    });
    callerWaits_ = false;
    if (!ready && waiting_) {
      lock.unlock();
      waiting_();
      lock.lock();
    }
  }
}

void OrderedExecutor::drain() {
  if (threads_.empty()) return;
  for (;;) {
    runFinished();
    {
      std::lock_guard lock(mutex_);
      if (head_ == tail_) return;
    }
    waitForOldest();
  }
}

void OrderedExecutor::workerLoop(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (quit_) return;
    // Endings with no work were stepped over when they were placed, and later ones with them.
    while (next_ < tail_ && ring_[next_ % ring_.size()].finished) ++next_;
    if (next_ == tail_) {
      ++idle_;
      workReady_.wait(lock);
      --idle_;
      continue;
    }
    const std::uint64_t i = next_++;
    Slot& s = ring_[i % ring_.size()];
    Work work = std::move(s.work);
    lock.unlock();
    std::exception_ptr error;
    try {
      work(worker);
    } catch (...) {
      error = std::current_exception();
    }
    work = nullptr;
    lock.lock();
    s.error = error;
    s.finished = true;
    if (callerWaits_ && i == head_) oldestFinished_.notify_one();
  }
}

}  // namespace fenru::scanner
