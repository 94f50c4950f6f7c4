#include <gtest/gtest.h>

#include <map>

#include "tools/scanner/clam_format.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

std::vector<std::string> scan(const CompiledDatabase& db, std::string_view data) {
  StreamMatcher m(db);
  m.begin(data.size(), true);
  m.feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return m.finish();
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
      {"x.ldb", "N;Target:0;(0&1;4142;4344", "')' expected"},
      {"x.ldb", "N;Target:0;0;4142::q", "unknown modifier 'q'"},
      {"x.ndb", "", "empty line"},
  };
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
    EXPECT_EQ(set.hashes.size() + set.bodies.size(), 1u) << c.line << ": the good line loads";
  }
}

TEST(ClamFormat, LevelsAndUnsupportedKindsAreKeptApart) {
  auto set = readClamDatabase("x.ldb",
                              "Later;Engine:250-255,Target:0;0;4142\n"
                              "Pcre;Target:0;0&1;4142;0/ab+c/i\n"
                              "Cmp;Target:0;0&1;4142;0(>>5#il2#=0x1234)\n"
                              "Html;Target:3;0;4142\n"
                              "Icon;Engine:51-255,Target:1,IconGroup1:x;0;4142\n");
  EXPECT_TRUE(set.diagnostics.empty());
  EXPECT_TRUE(set.logicals.empty());
  EXPECT_EQ(set.unsupported, (std::vector<Unsupported>{{".ldb PCRE", 1},
                                                       {".ldb byte compare", 1},
                                                       {".ldb target 3 (normalized HTML)", 1},
                                                       {".ldb IconGroup1", 1}}));
}

TEST(ClamFormat, LogicalExpressionsCountMatches) {
  auto set = readClamDatabase("x.ldb",
                              "Both;Target:0;0&1;41414141;42424242\n"
                              "Exactly2;Target:0;0=2;43434343\n"
                              "TwoKinds;Target:0;(0|1)>2,2;44444444;45454545\n"
                              "Absent;Target:0;0=0&1;46464646;47474747\n"
                              "AndOverOr;Target:0;0|1&2;48484848;49494949;4a4a4a4a\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  struct Case {
    const char* data;
    std::vector<std::string> found;
  } cases[] = {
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
  };
  for (const auto& c : cases) EXPECT_EQ(scan(db, c.data), c.found) << c.data;
}

// Without precedence, grouped from the right; a term that does not hold counts nothing upwards.
TEST(ClamFormat, LogicalExpressionsGroupFromTheRight) {
  auto set = readClamDatabase("x.ldb",
                              "AndFirst;Target:0;0&1|2;41414141;42424242;43434343\n"
                              "Chain;Target:0;0&1|2&3;41414141;42424242;43434343;44444444\n"
                              "NotBoth;Target:0;2&(0&1)=0;41414141;42424242;43434343\n"
                              "ChildCount;Target:0;(0=1|1)=2;41414141;42424242\n"
                              "GroupMore;Target:0;((0|1)&2)>1;41414141;42424242;43434343\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  struct Case {
    const char* data;
    std::vector<std::string> found;
  } cases[] = {
      {"CCCC", {"NotBoth"}},             // not (0&1)|2
      {"AAAA CCCC", {"AndFirst", "NotBoth", "GroupMore"}},
      {"CCCC DDDD", {"NotBoth"}},        // not (0&1)|(2&3)
      {"AAAA BBBB", {"AndFirst", "Chain", "ChildCount"}},
      {"AAAA CCCC DDDD", {"AndFirst", "Chain", "NotBoth", "GroupMore"}},
      {"AAAA BBBB CCCC", {"AndFirst", "Chain", "ChildCount", "GroupMore"}},
      {"AAAA AAAA BBBB BBBB", {"AndFirst", "Chain", "ChildCount"}},
      {"CCCC CCCC", {"NotBoth"}},        // (0|1)&2 does not hold, so it counts nothing
  };
  for (const auto& c : cases) EXPECT_EQ(scan(db, c.data), c.found) << c.data;
}

// A boundary that opens or closes a body also stands on the edge of the data, and an offset
// names the byte after an opening one.
TEST(ClamFormat, BoundariesStandOnTheEdgesOfTheData) {
  auto set = readClamDatabase("x.ldb",
                              "Word;Target:0;0;(B)46454e(B)\n"
                              "Whole;Target:0;0;4142::f\n"
                              "Gap;Target:0;0;4b4c*4344(W)\n"
                              "Tail;Target:0;0;EOF-2:4344(L)\n"
                              "At;Target:0;0;1:(L)4546\n"
                              "Once;Target:0;0=1;(L)4748\n"
                              "Near;Target:0;0;EOF-4,2:(L)4d4e4f\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  struct Case {
    const char* data;
    std::vector<std::string> found;
  } cases[] = {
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
  };
  for (const auto& c : cases) EXPECT_EQ(scan(db, c.data), c.found) << c.data;
}

TEST(ClamFormat, AlternativesMatchExactly) {
  auto set = readClamDatabase("x.ndb",
                              "One:0:*:4142(43|44)45\n"
                              "NotOne:0:*:4142!(43|44)45\n"
                              "Two:0:*:(5152|5354)5556\n"
                              "NotTwo:0:*:5758!(5152|5354)\n"
                              "Mixed:0:*:6162(63|6465)6667\n"
                              "Line:0:*:7071(L)7273\n");
  ASSERT_TRUE(set.diagnostics.empty()) << set.diagnostics[0].message;
  auto db = CompiledDatabase::build(std::move(set));
  struct Case {
    const char* data;
    std::vector<std::string> found;
  } cases[] = {
      {"ABCE", {"One"}}, {"ABDE", {"One"}}, {"ABFE", {"NotOne"}},
      {"QRUV", {"Two"}}, {"STUV", {"Two"}}, {"QTUV", {}},
      {"WXQR", {}},      {"WXQS", {"NotTwo"}}, {"WXSR", {"NotTwo"}},
      {"abcfg", {"Mixed"}}, {"abdefg", {"Mixed"}}, {"abdfg", {}},
      {"pq\nrs", {"Line"}}, {"pq\r\nrs", {"Line"}}, {"pq\rrs", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(db, c.data), c.found) << c.data;
}

}  // namespace
}  // namespace fenru::scanner
