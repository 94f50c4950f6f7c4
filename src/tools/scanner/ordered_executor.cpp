#include "tools/scanner/ordered_executor.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace fenru::scanner {

OrderedExecutor::OrderedExecutor(unsigned threads, std::size_t window,
                                 std::function<void()> waiting)
    : size_(std::max<std::size_t>(window, 1)),
      threadCount_(threads),
      ring_(std::make_unique<Slot[]>(size_)),
      waiting_(std::move(waiting)) {
  threads_.reserve(threads);  // started as the work needs them (publish)
}

OrderedExecutor::~OrderedExecutor() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  workReady_.notify_all();
  for (auto& t : threads_) t.join();
}

void OrderedExecutor::submit(Work work, Done done, std::uint64_t cost) {
  if (!threadCount_) {
    work(0);
    done();
    return;
  }
  place(std::move(work), std::move(done), cost);
}

void OrderedExecutor::then(Done done) {
  if (!threadCount_) return done();
  runFinished();
  if (head_ == tail_) return done();  // nothing owed before it
  place(nullptr, std::move(done), 0);
}

void OrderedExecutor::place(Work work, Done done, std::uint64_t cost) {
  runFinished();
  if (tail_ - head_ == size_) {
    // Full: wait until half has ended, so that the caller is not woken for every piece.
    while (tail_ - head_ > size_ / 2) {
      waitForOldest();
      runFinished();
    }
  }
  // A slot is reused only after its ending ran, and workers read it only once published. Endings
  // without work are ready when placed, so they can run before the workers have stepped over
  // them: then the slot's last user may still lie ahead of the workers, who would take the new
  // piece under the old index and again under its own. Everything below head_ has ended, so the
  // workers are moved past it first.
  if (tail_ >= size_ && tail_ - size_ >= next_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ended = head_.load(std::memory_order_relaxed);
    if (next_ < ended) next_ = ended;
    if (published_ < ended) {
      published_ = ended;
      publishedHint_.store(ended, std::memory_order_relaxed);
    }
  }
  Slot& s = slot(tail_);
  const bool ready = !work;
  s.work = std::move(work);
  s.done = std::move(done);
  s.cost = cost;
  s.error = nullptr;
  s.finished.store(ready, std::memory_order_relaxed);
  s.taken = false;
  if (!ready && cost >= kLargeCost) unpublishedLarge_.emplace_back(cost, tail_);
  ++tail_;
  unpublishedCost_ += cost;
  // published_ is written by this thread alone (under the lock, for the workers' sake).
  if (tail_ - published_ >= kBatchPieces || unpublishedCost_ >= kBatchCost) publish();
}

void OrderedExecutor::publish() {
  unpublishedCost_ = 0;
  std::uint64_t fresh;
  unsigned idle, spare;
  {
    std::lock_guard lock(mutex_);
    fresh = tail_ - published_;
    published_ = tail_;
    publishedHint_.store(tail_, std::memory_order_relaxed);
    for (const auto& l : unpublishedLarge_) {
      large_.push_back(l);
      std::push_heap(large_.begin(), large_.end());
    }
    unpublishedLarge_.clear();
    idle = watching_ ? 0 : idle_;  // a watching worker takes it without a wake-up
    spare = idle_ + watching_;
  }
  // A thread starts only when the work finds every one there is busy: a run with little to
  // read (a tree the record of clean files knows) starts few.
  if (fresh && !spare && startThreads(1)) return;
  if (!fresh || !idle) return;
  if (fresh > kBatchPieces && idle > 1)
    workReady_.notify_all();
  else
    workReady_.notify_one();
}

void OrderedExecutor::runFinished() {
  while (head_ != tail_) {
    Slot& s = slot(head_);
    if (!s.finished.load(std::memory_order_acquire)) return;
    Done done = std::move(s.done);
    std::exception_ptr error = std::exchange(s.error, nullptr);
    s.done = nullptr;
    head_.fetch_add(1, std::memory_order_relaxed);
    if (error) std::rethrow_exception(error);
    done();
  }
}

bool OrderedExecutor::startThreads(std::size_t n) {
  const std::size_t from = threads_.size();
  for (; n && threads_.size() < threadCount_; --n) {
    const auto i = unsigned(threads_.size());
    threads_.emplace_back([this, i] { workerLoop(i); });
  }
  return threads_.size() > from;
}

void OrderedExecutor::waitForOldest() {
  publish();  // the oldest may not have been handed over yet
  std::unique_lock lock(mutex_);
  // Work no thread has taken while the caller waits: as many threads as it needs.
  if (const std::uint64_t untaken = published_ - next_; untaken && threads_.size() < threadCount_) {
    lock.unlock();
    startThreads(std::size_t(untaken));
    lock.lock();
  }
  while (head_ != tail_ && !slot(head_).finished.load(std::memory_order_acquire)) {
    callerWaits_ = true;
    bool ready = oldestFinished_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return slot(head_).finished.load(std::memory_order_acquire);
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
  if (!threadCount_) return;
  for (;;) {
    runFinished();
    if (head_ == tail_) return;
    waitForOldest();
  }
}

void OrderedExecutor::workerLoop(unsigned worker) {
  std::vector<std::uint64_t> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (quit_) return;
    // Take pieces up to a batch's worth, fewer as the queue runs short so that the last pieces
    // (whose cost may be a guess) spread over every thread; endings with no work are stepped over.
    batch.clear();
    std::uint64_t cost = 0;
    const std::size_t pieces = std::clamp<std::size_t>(
        std::size_t(published_ - next_) / (2 * threadCount_), 1, kBatchPieces);
    // The largest piece not yet taken goes first, alone. One behind next_ was taken in its turn.
    while (!large_.empty()) {
      std::pop_heap(large_.begin(), large_.end());
      const std::uint64_t i = large_.back().second;
      large_.pop_back();
      if (i < next_ || slot(i).taken) continue;
      slot(i).taken = true;
      batch.push_back(i);
      cost = slot(i).cost;
      break;
    }
    const bool large = !batch.empty();
    while (!large && next_ < published_ && batch.size() < pieces && cost < kBatchCost) {
      Slot& s = slot(next_);
      if (!s.finished.load(std::memory_order_relaxed) && !s.taken) {
        batch.push_back(next_);
        cost += s.cost;
      }
      ++next_;
    }
    if (batch.empty()) {
      // Waking a sleeping thread costs the walk more than a small file's scan: watch a little
      // while before sleeping.
      const std::uint64_t seen = published_;
      ++watching_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      bool more = false;
      // Yielding while watching: on a busy machine the walk's thread gets the core first.
      for (unsigned spin = 1; !more; ++spin) {
        more = publishedHint_.load(std::memory_order_relaxed) != seen;
        if (spin % 16 == 0 && std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
      }
      lock.lock();
      --watching_;
      if (more || next_ < published_ || quit_) continue;
      ++idle_;
      workReady_.wait(lock);
      --idle_;
      continue;
    }
    // More is waiting: a sleeping worker can take it.
    if (next_ < published_ && idle_) workReady_.notify_one();
    lock.unlock();
    for (auto i : batch) {
      Slot& s = slot(i);
      Work work = std::move(s.work);
      try {
        work(worker);
      } catch (...) {
        s.error = std::current_exception();
      }
      work = nullptr;
      s.finished.store(true, std::memory_order_release);
    }
    lock.lock();
    if (callerWaits_ && slot(head_.load(std::memory_order_relaxed)).finished.load(std::memory_order_relaxed))
      oldestFinished_.notify_one();
  }
}

}  // namespace fenru::scanner
