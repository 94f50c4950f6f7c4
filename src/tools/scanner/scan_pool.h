#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // stopKey: polled on the calling thread only (it reads the terminal).
  ScanPool(const CompiledDatabase& db, Unpacking unpacking, Limits limits, bool allMatches,
           unsigned threads, std::function<bool()> stopKey, CleanCache* clean);
  ~ScanPool();

  // done gets nullptr when the stop came before the file was read. fd is closed here.
  using Done = std::function<void(const ItemResult*)>;
  void scan(int fd, const struct stat& st, std::string name, Done done);
  // Runs after everything given before it: for the walk's own report lines.
  void then(std::function<void()> inOrder);
  void drain();
  // Polls the stop key; once it answered yes, stays yes and every worker stops.
  bool stopRequested();
  std::uint64_t knownClean() const { return knownClean_; }

 private:
  struct Worker;
  std::function<bool()> stopKey_;
  CleanCache* clean_;
  std::atomic<bool> stop_{false};
  std::uint64_t knownClean_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<OrderedExecutor> executor_;  // last: its threads go before the workers
};

// The settings that decide what a file's scan looks into, for the clean cache.
std::uint64_t unpackingProfile(const Unpacking& u, const Limits& l);

// Threads for a scan: FENRU_SCAN_THREADS when a whole number from 1 to 256, else one per core
// this process may run on.
unsigned scanThreads(const Environment& env);

}  // namespace fenru::scanner
