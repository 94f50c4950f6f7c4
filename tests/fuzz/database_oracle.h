#pragma once

// What a database should find in some data, worked out by trying every placement of every
// part, apart from the engine; and a check that loading the database from a folder twice (the
// second time from the cache the first one wrote) gives the same signatures and the same
// findings. Signatures whose rules need more than the bytes (PE layout, logical expressions,
// file types other than MZ and ELF) are left out of the comparison by name.

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/signature_cache.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner::oracle {

using Bytes = std::vector<std::uint8_t>;
using Names = std::set<std::string>;

inline bool partAt(const BodySignature& b, std::size_t j, const Bytes& d, std::size_t s) {
  const Part& p = b.parts[j];
  if (s > d.size() || p.size() > d.size() - s) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if ((d[s + i] & p[i].mask) != p[i].value) return false;
  for (const Choice& c : b.choices) {
    if (c.part != j) continue;
    bool any = false;
    for (std::size_t k = 0; k + c.length <= c.strings.size(); k += c.length)
      any = any || std::equal(d.begin() + std::ptrdiff_t(s + c.at),
                              d.begin() + std::ptrdiff_t(s + c.at + c.length),
                              c.strings.begin() + std::ptrdiff_t(k));
    if (any == c.negate) return false;
  }
  return true;
}

inline bool judged(const BodySignature& b) {
  using K = OffsetRule::Kind;
  const bool offset =
      b.offset.kind == K::Any || b.offset.kind == K::FromStart || b.offset.kind == K::FromEnd;
  const bool target = b.target == TargetType::Any || b.target == TargetType::Executable ||
                      b.target == TargetType::Elf;
  return offset && target && b.logical == kUnbounded;
}

// Where the body may start, then every part at every position whose gap from some end of
// the parts before it is allowed.
inline bool bruteForce(const BodySignature& b, const Bytes& d) {
  if (b.target == TargetType::Executable && !(d.size() >= 2 && d[0] == 'M' && d[1] == 'Z'))
    return false;
  if (b.target == TargetType::Elf &&
      !(d.size() >= 4 && d[0] == 0x7f && d[1] == 'E' && d[2] == 'L' && d[3] == 'F'))
    return false;
  const std::size_t n = d.size();
  std::uint64_t lo = 0, hi = n;
  if (b.offset.kind == OffsetRule::Kind::FromStart) {
    lo = b.offset.at;
    hi = b.offset.at + b.offset.spread;
  } else if (b.offset.kind == OffsetRule::Kind::FromEnd) {
    if (b.offset.at > n) return false;
    lo = n - b.offset.at;
    hi = lo + b.offset.spread;
  }
  if (b.offset.kind != OffsetRule::Kind::Any) {  // the offset names the byte after a lead
    if (hi < b.lead) return false;
    lo = std::max<std::uint64_t>(lo, b.lead) - b.lead;
    hi -= b.lead;
  }
  if (b.atStart) {
    if (lo > 0) return false;
    hi = 0;
  }
  std::vector<char> ends(n + 1, 0);
  for (std::uint64_t s = lo; s <= std::min<std::uint64_t>(hi, n); ++s)
    if (partAt(b, 0, d, s)) ends[s + b.parts[0].size()] = 1;
  for (std::size_t j = 1; j < b.parts.size(); ++j) {
    std::vector<char> next(n + 1, 0);
    const Gap g = b.gaps[j - 1];
    for (std::size_t e = 0; e <= n; ++e) {
      if (!ends[e]) continue;
      for (std::size_t s = e + g.min; s <= n && (g.max == kUnbounded || s - e <= g.max); ++s)
        if (partAt(b, j, d, s)) next[s + b.parts[j].size()] = 1;
    }
    ends.swap(next);
  }
  if (b.atEnd) return ends[n] == 1;
  return std::find(ends.begin(), ends.end(), 1) != ends.end();
}

inline Bytes digest(HashSignature::Kind k, const Bytes& d) {
  const EVP_MD* md = k == HashSignature::Kind::Md5    ? EVP_md5()
                     : k == HashSignature::Kind::Sha1 ? EVP_sha1()
                                                      : EVP_sha256();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(d.data(), d.size(), out, &len, md, nullptr);
  return Bytes(out, out + len);
}

struct Expected {
  Names names;    // what must be found, of the signatures judged here
  Names unjudged; // names of signatures not judged here
};

inline Expected expected(const SignatureSet& s, const Bytes& d) {
  Expected e;
  for (const auto& l : s.logicals) e.unjudged.insert(l.name);
  for (const auto& b : s.bodies) {
    if (!judged(b)) {
      if (b.logical == kUnbounded) e.unjudged.insert(b.name);
    } else if (bruteForce(b, d)) {
      e.names.insert(b.name);
    }
  }
  bool allowed = false;
  for (const auto& h : s.hashes.all()) {
    if (h.scope == HashSignature::Scope::Section) {
      e.unjudged.insert(h.name);
      continue;
    }
    if (h.digest != digest(h.kind, d) || (h.size && *h.size != d.size())) continue;
    if (h.scope == HashSignature::Scope::Allow) allowed = true;
    else e.names.insert(h.name);
  }
  if (allowed) e.names.clear();
  // A name that a signature not judged here also has may be found through that one.
  for (const auto& n : e.unjudged) e.names.erase(n);
  return e;
}

// again: the data can be read again, so the bodies that wait are matched afterwards.
inline Names scanned(const CompiledDatabase& db, const Bytes& d, std::uint8_t cuts, bool again = false) {
  StreamMatcher m(db);
  m.begin(d.size(), true, again ? readFrom(d) : ReadAt());
  std::size_t at = 0;
  for (int i = 0; at < d.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(d.size() - at, 1 + ((cuts >> (i % 5)) & 15));
    m.feed({d.data() + at, n});
    at += n;
  }
  auto names = m.finish();
  FUZZ_CHECK(m.error().empty(), m.error());
  return {names.begin(), names.end()};
}

inline Names without(Names a, const Names& drop) {
  for (const auto& n : drop) a.erase(n);
  return a;
}

inline std::string listed(const Names& names) {
  std::string s;
  for (const auto& n : names) s += "[" + fuzz::shown(n) + "]";
  return s;
}

// The database file `name` with `text` in a fresh folder, loaded compiled and then from the
// cache; both must give the same signatures, and the findings in d must agree with the brute
// force either way, and when the patterns are compiled in small pieces too.
// mustLoad: the file always gives a database (a *.AVC file does, bad lines and all).
inline void check(const std::string& name, const std::string& text, const Bytes& d, std::uint8_t cuts,
                  bool mustLoad) {
  const fuzz::fs::path folder = fuzz::freshFolder("AV");
  fuzz::writeFile(folder / name, text);
  auto first = loadDatabases(folder);
  FUZZ_CHECK(first || !mustLoad, first ? "" : first.error().message);
  if (!first) return;
  FUZZ_CHECK(!first->fromCache && first->cacheNote.empty(), first->cacheNote);
  auto second = loadDatabases(folder);
  FUZZ_CHECK(second.ok() && second->fromCache, fuzz::shown(text));
  const SignatureSet& s = first->db.signatures();
  FUZZ_CHECK(second->db.signatures() == s, "the cache gave other signatures: " + fuzz::shown(text));
  for (const auto& b : s.bodies)
    FUZZ_CHECK(!b.parts.empty() && b.gaps.size() == b.parts.size() - 1, fuzz::shown(text));

  const Expected want = expected(s, d);
  const Names got = without(scanned(first->db, d, cuts), want.unjudged);
  FUZZ_CHECK(got == want.names, "engine " + listed(got) + " brute force " + listed(want.names) +
                                    " in " + fuzz::shown(text) + " over " +
                                    fuzz::shown(std::string(d.begin(), d.end())));
  FUZZ_CHECK(without(scanned(second->db, d, cuts), want.unjudged) == want.names,
             "from the cache: " + fuzz::shown(text));
  FUZZ_CHECK(without(scanned(second->db, d, cuts, true), want.unjudged) == want.names,
             "read again for the bodies that wait: " + fuzz::shown(text));

  // The same signatures compiled as engine databases of one to four patterns each.
  const CompiledDatabase sharded = CompiledDatabase::build(s, 1 + cuts % 4);
  const Expected wantSharded = expected(sharded.signatures(), d);
  FUZZ_CHECK(without(scanned(sharded, d, cuts), wantSharded.unjudged) == wantSharded.names,
             "compiled in small pieces: " + fuzz::shown(text));
}

}  // namespace fenru::scanner::oracle
