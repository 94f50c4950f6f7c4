#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dos/environment.h"
#include "dos/result.h"
#include "tools/scanner/clean_cache.h"
#include "tools/scanner/item_scanner.h"
#include "tools/scanner/ordered_executor.h"

namespace fenru::scanner {

// The scanning threads of a run: each file given is scanned on one of them, and what it gave is
// handed back on the walk's thread in the order the files were given, so reports, totals and
// actions come out as from a one-thread run. Files the clean cache knows are not read.
class ScanPool {
 public:
  // threads 1: every file is scanned on the calling thread while the walk waits, as before.
  // stopKey: polled on the calling thread only (it reads the terminal). show: draws the
  // progress line, on the calling thread only.
  ScanPool(const CompiledDatabase& db, Unpacking unpacking, Limits limits, bool allMatches,
           unsigned threads, std::function<bool()> stopKey,
           std::function<void(std::string_view)> show, CleanCache* clean);
  // The databases asked for only once a file must be read, on the thread that reads it (so
  // from several at once); a failure is that file's error.
  using Database = std::function<Result<const CompiledDatabase*>()>;
  ScanPool(Database database, Unpacking unpacking, Limits limits, bool allMatches,
           unsigned threads, std::function<bool()> stopKey,
           std::function<void(std::string_view)> show, CleanCache* clean);
  ~ScanPool();

  // One entry of a folder: work runs on a scanning thread (inTurn: on the calling thread once
  // everything before it has ended), and the scan and then calls it makes end in order there.
  // ifStopped runs in its turn instead when the stop came before the work began.
  // bytes: the size of the file it reads, when the walk looked already (the largest go first).
  void entry(std::function<void()> work, bool inTurn, std::function<void()> ifStopped,
             std::uint64_t bytes = 0);
  // What a file cost this run: the bytes of it that were read (not what it held when opened),
  // and whether it was known from the record of earlier scans (and so not read at all).
  struct FileRead {
    std::uint64_t bytes = 0;
    bool known = false;
  };
  // done gets nullptr when the stop came before the file was read. fd is closed here. A file
  // that changed while it was read is an error of its own. record: the record of earlier scans
  // is asked and told about the file (not so for a copy of standard input).
  using Done = std::function<void(const ItemResult*, const FileRead&)>;
  void scan(int fd, const struct stat& st, std::string name, Done done, bool record = true);
  // True when the record of earlier scans knows the file as it is now: done then gets its
  // result in turn and the file is not opened at all.
  bool known(const struct stat& st, Done& done);
  // The size the record of earlier scans has for this file, when it has it at all (in the
  // version it knew): cheap, for the walk to tell files likely known from the rest.
  std::optional<std::uint64_t> mayKnow(std::uint64_t dev, std::uint64_t ino) const {
    if (!clean_ || executor_->workers() == 1) return std::nullopt;
    return clean_->recordedSize(dev, ino);
  }
  // The members scanned inside a file the record of earlier scans knows clean as it is now;
  // from any thread. A file counted so is owed keptClean, in its turn.
  std::optional<std::uint64_t> cleanInRecord(const FileStamp& f) const {
    return clean_ ? clean_->clean(f) : std::nullopt;
  }
  // On the walk's thread: files known clean and so not read, counted and kept in the record.
  void keptClean(const std::vector<FileStamp>& files);
  // Files are read on threads of their own (more than one).
  bool sideBySide() const { return executor_->workers() > 1; }
  // Runs after everything given before it: for the walk's own report lines.
  void then(std::function<void()> inOrder);
  void drain();
  // The file now being scanned, for the progress line.
  void progress(std::string_view display);
  // Once the stop key answered yes, stays yes and every scanning thread stops. The key itself
  // is polled only on the calling thread.
  bool stopRequested();
  // True inside an entry's work on a scanning thread.
  bool onScanningThread() const;
  std::uint64_t knownClean() const { return knownClean_; }
  std::uint64_t knownInfected() const { return knownInfected_; }

 private:
  struct Worker;
  struct Entry;
  void showLatest();
  Worker* worker(unsigned w, std::string& why);
  std::function<bool()> stopKey_;
  std::function<void(std::string_view)> show_;
  std::mutex latestMutex_;
  std::string latest_;  // the file furthest in the walk that a scanning thread began
  std::uint64_t latestOrder_ = 0;
  CleanCache* clean_;
  std::atomic<bool> stop_{false};
  std::uint64_t knownClean_ = 0, knownInfected_ = 0;
  std::uint64_t entries_ = 0;
  std::function<Result<std::unique_ptr<Worker>>()> makeWorker_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<OrderedExecutor> executor_;  // last: its threads go before the workers
};

// The settings that decide what a file's scan looks into, for the clean cache.
std::uint64_t unpackingProfile(const Unpacking& u, const Limits& l);

// Threads for a scan: FENRU_SCAN_THREADS when a whole number from 1 to 256, else one per core
// this process may run on.
unsigned scanThreads(const Environment& env);

}  // namespace fenru::scanner
