#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fenru::scanner {

// Runs work on worker threads and the endings of that work on the calling thread, in the order
// the work was given: what the endings write comes out as a one-thread run would write it.
// At most `window` pieces are under way at once; the caller waits for the oldest beyond that.
class OrderedExecutor {
 public:
  using Work = std::function<void(unsigned worker)>;  // on a worker; worker < workers()
  using Done = std::function<void()>;                 // on the calling thread, in order

  // threads 0: no worker threads, each piece runs on the calling thread as it is given.
  // waiting: called on the calling thread about every 20 ms while it waits for a worker.
  OrderedExecutor(unsigned threads, std::size_t window, std::function<void()> waiting);
  ~OrderedExecutor();  // waits for work under way; endings not yet run are dropped
  OrderedExecutor(const OrderedExecutor&) = delete;
  OrderedExecutor& operator=(const OrderedExecutor&) = delete;

  unsigned workers() const { return threads_.empty() ? 1 : unsigned(threads_.size()); }
  // An exception thrown by work is thrown again here, or by drain, in its turn.
  void submit(Work work, Done done);
  // An ending with no work: it runs after everything given before it.
  void then(Done done);
  // Runs every ending still owed; returns when nothing is under way.
  void drain();

 private:
  struct Slot {
    Work work;
    Done done;
    bool finished = false;
    std::exception_ptr error;
  };
  void place(Work work, Done done);
  void runFinished();                  // the endings that are ready, oldest first
  void waitForOldest();
  void workerLoop(unsigned worker);

  std::vector<Slot> ring_;
  std::function<void()> waiting_;
  std::mutex mutex_;
  std::condition_variable workReady_, oldestFinished_;
  std::uint64_t head_ = 0;   // oldest slot whose ending has not run
  std::uint64_t next_ = 0;   // next slot a worker takes
  std::uint64_t tail_ = 0;   // next free slot
  unsigned idle_ = 0;        // workers waiting for work
  bool callerWaits_ = false;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenru::scanner
