// The candidate designs for matching many fixed pieces at once, measured side by side on the
// same random literals (8 to 24 bytes) and the same random data, one thread:
//   - the engine's literal compile: one database of every literal, and databases of at most
//     PER literals each, every one a pass over the data;
//   - a filter of our own: at every S-th byte a 4-byte piece is hashed into a bit table (two
//     bits per piece in tables of 2^BITS bits), and only a piece whose bits are both set is
//     looked up in a hash set of the pieces, then confirmed against its whole literal.
// Prints, per design and pattern count, the compile time, the table size and the MB/s.
//   prefilter [MEGABYTES] [COUNTS...]      (defaults: 128 MB; 50000 150000 350000)
#include <hs/hs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::string> literals(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::string> out(n);
  for (auto& s : out) {
    s.resize(8 + rng() % 17);
    for (auto& c : s) c = char(rng());
  }
  return out;
}

int counted(unsigned, unsigned long long, unsigned long long, unsigned, void* n) {
  ++*static_cast<long*>(n);
  return 0;
}

void engine(const std::vector<std::string>& lits, std::size_t per, const std::vector<char>& data) {
  const auto t0 = Clock::now();
  std::vector<hs_database_t*> dbs;
  std::size_t bytes = 0;
  for (std::size_t from = 0; from < lits.size(); from += per) {
    std::vector<const char*> p;
    std::vector<std::size_t> len;
    std::vector<unsigned> flags, ids;
    for (std::size_t i = from; i < std::min(lits.size(), from + per); ++i) {
      p.push_back(lits[i].data());
      len.push_back(lits[i].size());
      flags.push_back(HS_FLAG_SINGLEMATCH);
      ids.push_back(unsigned(i));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* err = nullptr;
    if (hs_compile_lit_multi(p.data(), flags.data(), ids.data(), len.data(), unsigned(p.size()),
                             HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
      std::fprintf(stderr, "compile: %s\n", err ? err->message : "?");
      std::exit(1);
    }
    std::size_t size = 0;
    hs_database_size(db, &size);
    bytes += size;
    dbs.push_back(db);
  }
  const double compile = since(t0);
  hs_scratch_t* scratch = nullptr;
  for (auto* db : dbs) hs_alloc_scratch(db, &scratch);
  long found = 0;
  const auto t1 = Clock::now();
  for (std::size_t at = 0; at < data.size(); at += 1 << 20)
    for (auto* db : dbs)
      hs_scan(db, data.data() + at, unsigned(std::min<std::size_t>(1 << 20, data.size() - at)), 0, scratch,
              counted, &found);
  const double scan = since(t1);
  std::printf("%-34s %8zu %8.2f %8.1f %9.0f %8ld\n",
              ("engine, " + std::to_string(dbs.size()) + " database(s)").c_str(), lits.size(), compile,
              bytes / 1048576.0, data.size() / 1048576.0 / scan, found);
  hs_free_scratch(scratch);
  for (auto* db : dbs) hs_free_database(db);
}

std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void filter(const std::vector<std::string>& lits, unsigned stride, unsigned bits, const std::vector<char>& data) {
  const auto t0 = Clock::now();
  struct Entry {
    std::uint32_t piece, lit, at;
  };
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < lits.size(); ++i)
    for (std::uint32_t k = 0; k < stride && k + 4 <= lits[i].size(); ++k)
      entries.push_back({load32(lits[i].data() + k), i, k});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.piece < b.piece; });
  const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
  std::vector<std::uint64_t> table((mask + 1) / 64);
  auto h1 = [&](std::uint32_t v) { return (v * 0x9e3779b97f4a7c15ull) >> (64 - bits); };
  auto h2 = [&](std::uint32_t v) { return (v * 0xc2b2ae3d27d4eb4full) >> (64 - bits); };
  std::size_t slots = 1;
  while (slots < 2 * entries.size()) slots *= 2;
  std::vector<std::uint32_t> keys(slots), first(slots, UINT32_MAX);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto v = entries[i].piece;
    table[h1(v) / 64] |= 1ull << (h1(v) % 64);
    table[h2(v) / 64] |= 1ull << (h2(v) % 64);
    if (i && entries[i - 1].piece == v) continue;
    auto s = (v * 0xff51afd7ed558ccdull) >> 40 & (slots - 1);
    while (first[s] != UINT32_MAX) s = (s + 1) & (slots - 1);
    keys[s] = v;
    first[s] = i;
  }
  const double compile = since(t0);
  long found = 0, probes = 0;
  const auto t1 = Clock::now();
  const char* d = data.data();
  const std::size_t n = data.size();
  for (std::size_t p = 0; p + 4 <= n; p += stride) {
    const auto v = load32(d + p);
    const auto a = h1(v);
    if (!(table[a / 64] >> (a % 64) & 1)) continue;
    const auto b = h2(v);
    if (!(table[b / 64] >> (b % 64) & 1)) continue;
    ++probes;
    auto s = (v * 0xff51afd7ed558ccdull) >> 40 & (slots - 1);
    for (; first[s] != UINT32_MAX; s = (s + 1) & (slots - 1)) {
      if (keys[s] != v) continue;
      for (auto i = first[s]; i < entries.size() && entries[i].piece == v; ++i) {
        const auto& l = lits[entries[i].lit];
        if (p >= entries[i].at && p - entries[i].at + l.size() <= n &&
            std::memcmp(d + p - entries[i].at, l.data(), l.size()) == 0)
          ++found;
      }
      break;
    }
  }
  const double scan = since(t1);
  char label[64];
  std::snprintf(label, sizeof label, "filter, every %u, 2^%u bits", stride, bits);
  std::printf("%-34s %8zu %8.2f %8.1f %9.0f %8ld  (%.3f%% of bytes looked up)\n", label, lits.size(), compile,
              (table.size() * 8 + slots * 8 + entries.size() * sizeof(Entry)) / 1048576.0,
              n / 1048576.0 / scan, found, 100.0 * probes / double(n));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (counts.empty()) counts = {50000, 150000, 350000};
  std::mt19937_64 rng(25);
  std::vector<char> data(mb << 20);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const auto v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::printf("%zu MB of random data, random literals of 8 to 24 bytes, one thread\n", mb);
  std::printf("%-34s %8s %8s %8s %9s %8s\n", "design", "patterns", "build s", "MB", "MB/s", "matches");
  for (auto n : counts) {
    auto lits = literals(n, rng);
    // A few of them planted, so that every design must find the same.
    for (std::size_t k = 0; k < 64; ++k) {
      const auto& l = lits[rng() % n];
      std::memcpy(data.data() + rng() % (data.size() - 64), l.data(), l.size());
    }
    engine(lits, lits.size(), data);
    if (n > 50000) engine(lits, 50000, data);
    for (unsigned stride : {1u, 4u, 8u})
      for (unsigned bits : {23u, 25u, 26u, 27u}) filter(lits, stride, bits, data);
  }
}
