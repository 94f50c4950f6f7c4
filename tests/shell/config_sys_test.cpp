/*
 * Feeds CONFIG.SYS text to readConfigSys and checks the settings, the drivers and the messages it
 * returns. No driver file is needed: the caller passes a function that says whether a path can be
 * loaded.
 */
#include "shell/config_sys.h"

#include <gtest/gtest.h>
#include <strings.h>

namespace fenru::shell {
namespace {

// Compares only the last nine characters, in any case, so "a:\himem.sys" passes as well. The
// length is tested first because the subtraction would wrap around for a shorter path.
const auto kOnlyHimem = [](std::string_view path) {
  return path.size() >= 9 && strcasecmp(path.substr(path.size() - 9).data(), "HIMEM.SYS") == 0;
};

TEST(ConfigSys, TheBootDisksLinesAreAccepted) {
  auto c = readConfigSys("DEVICE=HIMEM.SYS /TESTMEM:OFF\r\nFILES=20\r\nBUFFERS=20\r\nDOS=HIGH,UMB\r\n"
                         "STACKS=9,256\r\nLASTDRIVE=Z\r\n",
                         kOnlyHimem);
  EXPECT_TRUE(c.messages.empty());
  // The driver is listed without its /TESTMEM:OFF argument.
  EXPECT_EQ(c.drivers, (std::vector<std::string>{"HIMEM.SYS"}));
  EXPECT_EQ(c.files, 20);
  EXPECT_EQ(c.buffers, 20);
  EXPECT_TRUE(c.dosHigh);
  EXPECT_TRUE(c.umb);
  EXPECT_EQ(c.stacks, 9);
  EXPECT_EQ(c.stackSize, 256);
  EXPECT_EQ(c.lastDrive, 'Z');
}

TEST(ConfigSys, BadLinesAreReportedByNumberAndSkipped) {
  struct Case {
    const char* line;
    std::vector<std::string> messages;
  };
  const std::string e2 = "Error in CONFIG.SYS line 2";
  // The pairs mark the limits: 20,8 is accepted for BUFFERS but 20,9 is not, and STACKS takes 0,0
  // but not 7,256. A driver that cannot be loaded is reported by name, without a line number.
  const Case cases[] = {
      {"device = a:\\himem.sys", {}},
      {"REM a comment", {}},
      {"; a comment", {}},
      {"files =  30", {}},
      {"BUFFERS=20,8", {}},
      {"dos=umb,low", {}},
      {"STACKS=0,0", {}},
      {"DEVICE=XMSDSK.SYS", {"Bad or missing XMSDSK.SYS"}},
      {"NOSUCH=1", {"Unrecognized command in CONFIG.SYS", e2}},
      {"just words", {"Unrecognized command in CONFIG.SYS", e2}},
      {"FILES=300", {e2}},
      {"FILES=7", {e2}},
      {"BUFFERS=20,9", {e2}},
      {"DOS=HIGHER", {e2}},
      {"STACKS=7,256", {e2}},
      {"STACKS=9", {e2}},
      {"LASTDRIVE=ZZ", {e2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto result = readConfigSys(std::string("FILES=20\r\n") + c.line + "\r\nBUFFERS=10\r\n", kOnlyHimem);
    EXPECT_EQ(result.messages, c.messages);
    EXPECT_EQ(result.buffers, 10) << "the lines after a bad one still count";
  }
}

}  // namespace
}  // namespace fenru::shell
