#include <gtest/gtest.h>

#include <map>

#include "tools/scanner/avc_format.h"
#include "tools/scanner/clam_format.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

// Feeds everything in one piece and gives finish no way to read bytes again, so it suits databases
// without regular expressions; those go through scanWithBytes.
std::vector<std::string> scan(const CompiledDatabase& db, std::string_view data) {
  StreamMatcher m(db);
  m.begin(data.size(), true);
  m.feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return m.finish();
}

struct Found {
  std::string data;  // may hold NULs
  std::vector<std::string> found;
};

// The lines of one database file, all accepted; each data gives exactly its findings.
void expectFindings(const char* file, const std::string& lines, const std::vector<Found>& cases) {
  auto set = readClamDatabase(file, lines);
  // ASSERT leaves only this helper, not the calling test. The streamed message is evaluated only
  // on failure, so an empty diagnostics list is not indexed.
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  for (const auto& c : cases) EXPECT_EQ(scan(db, c.data), c.found) << c.data;
}

TEST(ClamFormat, BadLinesAreNamedAndTheRestLoads) {
  const std::string md5(32, 'a');
  struct Case {
    const char* file;
    std::string line;
    const char* says;
  } cases[] = {
      {"x.hdb", md5 + ":*:AnySize", "size * needs a minimum level of 73"},
      {"x.hdb", md5 + ":*:AnySize:72", "size * needs a minimum level of 73"},
      {"x.hdb", std::string(31, 'a') + ":3:Short", "bad hash"},
      {"x.mdb", md5 + ":512:Reversed", "bad hash"},
      {"x.ndb", "N:0:EP+0:41424344", "needs target 1, 6 or 9"},
      {"x.ndb", "N:0:*:41", "too short"},
      {"x.ndb", "N:0:0:4142", "too short"},
      {"x.db", "N=4142", "too short"},
      {"x.ldb", "N;Engine:51-255;0;4142", "no target specified"},
      {"x.ldb", "N;Target:0,Engine:51-255;0;4142", "Engine must come first"},
      {"x.ldb", "N;Target:0,FileSize:10-20;0;4142", "needs Engine:51- or later first"},
      {"x.ldb", "N;Engine:51-255,Target:0,FileSize:91;0;4142", "must be a range"},
      {"x.ldb", "N;Target:0;0;4142;4344", "subsignature 1 is not in the expression"},
      {"x.ldb", "N;Target:0;0&2;4142;4344", "no subsignature 2"},
      {"x.ldb", "N;Target:0;0&1;4142;4344;", "empty subsignature 2"},
      {"x.ldb", "N;Target:0;0&1;4142;0/ab(c/", "signature N not loaded: bad regular expression (missing closing parenthesis"},
      {"x.ldb", "N;Target:0;0;0/ab/", "the trigger names its own subsignature"},
      {"x.ldb", "N;Target:0;0&1;1/ab/;4142", "the trigger names a later subsignature"},
      {"x.ldb", "N;Target:0;0&1;4142;0&5/ab/", "no subsignature 5"},
      {"x.ldb", "N;Target:0;0&1;4142;/ab/", "needs a trigger"},
      {"x.ldb", "N;Target:0;0&1;4142;0/ab", "unmatched '/'"},
      {"x.ldb", "N;Target:0;0&1;4142;0//", "empty regular expression"},
      {"x.ldb", "N;Target:0;0&1;4142;0/ab/q", "unknown regular expression flag 'q'"},
      {"x.ldb", "N;Target:0;0&1;4142;EP+0:0/ab/", "needs target 1, 6 or 9"},
      {"x.ldb", "N;Target:0;(0&1;4142;4344", "')' expected"},
      {"x.ldb", "N;Target:0;0;4142::q", "unknown modifier 'q'"},
      {"x.ndb", "", "empty line"},
  };
  // One valid line per format, to follow each bad one. In .mdb the size comes before the hash, the
  // reverse of .hdb. A case for a new file name needs an entry here, or at() throws.
  const std::map<std::string, std::string> good = {{"x.hdb", md5 + ":3:Good"},
                                                   {"x.mdb", "3:" + md5 + ":Good"},
                                                   {"x.ndb", "Good:0:*:47474747"},
                                                   {"x.db", "Good=47474747"},
                                                   {"x.ldb", "Good;Target:0;0;47474747"}};
  for (const auto& c : cases) {
    auto set = readClamDatabase(c.file, c.line + "\n" + good.at(c.file) + "\n");
    ASSERT_EQ(set.diagnostics.size(), 1u) << c.line;
    EXPECT_NE(set.diagnostics[0].message.find(c.says), std::string::npos)
        << c.line << " gave: " << set.diagnostics[0].message;
    EXPECT_EQ(set.diagnostics[0].line, 1) << c.line;
    // A refused logical signature must leave nothing behind either: in "0&1;4142;0/ab/q" the first
    // subsignature is valid, yet only the good line's body may be counted.
    EXPECT_EQ(set.hashes.size() + set.bodies.size(), 1u) << c.line << ": the good line loads";
  }
}

TEST(ClamFormat, LevelsAndUnsupportedKindsAreKeptApart) {
  auto set = readClamDatabase("x.ldb",
                              "Later;Engine:250-255,Target:0;0;4142\n"
                              "Cmp;Target:0;0&1;4142;0(>>5#il2#=0x1234)\n"
                              "Internal;Target:13;0;4142\n"
                              "Icon;Engine:51-255,Target:1,IconGroup1:x;0;4142\n");
  EXPECT_TRUE(set.diagnostics.empty());
  EXPECT_TRUE(set.logicals.empty());
  EXPECT_EQ(set.unsupported, (std::vector<Unsupported>{{kOtherLevels, 1},
                                                       {".ldb byte compare", 1},
                                                       {".ldb target 13 (internal)", 1},
                                                       {".ldb IconGroup1", 1}}));
}

// The other scanner reads a line's levels before the rest of it: a line for other engines
// (the end-of-life notice in its own containers) is left out whatever it holds, while a level
// that cannot be read, or an expression that cannot, is still an error.
TEST(ClamFormat, LinesForOtherEnginesAreLeftOutBeforeTheyAreRead) {
  const std::string md5(32, 'a');
  struct Case {
    const char* file;
    std::string line;
    const char* error;  // nullptr: left out without a word
  } cases[] = {
      {"x.ndb", "Eol:0:*:This engine version has reached End of Life! Please upgrade:0:38", nullptr},
      {"x.ndb", "Eol:0:EP+0:zz:250", nullptr},
      {"x.ndb", "Eol:0:*:zz::215", nullptr},
      {"x.ndb", "Eol:99:BAD:zz", nullptr},  // a target of a later engine
      {"x.hdb", "zz:12:Eol:0:38", nullptr},
      {"x.hdb", md5 + ":*:Eol:250", nullptr},
      {"x.hdb", md5 + ":3:Eol:0:38x", nullptr},  // the leading digits count
      {"x.mdb", "x:zz:Eol:0:38", nullptr},
      {"x.ldb", "Eol;Engine:0-38,Target:0,Foo:3;0;zz", nullptr},
      {"x.ldb", "Eol;Engine:0-38;0;zz", nullptr},
      {"x.crb", "Eol;1;zz;zz;zz;010001;1;0;0;0;old;0;38", nullptr},
      {"x.ndb", "Eol:0:*:zz:x:38", "bad minimum level x"},
      {"x.ndb", "Eol:0:*:zz:0:38:1", "expected Name:TargetType:Offset:HexSignature"},
      {"x.ndb", "Eol:0:*:zz:", "empty minimum level"},
      {"x.hdb", md5 + ":3:Eol:0:38:", "expected Hash:Size:Name"},
      {"x.hdb", md5 + ":0:Empty", "bad size 0"},
      {"x.ldb", "Eol;Target:0,Engine:0-38;0;zz", "Engine must come first"},
      {"x.ldb", "Eol;Engine:x-38,Target:0;0;zz", "bad Engine range"},
      {"x.ldb", "Eol;Engine:0-38,Target:0;0&&1;zz;zz", "bad logical expression"},
      {"x.crb", "Cert;1;" + std::string(40, 'a') + ";;C4E7;010001;1;0;0;0", "expected Name;Trusted;Subject"},
      {"x.crb", "Cert;1;" + std::string(40, 'a') + ";;;010001;1;0;0;0;no key", "bad public key"},
      {"x.crb", "Cert;2;" + std::string(40, 'a') + ";;C4E7;010001;1;0;0;0;bits", "a field of 0 or 1"},
      {"x.crb", "Cert;1;abc;;C4E7;010001;1;0;0;0;short subject", "bad subject abc"},
  };
  for (const auto& c : cases) {
    auto set = readClamDatabase(c.file, c.line + "\n");
    EXPECT_TRUE(set.bodies.empty() && set.hashes.empty() && set.logicals.empty()) << c.line;
    if (!c.error) {
      EXPECT_TRUE(set.diagnostics.empty()) << c.line << " gave: " << set.diagnostics[0].message;
      EXPECT_EQ(set.unsupported, (std::vector<Unsupported>{{kOtherLevels, 1}})) << c.line;
      continue;
    }
    ASSERT_EQ(set.diagnostics.size(), 1u) << c.line;
    EXPECT_NE(set.diagnostics[0].message.find(c.error), std::string::npos)
        << c.line << " gave: " << set.diagnostics[0].message;
  }
}

TEST(ClamFormat, LogicalExpressionsCountMatches) {
  // Subsignatures are numbered from 0 and spell their letters: 41414141 is AAAA. "=2" wants
  // exactly two matches. "(0|1)>2,2" wants more than two matches from at least two different
  // subsignatures, so DDDD twice with EEEE once passes but DDDD three times does not. "0=0&1"
  // wants the first one absent.
  expectFindings("x.ldb",
                 "Both;Target:0;0&1;41414141;42424242\n"
                 "Exactly2;Target:0;0=2;43434343\n"
                 "TwoKinds;Target:0;(0|1)>2,2;44444444;45454545\n"
                 "Absent;Target:0;0=0&1;46464646;47474747\n"
                 "AndOverOr;Target:0;0|1&2;48484848;49494949;4a4a4a4a\n",
                 {
                     {"AAAA..BBBB", {"Both"}},
                     {"BBBB", {}},
                     {"CCCC.CCCC", {"Exactly2"}},
                     {"CCCC.CCCC.CCCC", {}},
                     {"DDDD.DDDD.EEEE", {"TwoKinds"}},
                     {"DDDD.DDDD.DDDD", {}},
                     {"GGGG", {"Absent"}},
                     {"FFFF GGGG", {}},
                     {"HHHH", {"AndOverOr"}},
                     {"IIII", {}},
                     {"IIII JJJJ", {"AndOverOr"}},
                 });
}

// Without precedence, grouped from the right; a term that does not hold counts nothing upwards.
TEST(ClamFormat, LogicalExpressionsGroupFromTheRight) {
  // "0&1|2" reads as 0&(1|2), and "0&1|2&3" as 0&(1|(2&3)). ChildCount adds up what its terms pass
  // on: AAAA BBBB gives 1+1=2. With both words doubled, "0=1" fails and passes on 0 while
  // subsignature 1 gives 2, so the sum is 2 again.
  expectFindings("x.ldb",
                 "AndFirst;Target:0;0&1|2;41414141;42424242;43434343\n"
                 "Chain;Target:0;0&1|2&3;41414141;42424242;43434343;44444444\n"
                 "NotBoth;Target:0;2&(0&1)=0;41414141;42424242;43434343\n"
                 "ChildCount;Target:0;(0=1|1)=2;41414141;42424242\n"
                 "GroupMore;Target:0;((0|1)&2)>1;41414141;42424242;43434343\n",
                 {
                     {"CCCC", {"NotBoth"}},             // not (0&1)|2
                     {"AAAA CCCC", {"AndFirst", "NotBoth", "GroupMore"}},
                     {"CCCC DDDD", {"NotBoth"}},        // not (0&1)|(2&3)
                     {"AAAA BBBB", {"AndFirst", "Chain", "ChildCount"}},
                     {"AAAA CCCC DDDD", {"AndFirst", "Chain", "NotBoth", "GroupMore"}},
                     {"AAAA BBBB CCCC", {"AndFirst", "Chain", "ChildCount", "GroupMore"}},
                     {"AAAA AAAA BBBB BBBB", {"AndFirst", "Chain", "ChildCount"}},
                     // (0|1)&2 does not hold, so it counts nothing
                     {"CCCC CCCC", {"NotBoth"}},
                 });
}

// A boundary that opens or closes a body also stands on the edge of the data, and an offset
// names the byte after an opening one.
TEST(ClamFormat, BoundariesStandOnTheEdgesOfTheData) {
  // In "KL..CD" the length is 6, so EOF-2 names position 4, where CD starts, and the end of the
  // data serves as the closing line boundary. For At, E must stand at position 1: "\nEF" fits,
  // while "EF" has a valid boundary but starts at 0.
  expectFindings("x.ldb",
                 "Word;Target:0;0;(B)46454e(B)\n"
                 "Whole;Target:0;0;4142::f\n"
                 "Gap;Target:0;0;4b4c*4344(W)\n"
                 "Tail;Target:0;0;EOF-2:4344(L)\n"
                 "At;Target:0;0;1:(L)4546\n"
                 "Once;Target:0;0=1;(L)4748\n"
                 "Near;Target:0;0;EOF-4,2:(L)4d4e4f\n",
                 {
                     {"FEN", {"Word"}},
                     {".FEN-", {"Word"}},
                     {"FEN.", {}},  // '.' opens a word but does not end one
                     {"AB", {"Whole"}},
                     {"AB!", {"Whole"}},
                     {"xAB", {}},
                     {"KL..CD", {"Gap", "Tail"}},
                     {"KL..CD!", {"Gap"}},
                     {"KL..CDx", {}},
                     {"\nEF", {"At"}},
                     {"EF", {}},
                     {"\r\nGH", {"Once"}},
                     {"GH\nGH", {}},  // twice: on the edge and after the line end
                     {"\nMNO", {"Near"}},  // its line end lies before the place EOF-4 names
                 });
}

// The data itself, as a file would give it again.
std::vector<std::string> scanWithBytes(const CompiledDatabase& db, std::string_view data,
                                       std::string* problem = nullptr) {
  StreamMatcher m(db);
  m.begin(data.size(), true);
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  // Small pieces make matches cross feed calls: "HEAD abc" arrives as "HEAD ab" and "c". The last
  // piece takes what is left.
  for (std::size_t at = 0; at < all.size(); at += 7) m.feed(all.subspan(at, std::min<std::size_t>(7, all.size() - at)));
  // The range is half open, from up to but not including to. The returned span points into data,
  // which must stay alive until finish returns.
  auto names = m.finish([&](std::uint64_t from, std::uint64_t to) -> Result<std::span<const std::uint8_t>> {
    return all.subspan(from, to - from);
  });
  // Read after finish, where the expressions run. It replaces the caller's text, so a string
  // reused between scans keeps no older problem.
  if (problem) *problem = m.regexProblem();
  return names;
}

// Each line was run through the other scanner on the same data, with the same verdicts.
TEST(ClamFormat, RegexSubsignaturesRunWhenTheirTriggerHolds) {
  struct Case {
    const char* sub;  // after "N;Target:0;0&1;48454144;"
    const char* data;
    bool found;
  } cases[] = {
      {"0/ab+c/", "HEAD xabbbc", true},
      {"0/ABC/", "HEAD abc", false},
      {"0/ABC/i", "HEAD abc", true},
      {"0/^abc/", "HEAD\nabc", false},
      {"0/^abc/m", "HEAD\nabc", true},
      {"0/D.a/", "HEAD\nabc", false},
      {"0/D.a/s", "HEAD\nabc", true},
      {"0/a b c/x", "HEAD abc", true},
      {"0/abc$/", "HEAD abc\n", true},
      {"0/abc$/E", "HEAD abc\n", false},
      {"0/HEAD/A", "HEAD abc", true},
      {"0/abc/A", "HEAD abc", false},
      {"0/a\\x3Bb/", "HEAD a;b", true},
      {"0/a/b/", "HEAD a/b", true},  // the pattern ends at the last '/'
      {"0/x:y/", "HEAD x:y", true},
      // A fixed offset anchors there unless the match rolls; a shift lets it start later, and
      // with e keeps all of it inside.
      {"5:0/abc/", "HEAD abc", true},
      {"4:0/abc/", "HEAD abc", false},
      {"4:0/abc/r", "HEAD abc", true},
      {"6:0/abc/r", "HEAD abc", false},
      {"3,2:0/abc/", "HEAD abc", true},
      {"3,1:0/abc/r", "HEAD abc", false},
      {"3,4:0/abc/e", "HEAD abc", false},
      {"3,5:0/abc/e", "HEAD abc", true},
      {"5:0/^abc/", "HEAD abc", true},  // the subject starts at the offset
      {"5:0/(?<=D )abc/", "HEAD abc", false},
      {"EOF-3:0/abc/", "HEAD abc", true},
      {"EOF-4:0/abc/", "HEAD abc", false},
      {"EOF-4:0/abc/r", "HEAD abc", true},
      {"EOF-40:0/abc/r", "HEAD abc", false},
  };
  for (const auto& c : cases) {
    auto set = readClamDatabase("x.ldb", std::string("N;Target:0;0&1;48454144;") + c.sub + "\n");
    ASSERT_TRUE(set.diagnostics.empty()) << c.sub << ": " << set.diagnostics[0].message;
    ASSERT_EQ(set.regexes.size(), 1u) << c.sub;
    auto db = CompiledDatabase::build(std::move(set));
    std::string problem;
    EXPECT_EQ(scanWithBytes(db, c.data, &problem), c.found ? std::vector<std::string>{"N"} : std::vector<std::string>{})
        << c.sub << " on " << c.data;
    // A case that expects nothing must fail to match, not merely fail to run.
    EXPECT_EQ(problem, "") << c.sub;
  }
}

TEST(ClamFormat, RegexCountsAndTriggers) {
  // In the first text ab starts at 0, 8 and 11. Window allows starts 5 to 11 and counts two;
  // Inside also needs the end within 11, so only the one at 8 counts. Anchored takes the ab at 0
  // and stops, since a space follows. Counted needs HEAD more than once.
  auto set = readClamDatabase("x.ldb",
                              "One;Target:0;0&1=1;48454144;0/ab/\n"        // without g: one
                              "Three;Target:0;0&1=3;48454144;0/ab/g\n"     // g: every match
                              "Window;Target:0;0&1=2;48454144;5,6:0/ab/g\n"  // starts up to 11
                              "Inside;Target:0;0&1=1;48454144;5,6:0/ab/ge\n"  // all of it before 11
                              "Anchored;Target:0;0&1=1;48454144;0/ab/gA\n"
                              "Gated;Target:0;1;4e4f5045;0/ab/\n"         // NOPE is not there
                              "OnRegex;Target:0;2;48454144;0/ab/;1/cd/\n"
                              "OnNoRegex;Target:0;2;48454144;0/zz/;1/cd/\n"
                              "Counted;Target:0;1;48454144;0>1/cd/\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  EXPECT_EQ(scanWithBytes(db, "ab HEAD ab ab.. cd"),
            (std::vector<std::string>{"One", "Three", "Window", "Inside", "Anchored", "OnRegex"}));
  // The only ab starts at 5, so Three and Window fall short of their counts. Inside still holds
  // although its range reaches past the end of the data.
  EXPECT_EQ(scanWithBytes(db, "HEAD ab"), (std::vector<std::string>{"One", "Inside"}));
}

TEST(ClamFormat, RegexThatCannotRunIsAProblemNotClean) {
  auto set = readClamDatabase("x.ldb",
                              "Hostile;Target:0;0&1;48454144;0/(a|aa)+$/\n"
                              "Plain;Target:0;0;48454144\n"
                              "Square;Target:0;0&1;53515541;0/(?s)a.*b.*c/\n");  // SQUA
  auto db = CompiledDatabase::build(std::move(set));
  std::string problem;
  // The final "!" keeps $ from matching, so the engine would try every way of splitting 40 letters
  // into ones and twos.
  const std::string data = "HEAD " + std::string(40, 'a') + "!";
  EXPECT_EQ(scanWithBytes(db, data, &problem), (std::vector<std::string>{"Plain"}));
  EXPECT_NE(problem.find("signature Hostile: regular expression over its limit"), std::string::npos) << problem;
  // Backing off repeats is not counted by the engine's own limit; without the steps counted
  // this takes minutes.
  EXPECT_EQ(scanWithBytes(db, "SQUA " + std::string(20000, 'a') + "c", &problem), (std::vector<std::string>{}));
  EXPECT_NE(problem.find("signature Square: regular expression over its limit of 10640192 steps"),
            std::string::npos) << problem;
  // Without a way to read the bytes again.
  StreamMatcher m(db);
  m.begin(data.size(), true);
  m.feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  // Plain needs only the streamed bytes, so it is still reported; Hostile had its trigger but is
  // named as not run instead of passing for a miss.
  EXPECT_EQ(m.finish(), (std::vector<std::string>{"Plain"}));
  EXPECT_NE(m.regexProblem().find("Hostile not run"), std::string::npos) << m.regexProblem();
  // No trigger, no reading again.
  EXPECT_EQ(scanWithBytes(db, std::string(40, 'a'), &problem), (std::vector<std::string>{}));
  EXPECT_EQ(problem, "");
}

TEST(ClamFormat, AlternativesMatchExactly) {
  // Alternatives are compared whole: QTUV mixes the first byte of QR with the second of ST and
  // fails, and for the same reason WXQS satisfies the negated pair. Plain alternatives may differ
  // in length, as c or de in Mixed. Inside a body (L) takes up the line end itself, "\n" or
  // "\r\n", but not a lone "\r".
  expectFindings("x.ndb",
                 "One:0:*:4142(43|44)45\n"
                 "NotOne:0:*:4142!(43|44)45\n"
                 "Two:0:*:(5152|5354)5556\n"
                 "NotTwo:0:*:5758!(5152|5354)\n"
                 "Mixed:0:*:6162(63|6465)6667\n"
                 "Line:0:*:7071(L)7273\n",
                 {
                     {"ABCE", {"One"}}, {"ABDE", {"One"}}, {"ABFE", {"NotOne"}},
                     {"QRUV", {"Two"}}, {"STUV", {"Two"}}, {"QTUV", {}},
                     {"WXQR", {}},      {"WXQS", {"NotTwo"}}, {"WXSR", {"NotTwo"}},
                     {"abcfg", {"Mixed"}}, {"abdefg", {"Mixed"}}, {"abdfg", {}},
                     {"pq\nrs", {"Line"}}, {"pq\r\nrs", {"Line"}}, {"pq\rrs", {}},
                 });
}

// Alternatives within alternatives, as the other scanner reads them: spelt out, any empty one
// but the first dropped, at most 16 deep; no open or ranged gap, boundary or negation inside.
TEST(ClamFormat, NestedAlternatives) {
  expectFindings("x.ndb",
                 "Nest:0:*:6161(6a6a|66(6767|6868)66|6969)6161\n"
                 "Deeper:0:*:4141(4a|42(43(4444|45)43)42)4141\n"
                 "Empty:0:*:5151(5a5a|)5252\n"
                 "Gap:0:*:7171(7a7a|76{2}76)7171\n",
                 {
                     {"xaafhhfaax", {"Nest"}}, {"xaaiiaax", {"Nest"}}, {"xaafhgfaax", {}},
                     {"AABCDDCBAA", {"Deeper"}}, {"AABCECBAA", {"Deeper"}}, {"AABCEECBAA", {}},
                     {"QQRR", {}}, {"QQZZRR", {"Empty"}},
                     {"qqvxyvqq", {"Gap"}}, {"qqvxvqq", {}},
                 });
  std::string deep16 = "6a", deep17;
  for (int i = 0; i < 16; ++i) deep16 = "(6b|6c" + deep16 + ")";
  deep17 = "(6b|6c" + deep16 + ")";
  struct Case {
    std::string hex;
    const char* error;
  } cases[] = {
      {"6161" + deep16 + "6262", nullptr},
      {"6161" + deep17 + "6262", "nested more than 16 deep"},
      {"6161(|6a6a)6161", "an empty first alternative"},
      {"6161!(6a6a|(6b6b|6c6c))6161", "negated alternatives cannot hold alternatives"},
      {"6161(6a6a|66{1-2}66)6161", "a ranged gap inside alternatives"},
      {"6161(6a6a|66*66)6161", "an open gap inside alternatives"},
      {"6161(6a6a|66[1-2]66)6161", "'[' inside alternatives"},
      {"6161(6a6a|(L))", "a boundary (L) inside alternatives"},
      // Bytes inside alternatives are no fixed bytes of the piece.
      {"(6161|626263)", "too short"},
      {"(6161|626263)4142", nullptr},
      {"41(6161|626263)", "too short"},
      {"4142<4344>", "bad hex digit '<'"},
  };
  for (const auto& c : cases) {
    auto r = parseHexBodies(c.hex);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.hex << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.hex;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.hex << " gave: " << r.error().message;
  }
}

// Wide text as a whole word: its neighbour is a word's letter only as a letter or digit and a
// NUL, so one byte of anything borders it; at the start one byte alone does, at the end a
// byte that is no letter or digit.
TEST(ClamFormat, WideWholeWordsTakeTheOtherScannersNeighbours) {
  using namespace std::string_literals;
  expectFindings("x.ldb", "W;Engine:81-255,Target:0;0;46454e57::wf\n",
                 {
                     {"x F\0E\0N\0W\0 x"s, {"W"}},
                     {"x \0F\0E\0N\0W\0 \0x"s, {"W"}},
                     {"xaF\0E\0N\0W\0ax"s, {"W"}},
                     {"a\0F\0E\0N\0W\0 x"s, {}},
                     {"x F\0E\0N\0W\0a\0"s, {}},
                     {"x\0F\0E\0N\0W\0 x"s, {}},
                     {"aF\0E\0N\0W\0 x"s, {"W"}},
                     {"x F\0E\0N\0W\0a"s, {}},
                     {"x F\0E\0N\0W\0 "s, {"W"}},
                     {"x FENW x", {}},
                 });
}

// YARA rules through libyara, with the other scanner's subset: a rule without a string or with
// one of a byte is left out by name, and of a file that does not compile the rules before the
// one at fault load (clamscan 1.4.6 on the same files).
TEST(ClamFormat, YaraRules) {
  auto set = readClamDatabase("x.yar",
                              "rule Fen_Plain { strings: $a = \"XYZMARK\" condition: $a }\n"
                              "rule Fen_Hex { strings: $a = { 58 59 5A ?? 41 } condition: $a }\n"
                              "rule Fen_At { strings: $a = \"Hello\" condition: $a at 0 }\n"
                              "rule Fen_Short { strings: $a = \"e\" condition: #a > 3 }\n"
                              "rule Fen_NoString { condition: filesize < 100 }\n"
                              "rule Fen_Miss { strings: $a = \"NOTHERE\" condition: $a }\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  EXPECT_EQ(set.unsupported, (std::vector<Unsupported>{{"YARA rules outside the supported subset", 2}}));
  ASSERT_EQ(set.yara.size(), 1u);
  EXPECT_EQ(set.yara[0].disabled, (std::vector<std::string>{"Fen_Short", "Fen_NoString"}));
  auto db = CompiledDatabase::build(std::move(set));
  EXPECT_EQ(db.signatureCount(), 4u);
  EXPECT_EQ(scanWithBytes(db, "Hello XYZMARK there eeee"), (std::vector<std::string>{"YARA.Fen_Plain", "YARA.Fen_Hex", "YARA.Fen_At"}));

  auto broken = readClamDatabase("y.yar",
                                 "rule Fen_A { strings: $a = \"XYZMARK\" condition: $a }\n"
                                 "rule Fen_Bad { strings: $a = \"XYZMARK\" condition: $a and }\n"
                                 "rule Fen_C { strings: $a = \"Hello\" condition: $a }\n");
  ASSERT_EQ(broken.yara.size(), 1u);
  EXPECT_EQ(broken.yara[0].rules, 1u);
  ASSERT_EQ(broken.unsupported.size(), 1u);
  EXPECT_EQ(broken.unsupported[0].kind, "YARA rules that do not compile (y.yar line 2: syntax error)");
  EXPECT_EQ(broken.unsupported[0].count, 2u);
}

// Container and Intermediates, as the other scanner read them on zip, gzip and mail files
// nested one to three deep: the innermost container, or none for CL_TYPE_ANY; a list no longer
// than the nesting whose kinds other than CL_TYPE_ANY are the innermost containers in order.
TEST(ClamFormat, ContainersAStreamLiesIn) {
  using F = FileType;
  auto set = readClamDatabase("x.ldb",
                              "Top;Engine:81-255,Target:0,Container:CL_TYPE_ANY;0;41424344\n"
                              "InZip;Engine:81-255,Target:0,Container:CL_TYPE_ZIP;0;41424344\n"
                              "GzZip;Engine:81-255,Target:0,Intermediates:CL_TYPE_GZ>CL_TYPE_ZIP;0;41424344\n"
                              "ZipAny;Engine:81-255,Target:0,Intermediates:CL_TYPE_ZIP>CL_TYPE_ANY;0;41424344\n"
                              "GzAnyZip;Engine:81-255,Target:0,Intermediates:CL_TYPE_GZ>CL_TYPE_ANY>CL_TYPE_ZIP;0;41424344\n"
                              "Unknown;Engine:81-255,Target:0,Container:CL_TYPE_FOO;0;41424344\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  EXPECT_EQ(set.unsupported, (std::vector<Unsupported>{{".ldb Container of an unknown file type", 1}}));
  auto db = CompiledDatabase::build(std::move(set));
  struct Case {
    std::vector<F> containers;
    std::vector<std::string> found;
  } cases[] = {
      {{}, {"Top"}},
      {{F::Zip}, {"InZip"}},
      {{F::Gzip, F::Zip}, {"InZip", "GzZip", "ZipAny"}},
      {{F::Zip, F::Zip}, {"InZip", "ZipAny"}},
      {{F::Zip, F::Gzip, F::Zip}, {"InZip", "GzZip", "ZipAny", "GzAnyZip"}},
      {{F::Gzip, F::Zip, F::Gzip}, {}},
  };
  for (const auto& c : cases) {
    StreamMatcher m(db);
    m.begin(8, true, {}, c.containers);
    m.feed({reinterpret_cast<const std::uint8_t*>("xxABCDxx"), 8});
    EXPECT_EQ(m.finish(), c.found) << c.containers.size() << " levels";
  }
}

}  // namespace
}  // namespace fenru::scanner
