#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>

#include "tools/scanner/avc_format.h"
#include "tools/scanner/clam_format.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/piece_probe.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Brute force, written apart from the engine: tries every placement of every part.
bool occursFrom(const BodySignature& b, const Bytes& d, std::size_t part, std::size_t s) {
  const auto& p = b.parts[part];
  if (s + p.size() > d.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if ((d[s + i] & p[i].mask) != p[i].value) return false;
  for (const auto& c : b.choices) {
    if (c.part != part) continue;
    bool any = false;
    for (std::size_t k = 0; k < c.strings.size(); k += c.length)
      any = any || std::equal(c.strings.begin() + k, c.strings.begin() + k + c.length, d.begin() + s + c.at);
    if (any == c.negate) return false;
  }
  if (part + 1 == b.parts.size()) return true;
  const std::size_t e = s + p.size();
  const Gap g = b.gaps[part];
  for (std::size_t t = e + g.min; t <= d.size(); ++t) {
    if (g.max != kUnbounded && t - e > g.max) break;
    if (occursFrom(b, d, part + 1, t)) return true;
  }
  return false;
}

// Turns the offset rule into an inclusive range of starts for the first part, then tries each. At
// 10 from the end with a spread of 3, 50 bytes of data give starts 40 to 43.
bool oracle(const BodySignature& b, const Bytes& d) {
  std::size_t lo = 0, hi = d.size();
  if (b.offset.kind == OffsetRule::Kind::FromStart) {
    lo = b.offset.at;
    hi = b.offset.at + b.offset.spread;
  } else if (b.offset.kind == OffsetRule::Kind::FromEnd) {
    // Data shorter than the distance has no such start, and the unsigned subtraction below would
    // wrap.
    if (b.offset.at > d.size()) return false;
    lo = d.size() - b.offset.at;
    hi = lo + b.offset.spread;
  }
  for (std::size_t s = lo; s <= std::min(hi, d.size()); ++s)
    if (occursFrom(b, d, 0, s)) return true;
  return false;
}

std::set<std::string> scanInChunks(const CompiledDatabase& db, const Bytes& d, std::mt19937& rng,
                                   bool all = true, bool sized = true) {
  StreamMatcher m(db);
  m.begin(sized ? std::optional<std::uint64_t>(d.size()) : std::nullopt, all);
  std::size_t at = 0;
  while (at < d.size()) {
    std::size_t n = std::min<std::size_t>(d.size() - at, 1 + rng() % 40);
    if (!m.feed({d.data() + at, n})) break;
    at += n;
  }
  auto names = m.finish();
  return {names.begin(), names.end()};
}

// A random body over a two-letter alphabet, so that parts match often and overlap.
std::string randomBody(std::mt19937& rng) {
  static const char* kBytes[] = {"41", "42", "41", "42", "??", "4?", "?1"};
  std::string hex;
  int parts = 1 + rng() % 3;
  for (int p = 0; p < parts; ++p) {
    if (p > 0) {
      switch (rng() % 4) {
        case 0: hex += "*"; break;
        case 1: hex += "{" + std::to_string(rng() % 4) + "}"; break;
        // The minimum is at most 2 and the maximum at least 3, so the range is never reversed.
        case 2: hex += "{" + std::to_string(rng() % 3) + "-" + std::to_string(3 + rng() % 5) + "}"; break;
        default: hex += "{-" + std::to_string(rng() % 6) + "}"; break;
      }
    }
    int len = 2 + rng() % 3;
    hex += rng() % 2 ? "41" : "42";  // two fixed bytes in every part
    hex += rng() % 2 ? "41" : "42";
    for (int i = 2; i < len; ++i) hex += kBytes[rng() % 7];
  }
  return hex;
}

std::string randomOffset(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return std::to_string(rng() % 20);
    case 1: return std::to_string(rng() % 20) + "," + std::to_string(rng() % 30);
    case 2: return "EOF-" + std::to_string(rng() % 40);
    case 3: return "EOF-" + std::to_string(rng() % 40) + "," + std::to_string(rng() % 10);
    default: return "*";
  }
}

TEST(Engine, AgreesWithBruteForceOnRandomInputs) {
  std::mt19937 rng(12345);
  std::size_t hits = 0, misses = 0;
  for (int round = 0; round < 60; ++round) {
    SignatureSet set;
    std::string text;
    for (int i = 0; i < 25; ++i)
      text += "S" + std::to_string(i) + ":0:" + randomOffset(rng) + ":" + randomBody(rng) + "\n";
    addAvcText("R.AVC", text, set);
    ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
    // Every other round the patterns are spread over several engine databases.
    auto db = CompiledDatabase::build(set, round % 2 ? 4 : CompiledDatabase::kShardPatterns);
    // At 4 patterns to an engine the 25 signatures cannot fit in one.
    if (round % 2) {
      EXPECT_GT(db.engines().size(), 1u);
    }
    for (int trial = 0; trial < 10; ++trial) {
      Bytes d(rng() % 120);
      // C is 0x43: it satisfies 4? but not ?1, so the half-byte masks are tested on both sides.
      for (auto& c : d) c = "AABBC"[rng() % 5];
      std::set<std::string> expected;
      for (const auto& b : db.signatures().bodies)
        if (oracle(b, d)) expected.insert(b.name);
      hits += expected.size();
      // 60 rounds of 10 trials with 25 signatures make 15000 outcomes, split between the two
      // counts.
      misses += db.signatures().bodies.size() - expected.size();
      ASSERT_EQ(scanInChunks(db, d, rng), expected) << "round " << round << " data "
                                                     << std::string(d.begin(), d.end());
    }
  }
  // The cases must exercise both outcomes to mean anything.
  EXPECT_GT(hits, 3000u);
  EXPECT_GT(misses, 3000u);
}

// Parts long enough for the piece filter (seven fixed bytes in a row) or not, now and then a
// short one for the engine, a choice or a wildcard, over the letters A and B, so that they
// match often.
std::string filterBody(std::mt19937& rng) {
  std::string hex;
  int parts = 1 + rng() % 3;
  for (int p = 0; p < parts; ++p) {
    if (p > 0) hex += rng() % 2 ? "*" : "{" + std::to_string(rng() % 3) + "-" + std::to_string(3 + rng() % 9) + "}";
    const bool shortPart = rng() % 5 == 0;
    const int len = shortPart ? 2 + rng() % 3 : 5 + rng() % 8;
    for (int i = 0; i < len; ++i) {
      const bool edge = i < 1 || i >= len - 1;  // the fixed run stays whole inside
      switch (edge && !shortPart ? rng() % 6 : 0) {
        case 1: hex += "??"; break;
        case 2: hex += "(41|43)"; break;
        case 3: hex += "!(41|43)"; break;
        default: hex += rng() % 2 ? "41" : "42";
      }
    }
  }
  return hex;
}

// The filter looks at every fourth byte and keeps the last bytes of each block for the parts
// that cross into the next: any way of cutting the data must find the same.
TEST(Engine, FilterAgreesWithBruteForceHoweverTheDataIsCut) {
  std::mt19937 rng(2525);
  std::size_t hits = 0, filtered = 0, engine = 0;
  for (int round = 0; round < 40; ++round) {
    SignatureSet set;
    std::string text;
    for (int i = 0; i < 20; ++i)
      text += "F" + std::to_string(i) + ":0:" + randomOffset(rng) + ":" + filterBody(rng) + "\n";
    addAvcText("F.AVC", text, set);
    ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
    auto db = CompiledDatabase::build(set);
    filtered += db.filtered();
    engine += !db.engines().empty();
    for (int trial = 0; trial < 10; ++trial) {
      // The first 8 KB go to the engine as one block (the file's type is read from them): the
      // letters that can match lie after a filler of C.
      Bytes d(8150 + rng() % 100, 'C');
      for (std::size_t n = rng() % 400; n > 0; --n) d.push_back("AABBC"[rng() % (trial % 2 ? 4 : 5)]);
      std::set<std::string> expected;
      for (const auto& b : db.signatures().bodies)
        if (oracle(b, d)) expected.insert(b.name);
      hits += expected.size();
      ASSERT_EQ(scanInChunks(db, d, rng), expected) << "round " << round << " data "
                                                     << std::string(d.begin() + 8150, d.end()) << "\n" << text;
      // One block, and blocks of one byte.
      StreamMatcher m(db);
      m.begin(d.size(), true);
      m.feed(d);
      auto whole = m.finish();
      ASSERT_EQ(std::set<std::string>(whole.begin(), whole.end()), expected);
      m.begin(d.size(), true);
      for (auto c : d) m.feed({&c, 1});
      auto bytes = m.finish();
      ASSERT_EQ(std::set<std::string>(bytes.begin(), bytes.end()), expected);
    }
  }
  EXPECT_GT(hits, 400u);
  EXPECT_GT(filtered, 500u);
  EXPECT_GT(engine, 20u);  // rounds where both find parts, whose ends must interleave
}

// Where the processor takes 16 pieces at a time, the same positions pass as one at a time,
// whatever the stride and wherever the range starts and ends.
TEST(Engine, TheWideProbePassesWhatThePlainOneDoes) {
  if (!wideProbe()) GTEST_SKIP() << "this processor takes one piece at a time";
  std::mt19937 rng(44);
  std::vector<std::uint32_t> words(1 << 12);
  const PieceTable t{words, 32 - 12};
  Bytes d(20000);
  for (auto& c : d) c = "ABCD"[rng() % 4];  // pieces from 256 values, so that many pass
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t piece = PieceTable::load(d.data() + rng() % (d.size() - 4));
    words[t.word(piece)] |= PieceTable::bits(piece);
  }
  std::vector<std::uint32_t> wide(d.size()), plain(d.size());
  std::size_t passed = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t stride = std::size_t(1) << (rng() % 3);
    const std::size_t from = rng() % 400 * stride, to = std::min(d.size() - 3, from + rng() % 8000);
    setWideProbeForTest(true);
    wide.resize(probePieces(t, d.data(), from, to, stride, wide.data()));
    setWideProbeForTest(false);
    plain.resize(probePieces(t, d.data(), from, to, stride, plain.data()));
    setWideProbeForTest(true);
    std::sort(wide.begin(), wide.end());
    ASSERT_EQ(wide, plain) << "stride " << stride << " from " << from << " to " << to;
    passed += plain.size();
    wide.resize(d.size());
    plain.resize(d.size());
  }
  EXPECT_GT(passed, 10000u);
}

// Parts the filter finds (seven fixed bytes or more) and short ones, over A and B.
std::string mixedBody(std::mt19937& rng) {
  std::string hex;
  const int parts = 1 + rng() % 3;
  for (int p = 0; p < parts; ++p) {
    if (p > 0) hex += rng() % 2 ? "*" : "{" + std::to_string(rng() % 3) + "-" + std::to_string(2 + rng() % 12) + "}";
    const int len = rng() % 2 ? 7 + rng() % 4 : (parts > 1 ? 2 : 3) + rng() % 2;
    for (int i = 0; i < len; ++i) hex += rng() % 2 ? "41" : "42";
  }
  return hex;
}

std::vector<std::string> scanOnce(const CompiledDatabase& db, const Bytes& d, bool all, bool again,
                                  std::mt19937& rng) {
  StreamMatcher m(db);
  m.begin(d.size(), all, again ? readFrom(d) : ReadAt());
  for (std::size_t at = 0; at < d.size();) {
    const std::size_t n = std::min<std::size_t>(d.size() - at, 1 + rng() % 300);
    if (!m.feed({d.data() + at, n})) break;
    at += n;
  }
  auto names = m.finish();
  EXPECT_EQ(m.error(), "");
  return names;
}

// A stream that can be read again is matched for the bodies that wait only once a guard or a
// strong part of theirs has been seen: the names found, and their order, must be those of one
// pass for everything, with the first match ending the search or all wanted.
TEST(Engine, BodiesThatWaitAreFoundAsInOnePass) {
  std::mt19937 rng(2026);
  static const char* kExpressions[] = {"0&1", "0|1", "(0|1|2)>1,2", "0&(1|2)", "(0|1)>1", "0&1&2",
                                       "(0&1)=0&2", "(0|1)=2,2&2", "0&1&2&3", "((0|1)&2)>1&3"};
  std::size_t waiting = 0, foundWaiting = 0, firstDiffers = 0;
  for (int round = 0; round < 100; ++round) {
    std::string ndb, ldb;
    for (int i = 0; i < 12; ++i) ndb += "S" + std::to_string(i) + ":0:*:" + mixedBody(rng) + "\n";
    // Few logical signatures, so that often none of their guards matches.
    for (int i = 0; i < 4; ++i) {
      const std::string e = kExpressions[rng() % std::size(kExpressions)];
      const int subsigs = 1 + (std::max_element(e.begin(), e.end(), [](char a, char b) {
                                 return !std::isdigit(a) || (std::isdigit(b) && b > a);
                               })[0] - '0');
      ldb += "L" + std::to_string(i) + ";Target:0;" + e;
      for (int k = 0; k < subsigs; ++k) ldb += ";" + mixedBody(rng);
      ldb += "\n";
    }
    auto set = readClamDatabase("r.ndb", ndb);
    auto logical = readClamDatabase("r.ldb", ldb);
    ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
    ASSERT_TRUE(logical.diagnostics.empty()) << logical.diagnostics[0].message << "\n" << ldb;
    for (auto& b : logical.bodies) set.bodies.push_back(std::move(b));
    set.logicals = std::move(logical.logicals);
    auto db = CompiledDatabase::build(std::move(set));
    ASSERT_TRUE(db.anyWaiting());
    // The names that can only be found by a body that waits.
    std::set<std::string> waits;
    for (std::uint32_t i = 0; i < db.bodyCount(); ++i) {
      if (!db.waits(i)) continue;
      ++waiting;
      const auto& b = db.body(i);
      waits.insert(b.logical == kUnbounded ? b.name : db.logicals()[b.logical].name);
    }
    for (int trial = 0; trial < 12; ++trial) {
      Bytes d(200 + rng() % 1500);
      for (auto& c : d) c = "AABBCC"[rng() % (trial % 3 ? 6 : 4)];
      for (bool all : {true, false}) {
        const auto once = scanOnce(db, d, all, false, rng);
        const auto waited = scanOnce(db, d, all, true, rng);
        ASSERT_EQ(waited, once) << "round " << round << " all " << all << " data " << std::string(d.begin(), d.end())
                                << "\n" << ndb << ldb;
        for (const auto& n : once) foundWaiting += waits.count(n);
        if (!all && !once.empty() && once != scanOnce(db, d, true, true, rng)) ++firstDiffers;
      }
    }
  }
  EXPECT_GT(waiting, 400u);
  EXPECT_GT(foundWaiting, 1000u);
  EXPECT_GT(firstDiffers, 100u);  // files where the first match is not the only one
}

// A file that cannot be read again for the bodies that wait is not scanned: an error, never a
// clean file.
TEST(Engine, AStreamThatCannotBeReadAgainIsAnError) {
  auto set = readClamDatabase("x.ldb", "Both;Target:0;0&1;41414141414141;4243\n");
  auto db = CompiledDatabase::build(std::move(set));
  ASSERT_TRUE(db.anyWaiting());
  const std::string text = "..AAAAAAA..BC..";
  const Bytes d(text.begin(), text.end());
  StreamMatcher m(db);
  for (bool readable : {true, false}) {
    // Readable as the first pass began, cut short before the second.
    m.begin(d.size(), true, readable ? readFrom(d) : [](std::uint64_t, std::span<std::uint8_t>) { return false; });
    m.feed(d);
    const auto names = m.finish();
    if (readable) {
      EXPECT_EQ(names, std::vector<std::string>{"Both"});
      EXPECT_EQ(m.error(), "");
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_NE(m.error(), "");
    }
  }
}

TEST(Engine, FirstMatchStopsUnlessAllAreWanted) {
  SignatureSet set;
  addAvcText("A.AVC", "One:0:*:4142\nTwo:0:*:4344\n", set);
  auto db = CompiledDatabase::build(set);
  std::mt19937 rng(1);
  Bytes d{'x', 'A', 'B', 'C', 'D'};
  EXPECT_EQ(scanInChunks(db, d, rng, false).size(), 1u);
  EXPECT_EQ(scanInChunks(db, d, rng, true), (std::set<std::string>{"One", "Two"}));
}

TEST(Engine, MatchesAcrossLargeBlockBoundaries) {
  SignatureSet set;
  addAvcText("A.AVC", "Split:0:*:deadbeef*cafe\nGap:0:*:0102{65000-65535}0304\n", set);
  auto db = CompiledDatabase::build(set);
  Bytes d(3 << 20, 0);
  const std::size_t at = (1 << 20) - 2;  // straddles the first block end
  d[at] = 0xde, d[at + 1] = 0xad, d[at + 2] = 0xbe, d[at + 3] = 0xef;
  d[(2 << 20) + 7] = 0xca, d[(2 << 20) + 8] = 0xfe;
  // The first part ends at 102 and the second starts at 65202: a gap of 65100, inside 65000-65535.
  d[100] = 1, d[101] = 2, d[102 + 65100] = 3, d[103 + 65100] = 4;
  StreamMatcher m(db);
  m.begin(d.size(), true);
  for (std::size_t i = 0; i < d.size(); i += 1 << 20) m.feed({d.data() + i, 1 << 20});
  auto names = m.finish();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"Split", "Gap"}));
}

TEST(Engine, TargetTypesAndHashes) {
  SignatureSet set;
  // MD5 and SHA-256 of "abc".
  addAvcText("A.AVC",
             "Exe:1:*:6162\nElf:6:*:6162\nAny:0:*:6263\n"
             "900150983cd24fb0d6963f7d28e17f72:3:Md5Abc\n"
             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:*:ShaAbc\n"
             "900150983cd24fb0d6963f7d28e17f72:4:WrongSize\n",
             set);
  auto db = CompiledDatabase::build(set);
  std::mt19937 rng(2);
  EXPECT_EQ(scanInChunks(db, Bytes{'a', 'b', 'c'}, rng),
            (std::set<std::string>{"Any", "Md5Abc", "ShaAbc"}));
  // A packed member's size is known only at its end; its digests stop once it is longer than
  // any hash names, and must not stop before.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(scanInChunks(db, Bytes{'a', 'b', 'c'}, rng, true, false),
              (std::set<std::string>{"Any", "Md5Abc", "ShaAbc"}));
  EXPECT_EQ(scanInChunks(db, Bytes{'M', 'Z', 'a', 'b'}, rng), (std::set<std::string>{"Exe"}));
  EXPECT_EQ(scanInChunks(db, Bytes{0x7f, 'E', 'L', 'F', 'a', 'b'}, rng),
            (std::set<std::string>{"Elf"}));
}

TEST(Engine, ManySignaturesCompileAndFindTheirOwnBytes) {
  std::mt19937 rng(3);
  std::string text;
  std::vector<Bytes> bodies;
  for (int i = 0; i < 2000; ++i) {
    Bytes b(12);
    std::string hex;
    char buf[3];
    for (auto& c : b) {
      c = std::uint8_t(rng());
      std::snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    // Characters 8 and 9 are the fifth byte, index 4. Bodies 0, 10, 20 and so on get the wildcard;
    // 1234 stays fully fixed.
    if (i % 10 == 0) hex.replace(8, 2, "??");
    bodies.push_back(b);
    text += "N" + std::to_string(i) + ":0:*:" + hex + "\n";
  }
  SignatureSet set;
  addAvcText("BIG.AVC", text, set);
  auto db = CompiledDatabase::build(set);
  ASSERT_EQ(db.signatures().bodies.size(), 2000u);
  Bytes d(5000, 0);
  std::copy(bodies[1234].begin(), bodies[1234].end(), d.begin() + 777);
  std::copy(bodies[10].begin(), bodies[10].end(), d.begin() + 3000);
  d[3004] ^= 0x55;  // the wildcard byte of N10
  EXPECT_EQ(scanInChunks(db, d, rng), (std::set<std::string>{"N1234", "N10"}));
}

}  // namespace
}  // namespace fenru::scanner
