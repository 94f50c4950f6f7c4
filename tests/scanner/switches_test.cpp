/*
 * Checks how the scanner's command line becomes settings, how names and progress are turned into
 * text for report and screen, and when the Esc key stops a scan. Most tests are tables: each row
 * holds an input and either the expected text or a small function that looks at the parsed
 * settings. Both styles of argument, the slash switches and the Linux options, go through the same
 * parseArguments, so they can be mixed and can contradict each other. The Esc test feeds bytes and
 * passing time to a decoder by hand, so it needs no terminal and no waiting.
 */
#include <gtest/gtest.h>

#include "tools/scanner/scan_output.h"
#include "tools/scanner/scan_settings.h"
#include "tools/scanner/stop_key.h"

namespace fenru::scanner {
namespace {

TEST(Switches, EachSwitchSetsItsOwnSetting) {
  // Each function looks at one setting only and is true when the switch has taken effect. Letters
  // in either case mean the same switch, which is why the rows mix them.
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
    // Run on the defaults first: a function that held without its switch would prove nothing in
    // the check below.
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
  EXPECT_EQ(r->paths, std::vector<std::string>{"D:\\DATA"});
  // The nine switches, with /W= and its value as one; the path is not among them.
  EXPECT_EQ(r->switches.size(), 9u);
  auto blanks = parseArguments({"/O-", "C:\\MY", "DIR"});  // a path split at its blank: two paths
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks->paths, (std::vector<std::string>{"C:\\MY", "DIR"}));
  // An unknown switch, a report switch without a file name, and two different actions for infected
  // files.
  for (auto bad : {std::vector<std::string>{"/X", "C:"}, {"/W=", "C:"}, {"/-", "/E", "C:"}})
    EXPECT_FALSE(parseArguments(bad).ok()) << bad[0];
}

TEST(ReportText, NoCommasNoControlsAndLongPathsKeepTheirEnd) {
  // The comma becomes a semicolon and each control byte a question mark; what followed the escape
  // byte stays as plain text.
  EXPECT_EQ(reportSafe("C:\\A.ZIP  a,b\x1a\x1b[2J.com"), "C:\\A.ZIP  a;b??[2J.com");
  EXPECT_EQ(fitLine("C:\\SHORT", 79), "C:\\SHORT");
  auto longPath = "C:\\" + std::string(100, 'D') + "\\FILE.EXE";
  // The path has 3 + 100 + 9 = 112 characters; three dots and its last 76 make 79, so the file
  // name stays readable.
  auto fitted = fitLine(longPath, 79);
  EXPECT_EQ(fitted.size(), 79u);
  EXPECT_EQ(fitted.substr(0, 3), "...");
  EXPECT_EQ(fitted.substr(fitted.size() - 9), "\\FILE.EXE");
}

TEST(Switches, TheLinuxCommandsArguments) {
  // The rows show a value after =, in the next argument or joined to a short option, and short
  // options run together as -ri. After "--" everything is a path: -r and /R then change no
  // setting. Naming the same action twice, as --remove with /E, is accepted.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const ScanSettings&)> holds;
  } cases[] = {
      {{"--help"}, [](auto& s) { return s.help; }},
      {{"-V"}, [](auto& s) { return s.version; }},
      {{"/restore=EICAR.COM"}, [](auto& s) { return s.restore == "EICAR.COM" && s.switches.empty(); }},
      {{"/RESTORE"}, [](auto& s) { return s.restore == ""; }},
      {{"-r", "/tmp"}, [](auto& s) { return s.subfolders && s.paths == std::vector<std::string>{"/tmp"}; }},
      {{"--recursive=no", "x"}, [](auto& s) { return !s.subfolders; }},
      {{"-ri", "x"}, [](auto& s) { return s.subfolders && s.infectedOnly; }},
      {{"-z", "-o"}, [](auto& s) { return s.allMatches && !s.cleanLines; }},
      {{"--no-summary", "--stdout"}, [](auto& s) { return !s.summary; }},
      {{"-d", "a.ndb", "--database=b", "-dc", "--database", "d"},
       [](auto& s) { return s.databases == std::vector<std::string>{"a.ndb", "b", "c", "d"}; }},
      {{"-l", "f.log"}, [](auto& s) { return s.logFile == "f.log"; }},
      {{"--move=q"}, [](auto& s) { return s.action == InfectedAction::Move && s.moveTo == "q"; }},
      {{"--remove"}, [](auto& s) { return s.action == InfectedAction::Delete; }},
      {{"--remove=no"}, [](auto& s) { return s.action == InfectedAction::Report; }},
      {{"--remove", "/E"}, [](auto& s) { return s.action == InfectedAction::Delete; }},  // the same action
      {{"--exclude=(a{1,100}){1,99}|[[:alpha:]]{3,}\\.txt$", "--exclude-dir", "^a/"},
       [](auto& s) { return s.exclude.size() == 1 && s.excludeDirs.size() == 1; }},
      {{"--max-filesize=2M", "--max-scansize", "1k", "--max-files=0", "--max-recursion=3"},
       [](auto& s) {
         // Size suffixes count in steps of 1024: 2M is 2097152 and 1k is 1024. A zero is kept as
         // given, so it can be told from a limit that was not set.
         return s.maxFileSize == 2u << 20 && s.maxScanSize == 1024u && s.maxFiles == 0u && s.maxRecursion == 3u;
       }},
      {{"--follow-dir-symlinks=2", "--follow-file-symlinks=0"},
       [](auto& s) { return s.followDirLinks == LinkRule::Always && s.followFileLinks == LinkRule::Never; }},
      {{"--alert-exceeds-max"}, [](auto& s) { return s.alertExceedsMax; }},
      {{"x"}, [](auto& s) { return !s.detectPua; }},  // unset: the environment decides
      {{"--detect-pua"}, [](auto& s) { return s.detectPua == true; }},
      {{"--detect-pua=no"}, [](auto& s) { return s.detectPua == false; }},
      {{"--scan-archive=no", "--scan-mail=no"},
       [](auto& s) { return !s.unpacking.archives && !s.unpacking.compressed && !s.unpacking.messages; }},
      {{"-", "--", "-r", "/R"},
       [](auto& s) { return s.paths == std::vector<std::string>{"-", "-r", "/R"} && s.subfolders; }},
      // A host path is no switch: it holds a second '/' or it exists; /R stays the switch.
      {{"/R", "/usr/share", "/tmp"},
       [](auto& s) { return !s.subfolders && s.paths == std::vector<std::string>{"/usr/share", "/tmp"}; }},
  };
  for (const auto& c : cases) {
    auto r = parseArguments(c.args);
    ASSERT_TRUE(r.ok()) << c.args[0] << ": " << r.error().message;
    EXPECT_TRUE(c.holds(*r)) << c.args[0];
  }
  // The text only has to occur somewhere in the message. Nested repeats multiply: the accepted
  // pattern above comes to 100 * 99 = 9900 copies of its letter, while three levels of 100 come to
  // a million and are refused before the expression is compiled.
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--bogus", "x"}, "Unknown option --bogus"},
      {{"-q"}, "Unknown option -q"},
      {{"--bogus=1"}, "Unknown option --bogus"},
      {{"/NOSUCHTHING"}, "Unknown switch /NOSUCHTHING"},
      {{"-d"}, "Option -d needs a value"},
      {{"--log"}, "Option --log needs a value"},
      {{"--max-files=ten"}, "Option --max-files needs a number, not ten"},
      {{"--max-filesize=1T"}, "Option --max-filesize needs a size (as 100M), not 1T"},
      {{"--max-scansize=99999999999999999999"}, "needs a size"},
      {{"--follow-dir-symlinks=3"}, "takes 0, 1 or 2"},
      {{"--infected=maybe"}, "takes yes or no"},
      {{"--detect-pua=1"}, "takes yes or no"},
      {{"--no-summary=yes"}, "takes no value"},
      {{"--exclude=(a"}, "bad regular expression"},
      // Small to type, past any machine's memory once the C library spells the repeats out.
      {{"--exclude=a+++++++++++++++++++++++++"}, "repeats too much"},
      {{"--exclude-dir=((a{1,100}){1,100}){1,100}"}, "repeats too much"},
      {{"--move=q", "/E"}, "Only one of"},
      {{"/-", "/E"}, "cannot be used together"},
  };
  for (const auto& b : bad) {
    auto r = parseArguments(b.args);
    // Fatal, because the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(r.ok()) << b.args[0];
    EXPECT_NE(r.error().message.find(b.says), std::string::npos) << r.error().message;
  }
}

TEST(ReportText, HostNamesAreShownAsTheyAreAndEscapedOneWay) {
  // The backslash is doubled so that a name which really contains the characters \x09 cannot look
  // the same as one with a tab. Bytes are escaped one by one, so a control character of two bytes
  // gives two escapes, while other valid UTF-8 passes unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/d/a,b.py", "/d/a,b.py"},                       // a comma is a comma
      {"/d/R\xc3\xa9sum\xc3\xa9", "/d/R\xc3\xa9sum\xc3\xa9"},  // UTF-8 stays
      {"/d/t\tab\nx", "/d/t\\x09ab\\x0ax"},             // controls
      {"/d/a\\b", "/d/a\\\\b"},                         // the escape itself
      {"/d/\xff\xc3", "/d/\\xff\\xc3"},                   // not UTF-8
      {"/d/\xc2\x9b[2J", "/d/\\xc2\\x9b[2J"},              // a terminal control of the second set
      {"/d/\x7f", "/d/\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapedText(c.in), c.out) << c.in;
}

TEST(ReportText, NamesInCodePage437AndTheProgressLine) {
  // One name, as the report file gets it in code page 437 and as the screen gets it in UTF-8. A
  // character the code page lacks becomes a single question mark however many bytes it had, as the
  // three of the first kanji; bytes that are not valid UTF-8 give one each, so the overlong slash
  // gives two.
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
  // Megabytes are of 1048576 bytes, so 59456307 is 56.7. The time is 3725.9 seconds with the
  // fraction dropped: 3600 + 120 + 5, or 1:02:05.
  EXPECT_EQ(progressText(1234, 59456307, 2, 3725.9, "C:\\X\\A.COM", 79),
            "1234 files  56.7 MB  2 infected  1:02:05  C:\\X\\A.COM");
  // A long name keeps its end and is never cut inside a character.
  const std::string name = "C:\\" + std::string(40, 'D') + "\\\xc3\xa9\xc3\xa9\xc3\xa9.COM";
  // The name alone takes 54 bytes, too many to fit in 79 beside the counts and the time.
  const std::string line = progressText(7, 0, 0, 0, name, 79);
  EXPECT_LE(line.size(), 79u);
  // validUtf8 puts a question mark for a stray byte, so a line it leaves unchanged has no
  // character cut in two.
  EXPECT_EQ(validUtf8(line), line);
  EXPECT_TRUE(line.ends_with("\xc3\xa9.COM")) << line;
}

TEST(EscKey, ALoneEscStopsAndKeySequencesDoNot) {
  // Esc is also the first byte of what arrow and function keys send, so only time or the next byte
  // can tell them apart. Alone it counts after 30 ms, added up over several waits; a letter that
  // begins no sequence settles it at once. After a finished sequence the decoder starts afresh, so
  // the Esc following an arrow key stops, and waiting 100 ms after a sequence does not.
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
      // Bytes are never negative, so the sign is enough to tell a wait from a key.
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
