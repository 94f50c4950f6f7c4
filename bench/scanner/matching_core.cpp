// The matching core alone, on bytes already in memory: every file of CORPUS is read into memory
// once, then matched ROUNDS times by one StreamMatcher in blocks of 1 MiB, as a scan feeds it,
// against each database folder given. No reading, no folder walk, no start: what is left is the
// matcher's own cost per byte, so that designs can be told apart on a busy machine.
//   matching_core CORPUS ROUNDS DBFOLDER...
// Prints per folder the median and the fastest round (MiB/s) and the files found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <iterator>
#include <vector>

#include "tools/scanner/signature_cache.h"
#include "tools/scanner/stream_matcher.h"

namespace fs = std::filesystem;
using namespace fenru::scanner;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: matching_core CORPUS ROUNDS DBFOLDER...\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> files;
  std::size_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += files.back().size();
  }
  const int rounds = std::max(1, std::atoi(argv[2]));
  const double mib = double(total) / 1048576.0;
  std::printf("%.1f MiB in %zu files, %d rounds, one thread\n", mib, files.size(), rounds);
  for (int k = 3; k < argc; ++k) {
    // A folder of its own for each, so that each keeps its compiled cache.
    const auto tag = std::hash<std::string>()(fs::absolute(argv[k]).string());
    const fs::path own = fs::temp_directory_path() / ("fenru-matching-core-" + std::to_string(tag));
    fs::create_directories(own);
    auto loaded = loadDatabases(own, {fs::path(argv[k])}, own);
    if (!loaded) {
      std::fprintf(stderr, "%s: %s\n", argv[k], loaded.error().message.c_str());
      return 1;
    }
    const CompiledDatabase& db = loaded->db;
    StreamMatcher m(db);
    std::printf("  %zu parts in the piece filters, %zu engine databases\n", db.filtered(), db.engines().size());
    std::vector<double> times;
    std::size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
      found = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (const auto& f : files) {
        std::span<const std::uint8_t> all(f);
        m.begin(f.size(), false, readFrom(all));
        for (std::size_t at = 0; at < f.size(); at += 1 << 20)
          if (!m.feed(all.subspan(at, std::min<std::size_t>(1 << 20, f.size() - at)))) break;
        const auto names = m.finish([all](std::uint64_t from, std::uint64_t to) -> fenru::Result<std::span<const std::uint8_t>> {
          return all.subspan(std::size_t(from), std::size_t(to - from));
        });
        found += !names.empty();
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-40s median %8.1f MiB/s  fastest %8.1f MiB/s  found %zu\n", argv[k],
                mib / times[times.size() / 2], mib / times[0], found);
  }
}
