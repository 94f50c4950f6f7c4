#include "tools/scanner/compiled_database.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "tools/scanner/byte_codec.h"

namespace fenru::scanner {

namespace {

constexpr std::uint32_t kPayloadVersion = 1;

bool wantsFirstOnly(const BodySignature& b, std::uint32_t part) {
  if (b.offset.kind != OffsetRule::Kind::Any) return false;
  if (b.parts.size() == 1) return true;
  // Before an open gap only the earliest end of the first part matters.
  return part == 0 && b.gaps[0].max == kUnbounded;
}

void writeSet(ByteWriter& w, const SignatureSet& s) {
  w.u64(s.bodies.size());
  for (const auto& b : s.bodies) {
    w.str(b.name);
    w.u8(std::uint8_t(b.target));
    w.u8(std::uint8_t(b.offset.kind));
    w.u64(b.offset.at);
    w.u64(b.offset.spread);
    w.u64(b.parts.size());
    for (const auto& p : b.parts) {
      w.u64(p.size());
      for (auto bp : p) {
        w.u8(bp.value);
        w.u8(bp.mask);
      }
    }
    for (const auto& g : b.gaps) {
      w.u32(g.min);
      w.u32(g.max);
    }
    w.str(b.file);
    w.u32(std::uint32_t(b.line));
  }
  w.u64(s.hashes.size());
  for (const auto& h : s.hashes) {
    w.u8(std::uint8_t(h.kind));
    w.bytes(h.digest);
    w.u8(h.size.has_value());
    w.u64(h.size.value_or(0));
    w.str(h.name);
  }
  w.u64(s.diagnostics.size());
  for (const auto& d : s.diagnostics) {
    w.str(d.file);
    w.u32(std::uint32_t(d.line));
    w.str(d.message);
  }
  w.u32(std::uint32_t(s.databaseFiles));
}

bool readSet(ByteReader& r, SignatureSet& s) {
  auto bodies = r.count(40);
  s.bodies.resize(bodies);
  for (auto& b : s.bodies) {
    b.name = r.str();
    auto target = r.u8();
    if (target != 0 && target != 1 && target != 6) return false;
    b.target = TargetType(target);
    auto kind = r.u8();
    if (kind > 2) return false;
    b.offset.kind = OffsetRule::Kind(kind);
    b.offset.at = r.u64();
    b.offset.spread = r.u64();
    auto parts = r.count(10);
    if (parts == 0) return false;
    b.parts.resize(parts);
    for (auto& p : b.parts) {
      p.resize(r.count(2));
      if (p.empty()) return false;
      for (auto& bp : p) {
        bp.value = r.u8();
        bp.mask = r.u8();
      }
    }
    b.gaps.resize(parts - 1);
    for (auto& g : b.gaps) {
      g.min = r.u32();
      g.max = r.u32();
    }
    b.file = r.str();
    b.line = int(r.u32());
    if (!r.ok()) return false;
  }
  s.hashes.resize(r.count(20));
  for (auto& h : s.hashes) {
    auto kind = r.u8();
    if (kind > 1) return false;
    h.kind = HashSignature::Kind(kind);
    auto d = r.bytes();
    h.digest.assign(d.begin(), d.end());
    bool sized = r.u8();
    auto size = r.u64();
    if (sized) h.size = size;
    h.name = r.str();
  }
  s.diagnostics.resize(r.count(20));
  for (auto& d : s.diagnostics) {
    d.file = r.str();
    d.line = int(r.u32());
    d.message = r.str();
  }
  s.databaseFiles = int(r.u32());
  return r.ok();
}

}  // namespace

CompiledDatabase::CompiledDatabase() = default;
CompiledDatabase::CompiledDatabase(CompiledDatabase&& o) noexcept { *this = std::move(o); }
CompiledDatabase& CompiledDatabase::operator=(CompiledDatabase&& o) noexcept {
  if (this == &o) return *this;
  if (db_) hs_free_database(db_);
  set_ = std::move(o.set_);
  db_ = std::exchange(o.db_, nullptr);
  useBegin_ = std::move(o.useBegin_);
  uses_ = std::move(o.uses_);
  flags_ = std::move(o.flags_);
  endAnchored_ = std::move(o.endAnchored_);
  tailBytes_ = o.tailBytes_;
  md5_ = std::move(o.md5_);
  sha256_ = std::move(o.sha256_);
  hashIndex_ = std::move(o.hashIndex_);
  return *this;
}
CompiledDatabase::~CompiledDatabase() {
  if (db_) hs_free_database(db_);
}

std::string CompiledDatabase::expression(const Part& part) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string e;
  e.reserve(part.size() * 4);
  auto byte = [&](unsigned v) {
    e += "\\x";
    e += kHex[v >> 4];
    e += kHex[v & 15];
  };
  for (auto b : part) {
    if (b.mask == 0xff) {
      byte(b.value);
    } else if (b.mask == 0) {
      e += '.';
    } else if (b.mask == 0xf0) {
      e += '[';
      byte(b.value & 0xf0);
      e += '-';
      byte((b.value & 0xf0) | 0x0f);
      e += ']';
    } else {
      e += '[';
      for (unsigned hi = 0; hi < 16; ++hi) byte(hi << 4 | (b.value & 0x0f));
      e += ']';
    }
  }
  return e;
}

void CompiledDatabase::index() {
  useBegin_.clear();
  uses_.clear();
  flags_.clear();
  endAnchored_.clear();
  tailBytes_ = 0;
  std::unordered_map<std::string, std::uint32_t> ids;
  ids.reserve(set_.bodies.size());
  std::vector<std::vector<PartUse>> perPattern;
  std::vector<bool> firstOnly;
  for (std::uint32_t i = 0; i < set_.bodies.size(); ++i) {
    const auto& b = set_.bodies[i];
    if (b.offset.kind == OffsetRule::Kind::FromEnd) {
      endAnchored_.push_back(i);
      tailBytes_ = std::max(tailBytes_, b.offset.at);
      continue;
    }
    for (std::uint32_t j = 0; j < b.parts.size(); ++j) {
      // Identical parts share one pattern; the key is the part's bytes and masks.
      std::string key(reinterpret_cast<const char*>(b.parts[j].data()),
                      b.parts[j].size() * sizeof(BytePattern));
      auto [it, fresh] = ids.try_emplace(std::move(key), std::uint32_t(ids.size()));
      if (fresh) {
        perPattern.emplace_back();
        firstOnly.push_back(true);
      }
      perPattern[it->second].push_back({i, j});
      if (!wantsFirstOnly(b, j)) firstOnly[it->second] = false;
    }
  }
  for (std::size_t id = 0; id < perPattern.size(); ++id) {
    useBegin_.push_back(std::uint32_t(uses_.size()));
    uses_.insert(uses_.end(), perPattern[id].begin(), perPattern[id].end());
    flags_.push_back(HS_FLAG_DOTALL | (firstOnly[id] ? HS_FLAG_SINGLEMATCH : 0));
  }
  useBegin_.push_back(std::uint32_t(uses_.size()));

  md5_ = sha256_ = {};
  hashIndex_.clear();
  for (std::uint32_t i = 0; i < set_.hashes.size(); ++i) {
    const auto& h = set_.hashes[i];
    auto& needs = h.kind == HashSignature::Kind::Md5 ? md5_ : sha256_;
    needs.any = true;
    if (h.size)
      needs.sizes.push_back(*h.size);
    else
      needs.anySize = true;
    hashIndex_.emplace(std::string(h.digest.begin(), h.digest.end()), i);
  }
  std::sort(md5_.sizes.begin(), md5_.sizes.end());
  std::sort(sha256_.sizes.begin(), sha256_.sizes.end());
}

CompiledDatabase CompiledDatabase::build(SignatureSet set) {
  CompiledDatabase d;
  d.set_ = std::move(set);
  for (;;) {
    d.index();
    if (d.flags_.empty()) return d;
    std::vector<std::string> expressions;
    std::vector<const char*> exprs;
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < d.flags_.size(); ++i) {
      const PartUse u = d.uses(i)[0];
      expressions.push_back(expression(d.set_.bodies[u.body].parts[u.part]));
      ids.push_back(i);
    }
    for (const auto& e : expressions) exprs.push_back(e.c_str());
    hs_compile_error_t* err = nullptr;
    hs_database_t* db = nullptr;
    if (hs_compile_multi(exprs.data(), d.flags_.data(), ids.data(), unsigned(exprs.size()),
                         HS_MODE_STREAM, nullptr, &db, &err) == HS_SUCCESS) {
      d.db_ = db;
      return d;
    }
    std::string message = err ? err->message : "unknown error";
    int bad = err ? err->expression : -1;
    hs_free_compile_error(err);
    // Drop the bodies behind the refused pattern (or all of them) and try again.
    std::set<std::uint32_t> drop;
    if (bad >= 0) {
      for (auto u : d.uses(unsigned(bad))) drop.insert(u.body);
    } else {
      for (std::uint32_t i = 0; i < d.set_.bodies.size(); ++i)
        if (d.set_.bodies[i].offset.kind != OffsetRule::Kind::FromEnd) drop.insert(i);
    }
    std::vector<BodySignature> kept;
    for (std::uint32_t i = 0; i < d.set_.bodies.size(); ++i) {
      auto& b = d.set_.bodies[i];
      if (drop.count(i))
        d.set_.diagnostics.push_back({b.file, b.line, "signature " + b.name +
                                                          " refused by the engine: " + message});
      else
        kept.push_back(std::move(b));
    }
    d.set_.bodies = std::move(kept);
  }
}

std::span<const PartUse> CompiledDatabase::uses(unsigned pattern) const {
  if (pattern + 1 >= useBegin_.size()) return {};
  return {uses_.data() + useBegin_[pattern], uses_.data() + useBegin_[pattern + 1]};
}

bool CompiledDatabase::HashNeeds::wants(std::optional<std::uint64_t> size) const {
  if (!any) return false;
  if (anySize || !size) return true;
  return std::binary_search(sizes.begin(), sizes.end(), *size);
}
bool CompiledDatabase::needsMd5(std::optional<std::uint64_t> size) const { return md5_.wants(size); }
bool CompiledDatabase::needsSha256(std::optional<std::uint64_t> size) const {
  return sha256_.wants(size);
}

std::vector<std::uint32_t> CompiledDatabase::hashesFor(const std::string& digest) const {
  std::vector<std::uint32_t> out;
  auto [b, e] = hashIndex_.equal_range(digest);
  for (auto it = b; it != e; ++it) out.push_back(it->second);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> CompiledDatabase::serialize() const {
  ByteWriter w;
  w.u32(kPayloadVersion);
  writeSet(w, set_);
  char* bytes = nullptr;
  std::size_t length = 0;
  if (db_ && hs_serialize_database(db_, &bytes, &length) == HS_SUCCESS) {
    w.u8(1);
    w.bytes({reinterpret_cast<const std::uint8_t*>(bytes), length});
    std::free(bytes);
  } else {
    w.u8(0);
  }
  return std::move(w.data());
}

std::optional<CompiledDatabase> CompiledDatabase::deserialize(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  if (r.u32() != kPayloadVersion) return std::nullopt;
  CompiledDatabase d;
  if (!readSet(r, d.set_)) return std::nullopt;
  bool hasEngine = r.u8();
  auto engine = hasEngine ? r.bytes() : std::span<const std::uint8_t>{};
  if (!r.ok() || !r.atEnd()) return std::nullopt;
  d.index();
  if (hasEngine != !d.flags_.empty()) return std::nullopt;
  if (hasEngine) {
    hs_database_t* db = nullptr;
    if (hs_deserialize_database(reinterpret_cast<const char*>(engine.data()), engine.size(),
                                &db) != HS_SUCCESS)
      return std::nullopt;
    d.db_ = db;
  }
  return d;
}

}  // namespace fenru::scanner
