#include "tools/scanner/stream_matcher.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/scanner/anchored_match.h"

namespace fenru::scanner {

StreamMatcher::StreamMatcher(const CompiledDatabase& db) : db_(db) {
  if (db_.engine()) {
    if (hs_alloc_scratch(db_.engine(), &scratch_) != HS_SUCCESS ||
        hs_open_stream(db_.engine(), 0, &stream_) != HS_SUCCESS)
      throw std::runtime_error("cannot set up the signature engine");
  }
  bodyFound_.assign(db_.signatures().bodies.size(), false);
  md5_ = EVP_MD_CTX_new();
  sha256_ = EVP_MD_CTX_new();
}

StreamMatcher::~StreamMatcher() {
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
  if (scratch_) hs_free_scratch(scratch_);
  EVP_MD_CTX_free(md5_);
  EVP_MD_CTX_free(sha256_);
}

void StreamMatcher::begin(std::optional<std::uint64_t> size, bool allMatches) {
  if (stream_) hs_reset_stream(stream_, 0, nullptr, nullptr, nullptr);
  allMatches_ = allMatches;
  stopped_ = false;
  offset_ = 0;
  prefixLen_ = 0;
  names_.clear();
  for (auto b : foundBodies_) bodyFound_[b] = false;
  foundBodies_.clear();
  chains_.clear();
  tail_.clear();
  wantMd5_ = db_.needsMd5(size);
  wantSha256_ = db_.needsSha256(size);
  if (wantMd5_) EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  if (wantSha256_) EVP_DigestInit_ex(sha256_, EVP_sha256(), nullptr);
}

bool StreamMatcher::targetFits(TargetType t) const {
  switch (t) {
    case TargetType::Any: return true;
    case TargetType::Executable: return prefixLen_ >= 2 && prefix_[0] == 'M' && prefix_[1] == 'Z';
    case TargetType::Elf:
      return prefixLen_ >= 4 && std::memcmp(prefix_, "\x7f" "ELF", 4) == 0;
  }
  return false;
}

void StreamMatcher::found(std::string name, std::uint32_t body) {
  if (body != kUnbounded) {
    bodyFound_[body] = true;
    foundBodies_.push_back(body);
    chains_.erase(body);
  }
  if (std::find(names_.begin(), names_.end(), name) == names_.end())
    names_.push_back(std::move(name));
  if (!allMatches_) stopped_ = true;
}

void StreamMatcher::partMatched(PartUse use, std::uint64_t end) {
  if (bodyFound_[use.body]) return;
  const auto& b = db_.signatures().bodies[use.body];
  const auto& part = b.parts[use.part];
  const std::uint64_t start = end - part.size();
  const std::size_t last = b.parts.size() - 1;
  if (use.part == 0) {
    if (b.offset.kind == OffsetRule::Kind::FromStart &&
        (start < b.offset.at || start - b.offset.at > b.offset.spread))
      return;
    if (last == 0) {
      if (targetFits(b.target)) found(b.name, use.body);
      return;
    }
  } else {
    auto it = chains_.find(use.body);
    if (it == chains_.end()) return;
    auto& before = it->second[use.part - 1];
    const Gap g = b.gaps[use.part - 1];
    if (start < g.min) return;
    const std::uint64_t hi = start - g.min;
    if (g.max != kUnbounded) {
      // Starts only grow, so ends too far back never fit again.
      const std::uint64_t lo = start > g.max ? start - g.max : 0;
      while (!before.empty() && before.front() < lo) before.pop_front();
    }
    if (before.empty() || before.front() > hi) return;
    if (use.part == last) {
      if (targetFits(b.target)) found(b.name, use.body);
      return;
    }
  }
  auto& chain = chains_[use.body];
  if (chain.empty()) chain.resize(last);
  auto& ends = chain[use.part];
  const Gap next = b.gaps[use.part];
  if (next.max == kUnbounded) {
    if (ends.empty()) ends.push_back(end);  // the earliest end serves every later part
    return;
  }
  if (!ends.empty() && ends.back() >= end) return;
  // A later match of the next part ends at or after `end`, so it starts no earlier than this.
  const std::uint64_t reach = next.max + b.parts[use.part + 1].size();
  while (!ends.empty() && end > reach && ends.front() < end - reach) ends.pop_front();
  ends.push_back(end);
}

int StreamMatcher::onMatch(unsigned id, unsigned long long, unsigned long long to, unsigned,
                           void* self) {
  auto* m = static_cast<StreamMatcher*>(self);
  for (auto use : m->db_.uses(id)) {
    m->partMatched(use, to);
    if (m->stopped_) return 1;
  }
  return 0;
}

bool StreamMatcher::feed(std::span<const std::uint8_t> block) {
  if (stopped_ || block.empty()) return !stopped_;
  if (prefixLen_ < sizeof prefix_) {
    std::size_t take = std::min(sizeof prefix_ - prefixLen_, block.size());
    std::memcpy(prefix_ + prefixLen_, block.data(), take);
    prefixLen_ += take;
  }
  if (stream_) {
    hs_scan_stream(stream_, reinterpret_cast<const char*>(block.data()), unsigned(block.size()),
                   0, scratch_, &StreamMatcher::onMatch, this);
  }
  offset_ += block.size();
  if (wantMd5_) EVP_DigestUpdate(md5_, block.data(), block.size());
  if (wantSha256_) EVP_DigestUpdate(sha256_, block.data(), block.size());
  if (const auto keep = db_.tailBytes()) {
    if (block.size() >= keep) {
      tail_.assign(block.end() - std::ptrdiff_t(keep), block.end());
    } else {
      tail_.insert(tail_.end(), block.begin(), block.end());
      if (tail_.size() > 2 * keep) tail_.erase(tail_.begin(), tail_.end() - std::ptrdiff_t(keep));
    }
  }
  return !stopped_;
}

std::vector<std::string> StreamMatcher::finish() {
  const std::uint64_t size = offset_;
  const auto& sigs = db_.signatures();
  if (!stopped_ && !db_.endAnchored().empty()) {
    const std::uint64_t tailStart = size - tail_.size();  // the tail is the stream's last bytes
    std::span<const std::uint8_t> tail(tail_);
    for (auto i : db_.endAnchored()) {
      const auto& b = sigs.bodies[i];
      if (b.offset.at > size || !targetFits(b.target)) continue;
      const std::uint64_t from = size - b.offset.at;  // at or after tailStart
      if (from < tailStart) continue;
      if (matchesFrom(b, tail, from - tailStart, from - tailStart + b.offset.spread)) {
        found(b.name, i);
        if (stopped_) break;
      }
    }
  }
  auto checkDigest = [&](bool wanted, EVP_MD_CTX* ctx) {
    if (!wanted || stopped_) return;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    for (auto h : db_.hashesFor(std::string(out, out + len))) {
      const auto& sig = sigs.hashes[h];
      if (sig.size && *sig.size != size) continue;
      found(sig.name, kUnbounded);
      if (stopped_) return;
    }
  };
  checkDigest(wantMd5_, md5_);
  checkDigest(wantSha256_, sha256_);
  return std::move(names_);
}

}  // namespace fenru::scanner
