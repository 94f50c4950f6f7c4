#include "tools/scanner/scan_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace fenru::scanner {

struct ScanPool::Worker {
  Worker(const CompiledDatabase& db, Unpacking u, Limits l, bool all, std::function<bool()> stop)
      : matcher(db), items(matcher, u, l, all, std::move(stop)) {}
  StreamMatcher matcher;
  ItemScanner items;
};

namespace {

// One file under way: the descriptor is closed whether or not its work ever runs.
struct Job {
  int fd = -1;
  std::uint64_t size = 0;
  std::string name;
  FileStamp stamp;
  bool ran = false;
  ItemResult result;
  ~Job() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ScanPool::ScanPool(const CompiledDatabase& db, Unpacking unpacking, Limits limits, bool allMatches,
                   unsigned threads, std::function<bool()> stopKey, CleanCache* clean)
    : stopKey_(std::move(stopKey)), clean_(clean) {
  threads = std::max(threads, 1u);
  if (threads == 1) {
    workers_.push_back(std::make_unique<Worker>(db, unpacking, limits, allMatches,
                                                [this] { return stopRequested(); }));
    executor_ = std::make_unique<OrderedExecutor>(0, 1, nullptr);
    return;
  }
  for (unsigned i = 0; i < threads; ++i)
    workers_.push_back(std::make_unique<Worker>(db, unpacking, limits, allMatches, [this] {
      return stop_.load(std::memory_order_relaxed);
    }));
  // Enough files under way that no thread waits for the walk, few enough to bound the
  // descriptors held open.
  executor_ = std::make_unique<OrderedExecutor>(threads, std::min(256u, threads * 16),
                                                [this] { stopRequested(); });
}

ScanPool::~ScanPool() {
  stop_ = true;  // a failure left files under way: they end early
  executor_.reset();
}

bool ScanPool::stopRequested() {
  if (!stop_.load(std::memory_order_relaxed) && stopKey_()) stop_ = true;
  return stop_.load(std::memory_order_relaxed);
}

void ScanPool::scan(int fd, const struct stat& st, std::string name, Done done) {
  auto job = std::make_shared<Job>();
  job->fd = fd;
  job->size = std::uint64_t(st.st_size);
  job->name = std::move(name);
  job->stamp = FileStamp::of(st);
  if (clean_) {
    if (auto members = clean_->clean(job->stamp)) {
      ::close(std::exchange(job->fd, -1));
      ++knownClean_;
      job->ran = true;
      job->result.members = *members;
      executor_->then([job, done = std::move(done)] { done(&job->result); });
      return;
    }
  }
  executor_->submit(
      [this, job](unsigned w) {
        if (stop_.load(std::memory_order_relaxed)) return;
        job->result = workers_[w]->items.scanFile(job->fd, job->size, job->name);
        ::close(std::exchange(job->fd, -1));
        job->ran = true;
      },
      [this, job, done = std::move(done)] {
        if (!job->ran) return done(nullptr);
        const auto& r = job->result;
        if (clean_) {
          if (r.findings.empty() && r.problems.empty() && !r.stopped)
            clean_->remember(job->stamp, r.members);
          else
            clean_->forget(job->stamp);
        }
        done(&r);
      });
}

void ScanPool::then(std::function<void()> inOrder) { executor_->then(std::move(inOrder)); }

void ScanPool::drain() { executor_->drain(); }

std::uint64_t unpackingProfile(const Unpacking& u, const Limits& l) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the values in a fixed order
  auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(u.compressed);
  mix(u.archives);
  mix(u.mailboxes);
  mix(u.messages);
  mix(std::uint64_t(l.maxDepth));
  mix(l.maxUnpacked);
  mix(l.maxRatio);
  mix(l.ratioFloor);
  mix(l.maxEntries);
  return h;
}

unsigned scanThreads(const Environment& env) {
  if (auto v = env.get("FENRU_SCAN_THREADS"); v && !v->empty()) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v->c_str(), &end, 10);
    if (*end == 0 && n >= 1 && n <= 256) return unsigned(n);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace fenru::scanner
