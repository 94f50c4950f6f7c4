#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>

#include "tools/scanner/compiled_database.h"

struct hs_scratch;
struct hs_stream;

namespace fenru::scanner {

// Matches one stream of bytes at a time against a database, block by block: a body split
// across two blocks is found. One matcher serves every stream of a scan, one after another.
class StreamMatcher {
 public:
  explicit StreamMatcher(const CompiledDatabase& db);
  ~StreamMatcher();
  StreamMatcher(const StreamMatcher&) = delete;
  StreamMatcher& operator=(const StreamMatcher&) = delete;

  // size: the stream's length when known (decides which digests are needed).
  // allMatches false: the first match ends the stream's search.
  void begin(std::optional<std::uint64_t> size, bool allMatches);
  // False once nothing more can be learnt from this stream (first match found).
  bool feed(std::span<const std::uint8_t> block);
  // Names of the matching signatures, in the order found, each once.
  std::vector<std::string> finish();

 private:
  static int onMatch(unsigned id, unsigned long long from, unsigned long long to,
                     unsigned flags, void* self);
  void partMatched(PartUse use, std::uint64_t end);
  bool targetFits(TargetType t) const;
  void found(std::string name, std::uint32_t body);

  const CompiledDatabase& db_;
  hs_scratch* scratch_ = nullptr;
  hs_stream* stream_ = nullptr;
  bool allMatches_ = false;
  bool stopped_ = false;
  std::uint64_t offset_ = 0;
  std::uint8_t prefix_[4] = {};
  std::size_t prefixLen_ = 0;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> foundBodies_;
  std::vector<bool> bodyFound_;
  // Valid ends of the first k parts of bodies with gaps, per body; only bodies that have
  // begun to match are here.
  std::unordered_map<std::uint32_t, std::vector<std::deque<std::uint64_t>>> chains_;
  std::vector<std::uint8_t> tail_;
  EVP_MD_CTX* md5_ = nullptr;
  EVP_MD_CTX* sha256_ = nullptr;
  bool wantMd5_ = false, wantSha256_ = false;
};

}  // namespace fenru::scanner
