#include "tools/scanner/signature_cache.h"

#include <hs/hs.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "tools/scanner/avc_format.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'F', 'E', 'N', 'R', 'U', 'S', 'C', 1};
using Digest = std::array<std::uint8_t, 32>;
constexpr std::size_t kHeaderSize = sizeof kMagic + 32 + 8 + 32;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  void add(const std::string& s) {
    std::uint64_t n = s.size();
    add(&n, sizeof n);
    add(s.data(), s.size());
  }
  void add(std::uint64_t v) { add(&v, sizeof v); }
  Digest done() {
    Digest d{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, d.data(), &len);
    return d;
  }

 private:
  EVP_MD_CTX* ctx_;
};

Digest digestOf(const void* p, std::size_t n) {
  Sha256 h;
  h.add(p, n);
  return h.done();
}

bool isAvcName(const std::string& name) {
  if (name.size() < 5) return false;
  auto ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext == ".AVC";
}

struct SourceFile {
  std::string name;
  std::string text;
};

bool readWhole(const fs::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.resize(std::size_t(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() + 65536);  // grew since the fstat
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(have);
      ::close(fd);
      return n == 0;
    }
    have += std::size_t(n);
  }
}

std::optional<CompiledDatabase> readCache(const fs::path& file, const Digest& key) {
  std::string bytes;
  if (!readWhole(file, bytes) || bytes.size() < kHeaderSize) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (std::memcmp(p + 8, key.data(), 32) != 0) return std::nullopt;
  std::uint64_t length = 0;
  std::memcpy(&length, p + 40, 8);
  if (length != bytes.size() - kHeaderSize) return std::nullopt;
  auto sum = digestOf(p + kHeaderSize, length);
  if (std::memcmp(p + 48, sum.data(), 32) != 0) return std::nullopt;
  return CompiledDatabase::deserialize({p + kHeaderSize, length});
}

std::string writeCache(const fs::path& file, const Digest& key, const std::vector<std::uint8_t>& payload) {
  // Written under a temporary name and renamed, so a reader never sees half a cache.
  auto tmp = file;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create " + tmp.filename().string();
    std::uint64_t length = payload.size();
    auto sum = digestOf(payload.data(), payload.size());
    out.write(kMagic, sizeof kMagic);
    out.write(reinterpret_cast<const char*>(key.data()), 32);
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(reinterpret_cast<const char*>(sum.data()), 32);
    out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return "cannot write " + tmp.filename().string();
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return "cannot rename the cache: " + ec.message();
  }
  return "";
}

}  // namespace

Result<LoadedDatabases> loadDatabases(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (isAvcName(it->path().filename().string()) && it->is_regular_file(fileEc))
      paths.push_back(it->path());
  }
  if (ec) return Error{"cannot list the databases: " + ec.message()};
  if (paths.empty()) return Error{"no signature databases (*.AVC) found"};
  std::sort(paths.begin(), paths.end());

  Sha256 key;
  key.add(std::string("fenru signature cache 1"));
  key.add(std::string(hs_version()));
  hs_platform_info_t platform{};
  if (hs_populate_platform(&platform) == HS_SUCCESS) {
    key.add(std::uint64_t(platform.tune));
    key.add(std::uint64_t(platform.cpu_features));
  }
  std::vector<SourceFile> sources;
  for (const auto& p : paths) {
    SourceFile s{p.filename().string(), {}};
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !readWhole(p, s.text))
      return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
    key.add(s.name);
    key.add(std::uint64_t(st.st_size));
    key.add(std::uint64_t(st.st_mtim.tv_sec) * 1000000000u + std::uint64_t(st.st_mtim.tv_nsec));
    auto contents = digestOf(s.text.data(), s.text.size());
    key.add(contents.data(), contents.size());
    sources.push_back(std::move(s));
  }
  const Digest cacheKey = key.done();
  const auto cacheFile = folder / kCacheFileName;

  LoadedDatabases out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (auto b : cacheKey) {
    out.digest += kHex[b >> 4];
    out.digest += kHex[b & 15];
  }
  if (auto cached = readCache(cacheFile, cacheKey)) {
    out.db = std::move(*cached);
    out.fromCache = true;
    return out;
  }
  SignatureSet set;
  for (const auto& s : sources) addAvcText(s.name, s.text, set);
  out.db = CompiledDatabase::build(std::move(set));
  out.cacheNote = writeCache(cacheFile, cacheKey, out.db.serialize());
  return out;
}

const std::string& databasesDigest(const LoadedDatabases& loaded) { return loaded.digest; }

}  // namespace fenru::scanner
