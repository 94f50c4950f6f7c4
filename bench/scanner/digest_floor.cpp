// The least a scan with a database of hash signatures alone can take: every file under ROOT read
// in blocks of 1 MiB on one thread, and only the digests some signature of its size asks for
// (MD5, SHA-1, SHA-256 by the hash's length; a size of * asks for every file) computed with
// OpenSSL, each once, in the same pass. Sizes come from the .hdb, .hsb, .fp and .sfp files
// given. Prints the seconds of each of ROUNDS runs and the digests computed.
//   digest_floor ROOT ROUNDS DATABASE...
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: digest_floor ROOT ROUNDS DATABASE...\n");
    return 2;
  }
  std::unordered_set<std::uint64_t> sizes[3];  // MD5, SHA-1, SHA-256
  bool any[3] = {};
  for (int a = 3; a < argc; ++a) {
    std::ifstream in(argv[a]);
    for (std::string line; std::getline(in, line);) {
      const auto c1 = line.find(':'), c2 = line.find(':', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) continue;
      const std::size_t length = c1;
      const int kind = length == 32 ? 0 : length == 40 ? 1 : length == 64 ? 2 : -1;
      if (kind < 0) continue;
      const std::string size = line.substr(c1 + 1, c2 - c1 - 1);
      if (size == "*") any[kind] = true;
      else sizes[kind].insert(std::strtoull(size.c_str(), nullptr, 10));
    }
  }
  const EVP_MD* md[3] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::vector<char> block(1u << 20);
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    long digests = 0;
    for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
      if (!e.is_regular_file()) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return 1;
      const std::uint64_t size = e.file_size();
      EVP_MD_CTX* ctx[3] = {};
      for (int k = 0; k < 3; ++k)
        if (any[k] || sizes[k].count(size)) {
          ctx[k] = EVP_MD_CTX_new();
          EVP_DigestInit_ex(ctx[k], md[k], nullptr);
          ++digests;
        }
      for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
        for (auto* c : ctx)
          if (c) EVP_DigestUpdate(c, block.data(), std::size_t(n));
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      for (auto* c : ctx)
        if (c) {
          EVP_DigestFinal_ex(c, out, &length);
          EVP_MD_CTX_free(c);
        }
      ::close(fd);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::printf("%.4f %ld\n", took.count(), digests);
  }
  return 0;
}
