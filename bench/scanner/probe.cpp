// The piece filter's first test, one piece at a time against sixteen at once (where the processor
// has the instructions), over tables from 4 KB to 8 MB and at every fourth, every other and
// every byte: random data, tables filled to the density the filter builds (about 48 bits a
// piece). Prints ns a byte for each and the positions that passed (both must agree).
//   probe [MEGABYTES]    (default 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tools/scanner/piece_probe.h"

using namespace fenru::scanner;

int main(int argc, char** argv) {
  const std::size_t n = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256) << 20;
  std::vector<std::uint8_t> data(n + 64);
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::vector<std::uint32_t> passed(n + 1);
  std::printf("%zu MB of random data, one thread; ns a byte, one piece at a time / sixteen%s\n", n >> 20,
              wideProbe() ? "" : " (not on this processor)");
  std::printf("%10s %24s %24s %24s\n", "table", "every fourth byte", "every other byte", "every byte");
  for (unsigned bits : {15u, 17u, 19u, 21u, 23u, 24u, 26u}) {
    std::vector<std::uint32_t> words((std::size_t(1) << bits) / 32);
    const PieceTable t{words, 32 - (bits - 5)};
    for (std::size_t i = 0; i < (std::size_t(1) << bits) / 48; ++i) {
      const auto piece = std::uint32_t(rng());
      words[t.word(piece)] |= PieceTable::bits(piece);
    }
    std::printf("%7zu KB", (std::size_t(1) << bits) / 8192);
    for (std::size_t stride : {4u, 2u, 1u}) {
      double best[2] = {1e9, 1e9};
      std::size_t hits[2] = {};
      for (int round = 0; round < 3; ++round)
        for (int wide = 0; wide < 2; ++wide) {
          setWideProbeForTest(wide);
          const auto t0 = std::chrono::steady_clock::now();
          hits[wide] = probePieces(t, data.data(), 0, n, stride, passed.data());
          best[wide] = std::min(best[wide], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
      std::printf("   %6.3f / %6.3f%s", best[0] * 1e9 / double(n), best[1] * 1e9 / double(n),
                  hits[0] == hits[1] ? "      " : " (!=) ");
    }
    std::printf("\n");
  }
}
