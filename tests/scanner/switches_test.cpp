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

// The other scanner's spelling and values.
TEST(Switches, DetectPua) {
  struct Case {
    const char* arg;
    std::optional<bool> pua;
  } cases[] = {{"--detect-pua", true}, {"--detect-pua=yes", true}, {"--detect-pua=no", false}};
  for (const auto& c : cases) {
    auto r = parseArguments({c.arg, "C:"});
    ASSERT_TRUE(r.ok()) << c.arg;
    EXPECT_EQ(r->detectPua, c.pua) << c.arg;
  }
  EXPECT_FALSE(parseArguments({"C:"})->detectPua.has_value());
  EXPECT_FALSE(parseArguments({"--detect-pua=1", "C:"}).ok());
  EXPECT_EQ(puaSetting("=yes"), true);
  EXPECT_EQ(puaSetting("=on"), std::nullopt);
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

TEST(Switches, TheLinuxCommandsArguments) {
  auto r = parseArguments({"--help"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->help);
  r = parseArguments({"--version"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->version);
  r = parseArguments({"/restore=EICAR.COM"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->restore, "EICAR.COM");
  EXPECT_TRUE(r->switches.empty());
  r = parseArguments({"/RESTORE"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->restore, "");
  // A host path is no switch: it holds a second '/' or it exists; /R stays the switch.
  r = parseArguments({"/R", "/usr/share", "/tmp"});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->subfolders);
  EXPECT_EQ(r->path, "/tmp");
  EXPECT_EQ(r->ignored, std::vector<std::string>{"/usr/share"});
  EXPECT_FALSE(parseArguments({"/NOSUCHTHING"}).ok());
}

TEST(ReportText, NamesInCodePage437AndTheProgressLine) {
  struct Case {
    const char* in;
    const char* report;
    const char* screen;
  } cases[] = {
      {"R\xc3\xa9sum\xc3\xa9.COM", "R\x82sum\x82.COM", "R\xc3\xa9sum\xc3\xa9.COM"},
      {"\xc3\xbc\xc3\xb1\xc2\xa3", "\x81\xa4\x9c", "\xc3\xbc\xc3\xb1\xc2\xa3"},
      {"\xe6\x97\xa5.com", "?.com", "\xe6\x97\xa5.com"},     // not in the set
      {"\xe2\x98\xba.txt", "?.txt", "\xe2\x98\xba.txt"},     // its picture for code 1
      {"a\xffz\xc3", "a?z?", "a?z?"},                          // not UTF-8 at all
      {"\xc0\xaf", "??", "??"},                                // an overlong '/'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toCodePage437(c.in), c.report) << c.in;
    EXPECT_EQ(validUtf8(c.in), c.screen) << c.in;
  }
  EXPECT_EQ(progressText(1234, 59456307, 2, 3725.9, "C:\\X\\A.COM", 79),
            "1234 files  56.7 MB  2 infected  1:02:05  C:\\X\\A.COM");
  // A long name keeps its end and is never cut inside a character.
  const std::string name = "C:\\" + std::string(40, 'D') + "\\\xc3\xa9\xc3\xa9\xc3\xa9.COM";
  const std::string line = progressText(7, 0, 0, 0, name, 79);
  EXPECT_LE(line.size(), 79u);
  EXPECT_EQ(validUtf8(line), line);
  EXPECT_TRUE(line.ends_with("\xc3\xa9.COM")) << line;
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
