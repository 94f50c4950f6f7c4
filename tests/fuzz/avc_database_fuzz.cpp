// The *.AVC reader and the compiled-database cache. The input is a database file, a NUL, a
// byte that cuts the data into reads, and the data. The database is loaded twice from a
// folder (compiled, then from the cache it wrote) and must come back the same; then what the
// engine finds in the data, either way, must be what trying every placement of every part
// finds.
#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/signature_cache.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool partAt(const Part& p, const Bytes& d, std::size_t s) {
  if (s > d.size() || p.size() > d.size() - s) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if ((d[s + i] & p[i].mask) != p[i].value) return false;
  return true;
}

// Where the body may start, then every part at every position whose gap from some end of
// the parts before it is allowed.
bool bruteForce(const BodySignature& b, const Bytes& d) {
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
  std::vector<char> ends(n + 1, 0);
  for (std::uint64_t s = lo; s <= std::min<std::uint64_t>(hi, n); ++s)
    if (partAt(b.parts[0], d, s)) ends[s + b.parts[0].size()] = 1;
  for (std::size_t j = 1; j < b.parts.size(); ++j) {
    std::vector<char> next(n + 1, 0);
    const Gap g = b.gaps[j - 1];
    for (std::size_t e = 0; e <= n; ++e) {
      if (!ends[e]) continue;
      for (std::size_t s = e + g.min; s <= n && (g.max == kUnbounded || s - e <= g.max); ++s)
        if (partAt(b.parts[j], d, s)) next[s + b.parts[j].size()] = 1;
    }
    ends.swap(next);
  }
  return std::find(ends.begin(), ends.end(), 1) != ends.end();
}

Bytes digest(const EVP_MD* md, const Bytes& d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(d.data(), d.size(), out, &len, md, nullptr);
  return Bytes(out, out + len);
}

std::set<std::string> expected(const SignatureSet& s, const Bytes& d) {
  std::set<std::string> names;
  for (const auto& b : s.bodies)
    if (bruteForce(b, d)) names.insert(b.name);
  const Bytes md5 = digest(EVP_md5(), d), sha = digest(EVP_sha256(), d);
  for (const auto& h : s.hashes)
    if (h.digest == (h.kind == HashSignature::Kind::Md5 ? md5 : sha) && (!h.size || *h.size == d.size()))
      names.insert(h.name);
  return names;
}

std::set<std::string> scanned(const CompiledDatabase& db, const Bytes& d, std::uint8_t cuts) {
  StreamMatcher m(db);
  m.begin(d.size(), true);
  std::size_t at = 0;
  for (int i = 0; at < d.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(d.size() - at, 1 + ((cuts >> (i % 5)) & 15));
    m.feed({d.data() + at, n});
    at += n;
  }
  auto names = m.finish();
  return {names.begin(), names.end()};
}

std::string listed(const std::set<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += "[" + fuzz::shown(n) + "]";
  return s;
}

}  // namespace
}  // namespace fenru::scanner

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  using namespace fenru::scanner;
  if (size > 4096) return -1;
  fuzz::Input in(data, size);
  const std::string text = in.until('\0');
  const std::uint8_t cuts = in.byte();
  const std::string rest = in.take(512);
  const Bytes d(rest.begin(), rest.end());

  const fuzz::fs::path folder = fuzz::freshFolder("AV");
  fuzz::writeFile(folder / "F.AVC", text);
  auto first = loadDatabases(folder);
  FUZZ_CHECK(first.ok(), first.ok() ? "" : first.error().message);
  FUZZ_CHECK(!first->fromCache && first->cacheNote.empty(), first->cacheNote);
  auto second = loadDatabases(folder);
  FUZZ_CHECK(second.ok() && second->fromCache, fuzz::shown(text));
  const SignatureSet& s = first->db.signatures();
  FUZZ_CHECK(second->db.signatures() == s, "the cache gave other signatures: " + fuzz::shown(text));
  // Every line is a signature, a diagnostic or blank.
  for (const auto& b : s.bodies) FUZZ_CHECK(!b.parts.empty() && b.gaps.size() == b.parts.size() - 1, fuzz::shown(text));

  const auto want = expected(s, d);
  const auto got = scanned(first->db, d, cuts);
  FUZZ_CHECK(got == want, "engine " + listed(got) + " brute force " + listed(want) + " in " +
                              fuzz::shown(text) + " over " + fuzz::shown(rest));
  FUZZ_CHECK(scanned(second->db, d, cuts) == want, "from the cache: " + fuzz::shown(text));
  return 0;
}
