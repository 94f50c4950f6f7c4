#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fenru::scanner {

// Runs work on worker threads and the endings of that work on the calling thread, in the order
// the work was given: what the endings write comes out as a one-thread run would write it.
// At most `window` pieces are under way at once; the caller waits for the oldest beyond that.
// Small pieces go to the workers in batches, so that handing over costs less than the work.
class OrderedExecutor {
 public:
  using Work = std::function<void(unsigned worker)>;  // on a worker; worker < workers()
  using Done = std::function<void()>;                 // on the calling thread, in order

  // A batch ends at this many pieces or at this much cost (the caller's measure: bytes).
  static constexpr std::size_t kBatchPieces = 16;
  static constexpr std::uint64_t kBatchCost = 1 << 20;
  // A piece at least this costly is taken before those ahead of it, largest first: the last
  // large file of a run would otherwise be read alone while every other thread waits.
  static constexpr std::uint64_t kLargeCost = 4 << 20;

  // threads 0: no worker threads, each piece runs on the calling thread as it is given.
  // waiting: called on the calling thread about every 20 ms while it waits for a worker.
  OrderedExecutor(unsigned threads, std::size_t window, std::function<void()> waiting);
  ~OrderedExecutor();  // waits for work under way; work not begun and endings not run are dropped
  OrderedExecutor(const OrderedExecutor&) = delete;
  OrderedExecutor& operator=(const OrderedExecutor&) = delete;

  unsigned workers() const { return threadCount_ ? threadCount_ : 1; }
  // An exception thrown by work is thrown again here, or by drain, in its turn.
  void submit(Work work, Done done, std::uint64_t cost);
  // An ending with no work: it runs after everything given before it.
  void then(Done done);
  // Runs every ending still owed; returns when nothing is under way.
  void drain();

 private:
  struct Slot {
    Work work;
    Done done;
    std::uint64_t cost = 0;
    std::atomic<bool> finished{false};
    bool taken = false;  // by a worker ahead of its turn (under mutex_)
    std::exception_ptr error;
  };
  void place(Work work, Done done, std::uint64_t cost);
  void publish();      // lets the workers see every piece placed so far
  bool startThreads(std::size_t n);  // up to n more, within threadCount_; on the caller's thread
  void runFinished();  // the endings that are ready, oldest first
  void waitForOldest();
  void workerLoop(unsigned worker);
  Slot& slot(std::uint64_t i) { return ring_[i % size_]; }

  std::size_t size_;
  unsigned threadCount_;  // the most threads there will be: threads_ grows while they run
  std::unique_ptr<Slot[]> ring_;
  std::function<void()> waiting_;
  // Moved by the calling thread only.
  std::atomic<std::uint64_t> head_{0};  // oldest slot whose ending has not run
  std::uint64_t tail_ = 0;  // next free slot
  std::uint64_t unpublishedCost_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> unpublishedLarge_;  // cost, slot
  // Under mutex_.
  std::mutex mutex_;
  std::condition_variable workReady_, oldestFinished_;
  std::uint64_t published_ = 0;  // workers take slots below this
  std::vector<std::pair<std::uint64_t, std::uint64_t>> large_;  // a heap of cost, slot
  std::atomic<std::uint64_t> publishedHint_{0};  // the same, for workers watching without the lock
  // Next slot a worker takes: written under mutex_, read without it by the caller, who may
  // reuse a slot only once the workers have stepped past it.
  std::atomic<std::uint64_t> next_{0};
  unsigned idle_ = 0;            // workers asleep, waiting for work
  unsigned watching_ = 0;        // workers awake, waiting for work
  bool callerWaits_ = false;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenru::scanner
