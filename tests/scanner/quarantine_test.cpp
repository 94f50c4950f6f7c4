/*
 * Checks the text form of a quarantine entry: one entry is written as a line and parsed back, then
 * hand-made lines are parsed and must be refused. The two halves belong together, as a rule that
 * is too strict breaks the first and one that is too loose breaks the second.
 */
#include "tools/scanner/quarantine.h"

#include <gtest/gtest.h>

#include <string>

namespace fenru::scanner {
namespace {

// The name and both paths hold a percent sign and a tab. Tabs separate the fields of a line and a
// percent sign starts an escape, so neither would survive being written raw.
QuarantineEntry sample() {
  QuarantineEntry e;
  e.name = "100%\tOFF.COM";
  e.dosPath = "C:\\DATA\\100%\tOFF.COM";
  e.hostPath = "/home/me/DATA/100%\tOFF.COM";
  e.size = 68;
  e.sha256 = std::string(64, 'a');
  e.signature = "Test.File.Standard";
  e.date = "2026-12-25 13:00:00";
  e.mode = 0644;
  e.mtime = 1766667600;
  return e;
}

TEST(QuarantineIndex, ALineReadsBackAsWritten) {
  const auto e = sample();
  auto back = parseIndexLine(indexLine(e));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->name, e.name);
  EXPECT_EQ(back->dosPath, e.dosPath);
  EXPECT_EQ(back->hostPath, e.hostPath);
  EXPECT_EQ(back->mode, e.mode);
  EXPECT_EQ(back->mtime, e.mtime);
}

// Restore opens the name inside QUARANT, copies it to the host path and removes it: a line that
// points anywhere else would move and delete a file outside the quarantine.
TEST(QuarantineIndex, LinesThisIndexNeverWritesAreDamaged) {
  // Holds the fields after the name, so the cases built on it differ from the accepted line in the
  // name alone.
  const std::string rest = "\tC:\\X.COM\t/home/me/X.COM\t1\t" + std::string(64, 'a') +
                           "\tSig\t2026-12-25 13:00:00\t644\t0\r\n";
  const struct {
    std::string line;
    const char* why;
  } kCases[] = {
      {"..\\AV.001" + rest, "a backslash"},
      {"../XIR1.AVC" + rest, "a slash"},
      {".." + rest, "the parent folder"},
      {"." + rest, "the folder itself"},
      {"X.COM%00" + rest, "an escaped NUL"},
      {"X.COM%zz" + rest, "an escape that is not hex"},
      {"X.COM%4" + rest, "a cut escape"},
      {"X.COM\tC:\\X.COM\thome/me/X.COM\t1\t" + std::string(64, 'a') + "\tSig\td\t644\t0\r\n",
       "a relative host path"},
      {"X.COM\tC:\\X.COM\t/home/%00/X.COM\t1\t" + std::string(64, 'a') + "\tSig\td\t644\t0\r\n",
       "a NUL in the host path"},
  };
  for (const auto& c : kCases) EXPECT_FALSE(parseIndexLine(c.line)) << c.why;
  // Shows that the refusals above are due to the name and not to something in the shared fields.
  EXPECT_TRUE(parseIndexLine("X.COM" + rest)) << "the same line with a plain name";
}

}  // namespace
}  // namespace fenru::scanner
