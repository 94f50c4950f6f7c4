// The least a scan with this matching engine can take: the same body signatures (lines of
// NAME:0:*:HEX) compiled once, untimed, then every file under ROOT read in blocks of 1 MiB and
// matched as a stream, on THREADS threads, nothing else: no start, no database load, no file
// types, no report. Prints the seconds of each of ROUNDS runs and the matches found.
//   engine_floor SIGNATURES ROOT THREADS ROUNDS
#include <fcntl.h>
#include <hs/hs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns the hex after each line's last colon into a regular expression and compiles the whole list
// into one Hyperscan database that the workers share. Each round lists the files anew, and the
// workers draw indexes from an atomic counter until the list runs out. A worker has its own
// scratch, block and match count, and adds the count to the total when it is done. Failures in a
// worker set a shared flag, which is looked at after the join and ends the program before that
// round's figures are printed.
std::string expression(const std::string& hex) {
  std::string e;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    e += hex.compare(i, 2, "??") == 0 ? std::string(".") : "\\x" + hex.substr(i, 2);
  return e;
}

int counted(unsigned, unsigned long long, unsigned long long, unsigned, void* found) {
  // The context pointer is the calling worker's own counter, so no lock is needed. Returning 0
  // lets the scan go on; any other value would stop it.
  ++*static_cast<long*>(found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: engine_floor SIGNATURES ROOT THREADS ROUNDS\n");
    return 2;
  }
  std::vector<std::string> expressions;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);)
    if (auto colon = line.rfind(':'); colon != std::string::npos)
      expressions.push_back(expression(line.substr(colon + 1)));
  std::vector<const char*> patterns;
  std::vector<unsigned> flags, ids;
  for (unsigned i = 0; i < expressions.size(); ++i) {
    patterns.push_back(expressions[i].c_str());
    flags.push_back(HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH);
    ids.push_back(i);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(patterns.data(), flags.data(), ids.data(), unsigned(patterns.size()),
                       HS_MODE_STREAM, nullptr, &db, &error) != HS_SUCCESS) {
    std::fprintf(stderr, "engine_floor: %s\n", error ? error->message : "compile failed");
    return 1;
  }
  // Two scans must not use one scratch at the same time, so this one is only cloned, once per
  // worker.
  hs_scratch_t* prototype = nullptr;
  if (hs_alloc_scratch(db, &prototype) != HS_SUCCESS) return 1;
  const unsigned threads = unsigned(std::max(1, std::atoi(argv[3])));
  const int rounds = std::max(1, std::atoi(argv[4]));
  for (int round = 0; round < rounds; ++round) {
    // The clock starts before the folder walk, so listing the files is part of the time.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[2]))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::atomic<std::size_t> next{0};
    std::atomic<long> found{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        hs_scratch_t* scratch = nullptr;
        if (hs_clone_scratch(prototype, &scratch) != HS_SUCCESS) return failed.store(true);
        std::vector<char> block(1u << 20);
        long mine = 0;
        for (std::size_t i; (i = next++) < files.size();) {
          const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            failed = true;
            continue;
          }
          hs_stream_t* stream = nullptr;
          if (hs_open_stream(db, 0, &stream) != HS_SUCCESS) failed = true;
          // The stream keeps its state between blocks, so a signature that straddles a 1 MiB
          // boundary is still found.
          for (ssize_t n; stream && (n = ::read(fd, block.data(), block.size())) > 0;)
            if (hs_scan_stream(stream, block.data(), unsigned(n), 0, scratch, counted, &mine) != HS_SUCCESS)
              failed = true;
          // Closing can still report matches that depend on the end of the data, so it gets the
          // same callback and counter.
          if (stream && hs_close_stream(stream, scratch, counted, &mine) != HS_SUCCESS) failed = true;
          ::close(fd);
        }
        found += mine;
        hs_free_scratch(scratch);
      });
    for (auto& w : workers) w.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (failed) {
      std::fprintf(stderr, "engine_floor: a file could not be read or matched\n");
      return 1;
    }
    std::printf("%.4f %ld\n", took.count(), found.load());
  }
  hs_free_scratch(prototype);
  hs_free_database(db);
  return 0;
}
