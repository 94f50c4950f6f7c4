#include <gtest/gtest.h>

#include "tools/scanner/scan_output.h"
#include "tools/scanner/scan_settings.h"
#include "tools/scanner/stop_key.h"

namespace fenru::scanner {
namespace {

TEST(Switches, EachSwitchSetsItsOwnSetting) {
  struct Case {
    const char* sw;
    std::function<bool(const ScanSettings&)> set;
  } cases[] = {
      {"/wa", [](auto& s) { return s.appendReport; }},
      {"/R", [](auto& s) { return !s.subfolders; }},
      {"/u", [](auto& s) { return !s.unpacking.compressed; }},
      {"/A", [](auto& s) { return !s.unpacking.archives; }},
      {"/md-", [](auto& s) { return !s.unpacking.mailboxes; }},
      {"/MP-", [](auto& s) { return !s.unpacking.messages; }},
      {"/v", [](auto& s) { return s.allMatches; }},
      {"/o-", [](auto& s) { return !s.cleanLines; }},
      {"/-", [](auto& s) { return s.action == InfectedAction::Quarantine; }},
      {"/e", [](auto& s) { return s.action == InfectedAction::Delete; }},
  };
  auto plain = parseArguments({"C:"});
  ASSERT_TRUE(plain.ok());
  for (const auto& c : cases) {
    EXPECT_FALSE(c.set(*plain)) << c.sw << " is off by default";
    auto r = parseArguments({"/W=REPORT.TXT", c.sw, "C:"});
    ASSERT_TRUE(r.ok()) << c.sw;
    EXPECT_TRUE(c.set(*r)) << c.sw;
  }
}

TEST(Switches, TheFrontEndsLineAndItsMistakes) {
  auto r = parseArguments({"/W=REPORT.TXT", "/WA", "/R", "/U", "/A", "/MD-", "/MP-", "/V", "/-",
                           "D:\\DATA"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->reportFile, "REPORT.TXT");
  EXPECT_EQ(r->path, "D:\\DATA");
  EXPECT_EQ(r->switches.size(), 9u);
  auto blanks = parseArguments({"/O-", "C:\\MY", "DIR"});  // a path split at its blank
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks->path, "DIR");
  EXPECT_EQ(blanks->ignored, std::vector<std::string>{"C:\\MY"});
  for (auto bad : {std::vector<std::string>{"/X", "C:"}, {"/W=", "C:"}, {"/-", "/E", "C:"}})
    EXPECT_FALSE(parseArguments(bad).ok()) << bad[0];
}

TEST(ReportText, NoCommasNoControlsAndLongPathsKeepTheirEnd) {
  EXPECT_EQ(reportSafe("C:\\A.ZIP  a,b\x1a\x1b[2J.com"), "C:\\A.ZIP  a;b??[2J.com");
  EXPECT_EQ(fitLine("C:\\SHORT", 79), "C:\\SHORT");
  auto longPath = "C:\\" + std::string(100, 'D') + "\\FILE.EXE";
  auto fitted = fitLine(longPath, 79);
  EXPECT_EQ(fitted.size(), 79u);
  EXPECT_EQ(fitted.substr(0, 3), "...");
  EXPECT_EQ(fitted.substr(fitted.size() - 9), "\\FILE.EXE");
}

TEST(EscKey, ALoneEscStopsAndKeySequencesDoNot) {
  struct Case {
    const char* what;
    std::vector<int> events;  // bytes, or -ms for time passing
    bool stops;
  } cases[] = {
      {"lone Esc, 30 ms", {0x1b, -30}, true},
      {"Esc, 29 ms", {0x1b, -29}, false},
      {"Esc, 15 + 15 ms", {0x1b, -15, -15}, true},
      {"up arrow", {0x1b, '[', 'A', -100}, false},
      {"F1", {0x1b, 'O', 'P', -100}, false},
      {"PgDn", {0x1b, '[', '6', '~', -100}, false},
      {"Esc then a letter", {0x1b, 'x'}, true},
      {"arrow then lone Esc", {0x1b, '[', 'B', 0x1b, -40}, true},
      {"letters", {'a', 'b', 13, -100}, false},
  };
  for (const auto& c : cases) {
    EscDecoder d;
    for (int e : c.events) {
      if (e < 0)
        d.elapse(-e);
      else
        d.feed(std::uint8_t(e));
    }
    EXPECT_EQ(d.stopped(), c.stops) << c.what;
  }
}

}  // namespace
}  // namespace fenru::scanner
