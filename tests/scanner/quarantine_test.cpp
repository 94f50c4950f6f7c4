#include "tools/scanner/quarantine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

namespace fs = std::filesystem;

class QuarantineFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenru-quarantine-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path put(const std::string& name, const std::string& data) {
    std::ofstream(root_ / name, std::ios::binary) << data;
    return root_ / name;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Result<std::string> moveIn(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return q().put(file, "C:\\" + file.filename().string(), st.st_dev, st.st_ino, "Sig");
  }
  // What the scan asks of a file: is it a quarantined copy?
  static bool ownCopy(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    std::string head(64, '\0');
    head.resize(std::size_t(std::max<ssize_t>(0, ::pread(fd, head.data(), head.size(), 0))));
    const bool own = isQuarantinedCopy({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, fd);
    ::close(fd);
    return own;
  }
  Quarantine q() const { return Quarantine(root_ / "Q", "C:\\Q"); }
  fs::path root_;
};

// The copy holds the file behind a header, so that nothing runs it and a scan knows it for its
// own; it goes back byte for byte, and a copy made before copies had a header too.
TEST_F(QuarantineFolder, ACopyKeepsTheFileBehindAHeaderAndGoesBackWhole) {
  const std::string bytes = std::string("MZ\x90\0", 4) + "payload";
  auto name = moveIn(put("EVIL.EXE", bytes));
  ASSERT_TRUE(name) << name.error().message;
  const std::string held = read(root_ / "Q" / *name);
  EXPECT_TRUE(held.ends_with(bytes));
  EXPECT_NE(held.substr(0, 2), "MZ");
  EXPECT_TRUE(ownCopy(root_ / "Q" / *name));
  // One byte changed, or cut short: no longer one of ours.
  for (const auto& damaged : {held.substr(0, held.size() - 1), held.substr(0, held.size() - 1) + "X"}) {
    put("damaged", damaged);
    EXPECT_FALSE(ownCopy(root_ / "damaged"));
  }
  ASSERT_TRUE(q().restore(*name));
  EXPECT_EQ(read(root_ / "EVIL.EXE"), bytes);

  // A copy as earlier versions wrote it: the file itself.
  ASSERT_TRUE(moveIn(root_ / "EVIL.EXE"));
  std::ofstream(root_ / "Q" / "EVIL.EXE", std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(q().restore("EVIL.EXE"));
  EXPECT_EQ(read(root_ / "EVIL.EXE"), bytes);
}

// A run killed while it quarantined leaves a copy under way, or a whole copy the index does not
// list (its original was never removed): the next quarantine removes both, and nothing else.
TEST_F(QuarantineFolder, WhatAKilledRunLeftIsRemovedAtTheNextQuarantine) {
  ASSERT_TRUE(moveIn(put("ONE.COM", "one")));
  const std::string whole = read(root_ / "Q" / "ONE.COM");
  std::ofstream(root_ / "Q" / ".fenru-quarantine-999.0", std::ios::binary) << whole.substr(0, 10);
  std::ofstream(root_ / "Q" / "TWO.COM", std::ios::binary) << whole;   // whole, not listed
  std::ofstream(root_ / "Q" / "MINE.TXT", std::ios::binary) << "kept";  // the user's own
  ASSERT_TRUE(moveIn(put("THREE.COM", "three")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root_ / "Q")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"MINE.TXT", "ONE.COM", "QUARANT.IDX", "THREE.COM"}));
  auto all = q().entries();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].name, "THREE.COM");
}

}  // namespace
}  // namespace fenru::scanner
