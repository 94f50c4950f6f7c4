/*
 * Binds OpenSSL's digest calls at run time and runs digests through them. A RunningDigest fetches
 * the shared call table at its first start(), takes data through add() and yields raw bytes from
 * done(); digestHex() makes that whole trip for one buffer.
 */
#include "tools/scanner/digest_library.h"

#include <openssl/crypto.h>

#include "tools/scanner/byte_codec.h"
#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

const DigestLibrary* load() {
  void* lib = openLibrary(FENRU_LIBCRYPTO);
  if (!lib) return nullptr;
  decltype(&::OPENSSL_init_crypto) initCrypto = nullptr;
  // Static, as the returned pointer outlives this call: a RunningDigest keeps it for its later
  // steps.
  static DigestLibrary calls;
  bool ok = bindCall(lib, "OPENSSL_init_crypto", initCrypto);
  // bindCall stands left of && so that it still runs after an earlier name failed.
  ok = bindCall(lib, "EVP_MD_CTX_new", calls.ctxNew) && ok;
  ok = bindCall(lib, "EVP_MD_CTX_free", calls.ctxFree) && ok;
  ok = bindCall(lib, "EVP_DigestInit_ex", calls.init) && ok;
  ok = bindCall(lib, "EVP_DigestUpdate", calls.update) && ok;
  ok = bindCall(lib, "EVP_DigestFinal_ex", calls.final) && ok;
  ok = bindCall(lib, "EVP_md5", calls.md5) && ok;
  ok = bindCall(lib, "EVP_sha1", calls.sha1) && ok;
  ok = bindCall(lib, "EVP_sha256", calls.sha256) && ok;
  // Digests only: the system's OpenSSL configuration (read and parsed at the first digest
  // otherwise) has nothing to say about them.
  if (!ok || initCrypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return nullptr;
  return &calls;
}

}  // namespace

const DigestLibrary* digestLibrary() { return loadedOnce(&load); }

// A kind other than kMd5 and kSha256 gets SHA-1.
const EVP_MD* DigestLibrary::algorithm(int kind) const {
  return kind == kMd5 ? md5() : kind == kSha256 ? sha256() : sha1();
}

RunningDigest& RunningDigest::operator=(RunningDigest&& o) noexcept {
  if (this != &o) {
    if (ctx_) lib_->ctxFree(ctx_);
    lib_ = o.lib_;
    ctx_ = o.ctx_;
    // Leaves one owner, so that o's destructor does not free the context again.
    o.ctx_ = nullptr;
  }
  return *this;
}

RunningDigest::~RunningDigest() {
  if (ctx_) lib_->ctxFree(ctx_);
}

bool RunningDigest::start(int kind) {
  // A context from an earlier run is kept; init resets it for the new digest.
  if (!ctx_) {
    lib_ = digestLibrary();
    if (!lib_ || !(ctx_ = lib_->ctxNew())) return false;
  }
  return lib_->init(ctx_, lib_->algorithm(kind), nullptr) == 1;
}

std::optional<std::string> RunningDigest::done() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ctx_ || lib_->final(ctx_, out, &len) != 1) return std::nullopt;
  // The length is passed because a digest may contain zero bytes; SHA-256 gives 32, so 64 hex
  // digits in digestHex().
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::optional<std::string> digestHex(int kind, std::string_view bytes) {
  RunningDigest d;
  if (!d.start(kind) || !d.add(bytes.data(), bytes.size())) return std::nullopt;
  auto raw = d.done();
  if (!raw) return std::nullopt;
  return hexText({reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()});
}

}  // namespace fenru::scanner
