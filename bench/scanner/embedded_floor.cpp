// What the search for parts inside files costs on its own: every file under ROOT read in blocks
// of 1 MiB on THREADS threads and, with "search", every block handed to the search as a scan
// hands it (executables looked for only in files that start "MZ"), nothing else. Prints the
// seconds of each of ROUNDS runs and the starts found.
//   embedded_floor read|search ROOT THREADS ROUNDS
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/scanner/formats/embedded.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "search") != 0)) {
    std::fprintf(stderr, "usage: embedded_floor read|search ROOT THREADS ROUNDS\n");
    return 2;
  }
  const bool search = std::strcmp(argv[1], "search") == 0;
  const unsigned threads = unsigned(std::max(1, std::atoi(argv[3])));
  const int rounds = std::max(1, std::atoi(argv[4]));
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[2]))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::atomic<std::size_t> next{0};
    std::atomic<long> found{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        // Page-aligned, as the scanner's own buffer is.
        auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(4096, 1u << 20));
        long mine = 0;
        for (std::size_t i; (i = next++) < files.size();) {
          const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          fenru::scanner::EmbeddedSearch s(false, 10001);
          bool first = true;
          for (ssize_t n; (n = ::read(fd, block, 1u << 20)) > 0;) {
            if (first && n >= 2 && block[0] == 'M' && block[1] == 'Z') s = fenru::scanner::EmbeddedSearch(true, 10001);
            first = false;
            if (search) s.feed({block, std::size_t(n)});
          }
          if (search) {
            s.feed({});
            mine += long(s.found().size());
          }
          ::close(fd);
        }
        std::free(block);
        found += mine;
      });
    for (auto& w : workers) w.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.4f %ld\n", secs, found.load());
  }
  return 0;
}
