#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenru::scanner {

// The calls the scanner makes into OpenSSL's digests. The library is loaded the first time a
// file or a container needs a digest: it takes about 1.7 ms at every start, and a scan with no
// hash signatures, or a rescan of files known clean, takes none.
struct DigestLibrary {
  decltype(&::EVP_MD_CTX_new) ctxNew;
  decltype(&::EVP_MD_CTX_free) ctxFree;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
  decltype(&::EVP_md5) md5;
  decltype(&::EVP_sha1) sha1;
  decltype(&::EVP_sha256) sha256;
  const EVP_MD* algorithm(int kind) const;
};

// The digests, numbered as HashSignature::Kind numbers them.
enum DigestKind : int { kMd5 = 0, kSha256 = 1, kSha1 = 2 };

// Loaded once, from any thread; nullptr when the library or one of its calls is missing.
const DigestLibrary* digestLibrary();

inline constexpr const char* kNoDigestLibrary = "cannot load the digest library";

// One running digest; every step says whether it went through.
class RunningDigest {
 public:
  RunningDigest() = default;
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;
  RunningDigest(RunningDigest&& o) noexcept : lib_(o.lib_), ctx_(o.ctx_) { o.ctx_ = nullptr; }
  RunningDigest& operator=(RunningDigest&& o) noexcept;
  ~RunningDigest();
  bool start(int kind);
  bool add(const void* data, std::size_t n) { return ctx_ && lib_->update(ctx_, data, n) == 1; }
  // The digest's bytes; nullopt when a step failed.
  std::optional<std::string> done();

 private:
  const DigestLibrary* lib_ = nullptr;
  EVP_MD_CTX* ctx_ = nullptr;
};

// The digest of bytes as lower-case hex; nullopt when it cannot be taken.
std::optional<std::string> digestHex(int kind, std::string_view bytes);

}  // namespace fenru::scanner
