#include "tools/scanner/scan_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "tools/scanner/quarantine.h"
#include "tools/scanner/signature_cache.h"

namespace fenru::scanner {

struct ScanPool::Worker {
  Worker(const CompiledDatabase& db, Unpacking u, Limits l, bool all, std::function<bool()> stop)
      : matcher(db), items(matcher, u, l, all, std::move(stop)) {
    // Known by what they hold, wherever they lie and whatever their names.
    items.setOwnFileCheck([](std::span<const std::uint8_t> head, int fd) {
      return isCompiledCache(head, fd) || isCleanRecord(head, fd) || isQuarantinedCopy(head, fd);
    });
  }
  StreamMatcher matcher;
  ItemScanner items;
};

// One folder entry handed to a scanning thread, with the endings it owes.
struct ScanPool::Entry {
  ScanPool* pool;
  std::function<void()> work, ifStopped;
  bool ran = false;
  std::vector<std::function<void()>> endings;
  std::uint64_t order = 0;  // its place in the walk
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

// A file cut short or rewritten while it was read has no verdict to trust, whatever its bytes
// gave.
void noteChanges(Job& job) {
  struct stat now {};
  if (job.result.own || ::fstat(job.fd, &now) != 0) return;
  const FileStamp after = FileStamp::of(now);
  if (after.size != job.stamp.size || after.mtimeNs != job.stamp.mtimeNs || after.ctimeNs != job.stamp.ctimeNs)
    job.result.problems.push_back({{}, "changed during the scan"});
}

// What opening and closing a file costs, in bytes read, for the batches of small files.
constexpr std::uint64_t kFileCost = 16 << 10;

// Set while a scanning thread runs an entry: where its endings go, and which thread it is.
struct Context {
  ScanPool* pool = nullptr;
  void* entry = nullptr;
  unsigned worker = 0;
};
thread_local Context current;

}  // namespace

ScanPool::ScanPool(const CompiledDatabase& db, Unpacking unpacking, Limits limits, bool allMatches,
                   unsigned threads, std::function<bool()> stopKey,
                   std::function<void(std::string_view)> show, CleanCache* clean)
    : ScanPool([&db]() -> Result<const CompiledDatabase*> { return &db; }, unpacking, limits,
               allMatches, threads, std::move(stopKey), std::move(show), clean) {}

ScanPool::ScanPool(Database database, Unpacking unpacking, Limits limits, bool allMatches,
                   unsigned threads, std::function<bool()> stopKey,
                   std::function<void(std::string_view)> show, CleanCache* clean)
    : stopKey_(std::move(stopKey)), show_(std::move(show)), clean_(clean) {
  threads = std::max(threads, 1u);
  // A thread's matcher (its engine scratch above all) is made when it first reads a file: a
  // rescan that finds every file known clean makes none, and may never load the databases.
  makeWorker_ = [database = std::move(database), unpacking, limits, allMatches, this,
                 threads]() -> Result<std::unique_ptr<Worker>> {
    auto db = database();
    if (!db) return db.error();
    std::function<bool()> stop = [this] { return stopRequested(); };
    if (threads > 1) stop = [this] { return stop_.load(std::memory_order_relaxed); };
    return std::make_unique<Worker>(**db, unpacking, limits, allMatches, std::move(stop));
  };
  workers_.resize(threads);
  if (threads == 1) {
    executor_ = std::make_unique<OrderedExecutor>(0, 1, nullptr);
    return;
  }
  // Enough entries under way that no thread waits for the walk; files are opened only once a
  // scanning thread takes them, so few descriptors are held whatever the window.
  const std::size_t window = std::min<std::size_t>(4096, threads * OrderedExecutor::kBatchPieces * 4);
  executor_ = std::make_unique<OrderedExecutor>(threads, window, [this] {
    stopRequested();
    showLatest();
  });
}

ScanPool::~ScanPool() {
  stop_ = true;  // a failure left files under way: they end early
  executor_.reset();
}

bool ScanPool::stopRequested() {
  if (current.pool != this && !stop_.load(std::memory_order_relaxed) && stopKey_()) stop_ = true;
  return stop_.load(std::memory_order_relaxed);
}

ScanPool::Worker* ScanPool::worker(unsigned w, std::string& why) {
  auto& slot = workers_[w];  // only ever touched by thread w
  if (!slot) {
    auto made = makeWorker_();
    if (!made) {
      why = made.error().message;
      return nullptr;
    }
    slot = std::move(*made);
  }
  return slot.get();
}

bool ScanPool::onScanningThread() const { return current.pool == this; }

void ScanPool::progress(std::string_view display) {
  if (current.pool != this) {
    {
      // On the walk's thread every file given before has ended: the line is this one's until
      // a later file begins.
      std::lock_guard lock(latestMutex_);
      latestOrder_ = entries_;
      latest_.assign(display);
    }
    if (show_) show_(display);
    return;
  }
  // Threads begin their files in any order: an earlier file slow to begin must not take the
  // line back from a later one that is still being read.
  const std::uint64_t order = static_cast<Entry*>(current.entry)->order;
  std::lock_guard lock(latestMutex_);
  if (order < latestOrder_) return;
  latestOrder_ = order;
  latest_.assign(display);
}

void ScanPool::showLatest() {
  if (!show_) return;
  std::string shown;
  {
    std::lock_guard lock(latestMutex_);
    shown = latest_;
  }
  if (!shown.empty()) show_(shown);  // the line redraws itself at its own pace
}

void ScanPool::entry(std::function<void()> work, bool inTurn, std::function<void()> ifStopped,
                     std::uint64_t bytes) {
  if (executor_->workers() == 1 || inTurn) {
    if (inTurn) drain();
    if (stopRequested()) return then(std::move(ifStopped));
    return work();
  }
  // The lambdas hold one pointer each, so that handing an entry over allocates only the entry.
  auto e = std::make_shared<Entry>(
      Entry{this, std::move(work), std::move(ifStopped), false, {}, ++entries_});
  executor_->submit(
      [e](unsigned w) {
        if (e->pool->stop_.load(std::memory_order_relaxed)) return;
        current = {e->pool, e.get(), w};
        struct Reset {
          ~Reset() { current = {}; }
        } reset;
        std::exchange(e->work, nullptr)();
        e->ran = true;
      },
      [e] {
        if (!e->ran) return e->ifStopped();
        for (auto& end : e->endings) end();
      },
      bytes + kFileCost);
  if (entries_ % 64 == 0) showLatest();
}

void ScanPool::then(std::function<void()> inOrder) {
  if (current.pool == this)
    static_cast<Entry*>(current.entry)->endings.push_back(std::move(inOrder));
  else
    executor_->then(std::move(inOrder));
}

bool ScanPool::known(const struct stat& st, Done& done) {
  if (!clean_) return false;
  const FileStamp stamp = FileStamp::of(st);
  auto k = clean_->known(stamp);
  if (!k) return false;
  then([this, stamp, k = std::move(*k), done = std::move(done)] {
    ++(k.findings.empty() ? knownClean_ : knownInfected_);
    clean_->stillClean(stamp);
    ItemResult r;
    r.members = k.members;
    r.container = k.container;
    for (const auto& f : k.findings) r.findings.push_back({f.members, f.signature});
    done(&r, FileRead{0, true});
  });
  return true;
}

void ScanPool::keptClean(const std::vector<FileStamp>& files) {
  knownClean_ += files.size();
  for (const auto& f : files) clean_->stillClean(f);
}

void ScanPool::scan(int fd, const struct stat& st, std::string name, Done done, bool record) {
  if (record && known(st, done)) {
    ::close(fd);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fd = fd;
  job->size = std::uint64_t(st.st_size);
  job->name = std::move(name);
  job->stamp = FileStamp::of(st);
  auto work = [this, job](unsigned w) {
    if (stop_.load(std::memory_order_relaxed)) return;
    std::string why;
    if (auto* worker = this->worker(w, why)) {
      job->result = worker->items.scanFile(job->fd, job->size, job->name);
      noteChanges(*job);
    } else {
      job->result.problems.push_back({{}, why});
    }
    ::close(std::exchange(job->fd, -1));
    job->ran = true;
  };
  auto ending = [this, job, record, done = std::move(done)] {
    if (!job->ran) return done(nullptr, {});
    const auto& r = job->result;
    if (clean_ && record && !r.own) {  // an own file is told by what it holds, every time
      // Only a verdict reached by reading to the end with no error is kept, and only when
      // everything inside was seen: the record keeps no lines to say otherwise.
      if (r.problems.empty() && r.unopened.empty() && !r.stopped) {
        KnownResult k;
        k.members = r.members;
        k.container = r.container;
        for (const auto& f : r.findings) k.findings.push_back({f.members, f.signature});
        clean_->remember(job->stamp, std::move(k));
      } else {
        clean_->forget(job->stamp);
      }
    }
    done(&r, FileRead{r.bytesRead, false});
  };
  if (current.pool == this) {  // already on a scanning thread
    work(current.worker);
    then(std::move(ending));
    return;
  }
  executor_->submit(std::move(work), std::move(ending), job->size + kFileCost);
}

void ScanPool::drain() {
  executor_->drain();
  showLatest();
}

std::uint64_t unpackingProfile(const Unpacking& u, const Limits& l) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the values in a fixed order
  auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  // What the scanner knows how to open: a record made by one that opened less must not pass
  // the files it could not look into as clean.
  mix(kOpenedFormats);
  mix(u.compressed);
  mix(u.archives);
  mix(u.mailboxes);
  mix(u.messages);
  mix(std::uint64_t(l.maxDepth));
  mix(l.maxUnpacked);
  mix(l.maxRatio);
  mix(l.ratioFloor);
  mix(l.maxEntries);
  mix(l.maxRegexBytes);
  mix(l.maxMember);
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
