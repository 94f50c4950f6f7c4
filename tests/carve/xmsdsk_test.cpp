/*
 * Checks the set-up of RAM drive Z:, which is a folder on the host. parseArgs is tested with
 * argument lists alone, install with a request and a folder path passed in directly, and the built
 * program with the path in FENRU_DRIVE_Z. The last test also runs the SMARTDRV program, which only
 * has to report and succeed.
 */
#include "tools/xmsdsk/xmsdsk.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tool_run.h"

namespace fs = std::filesystem;
using namespace fenru::xmsdsk;

TEST(XmsdskArgs, SizeAndDrive) {
  // Arguments may come in any order and case. 4194305 is one above 4194304K, which is 4 GB. The
  // zeros in the refused rows are fillers and are not compared.
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::uint64_t sizeKb;
    char drive;
  } cases[] = {
      {{"10240", "Z:", "/Y"}, true, 10240, 'Z'},
      {{"/y", "64", "z:"}, true, 64, 'Z'},
      {{"10240", "Y:"}, true, 10240, 'Y'},  // parsed; install refuses it
      {{"10240"}, false, 0, 0},
      {{"10240", "Z:", "EXTRA"}, false, 0, 0},
      {{"0", "Z:"}, false, 0, 0},
      {{"10M", "Z:"}, false, 0, 0},
      {{"4194305", "Z:"}, false, 0, 0},
      {{"10240", "Z"}, false, 0, 0},
      {{"10240", "1:"}, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parseArgs(c.args);
    ASSERT_EQ(r.ok(), c.ok) << c.args[0];
    // A refused line has no request to look into.
    if (!c.ok) continue;
    EXPECT_EQ(r->sizeKb, c.sizeKb);
    EXPECT_EQ(r->drive, c.drive);
  }
}

TEST(XmsdskInstall, CreatesTheFolderOfDriveZ) {
  TempFolder t;
  const fs::path z = t.path() / "ramdrive";
  auto r = install({10240, 'Z'}, z.string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "XMSDSK: RAM drive Z: of 10240K installed");
  EXPECT_TRUE(fs::is_directory(z));

  fs::path kept = z / "KEEP.TXT";
  std::ofstream(kept) << "x";
  // The same request again is a success with another wording, not an error, and must not empty the
  // folder.
  auto again = install({10240, 'Z'}, z.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "XMSDSK: RAM drive Z: of 10240K already installed");
  EXPECT_TRUE(fs::exists(kept)) << "an existing drive is left alone";
}

TEST(XmsdskInstall, RefusesWithoutItsFolder) {
  TempFolder t;
  const struct {
    const char* what;
    Request request;
    // An unset variable (nullopt) and an empty one are kept apart here, yet both must give the
    // same message.
    std::optional<std::string> folder;
    const char* message;
  } cases[] = {
      {"unset", {10240, 'Z'}, std::nullopt, "No memory for RAM drive Z: (FENRU_DRIVE_Z is not set)"},
      {"empty", {10240, 'Z'}, std::string(), "No memory for RAM drive Z: (FENRU_DRIVE_Z is not set)"},
      {"other letter", {10240, 'Y'}, (t.path() / "y").string(), "Drive Y: cannot be a RAM drive - use Z:"},
      {"no parent", {10240, 'Z'}, (t.path() / "no" / "z").string(), nullptr},
      {"a file", {10240, 'Z'}, (t.path() / "file").string(), nullptr},
  };
  // Has to exist before the loop: the "a file" row needs a plain file where the drive's folder
  // would go.
  std::ofstream(t.path() / "file") << "x";
  for (const auto& c : cases) {
    auto r = install(c.request, c.folder);
    ASSERT_FALSE(r) << c.what;
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
  // A refusal leaves nothing behind. install makes the last folder of the path but not a missing
  // parent, so "no" must not appear either.
  EXPECT_FALSE(fs::exists(t.path() / "y"));
  EXPECT_FALSE(fs::exists(t.path() / "no"));
}

TEST(XmsdskProgram, ReadsItsDriveFromTheEnvironment) {
  TempFolder t;
  const std::string bin = FENRU_XMSDSK_BIN;
  // env -u drops the variable in case the test run itself was started with it set.
  ToolRun unset = runTool(t.path(), "env -u FENRU_DRIVE_Z " + bin + " 10240 Z: /Y");
  EXPECT_EQ(unset.status, 1);
  EXPECT_NE(unset.err.find("FENRU_DRIVE_Z"), std::string::npos);

  // The assignment in front of the command holds for this one run, so the test's own environment
  // stays as it was.
  ToolRun ok = runTool(t.path(), "FENRU_DRIVE_Z='" + (t.path() / "z").string() + "' " + bin +
                                     " 10240 Z: /Y");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "XMSDSK: RAM drive Z: of 10240K installed\r\n");
  EXPECT_TRUE(fs::is_directory(t.path() / "z"));

  ToolRun cache = runTool(t.path(), FENRU_SMARTDRV_BIN);
  EXPECT_EQ(cache.status, 0);
  EXPECT_EQ(cache.out, "SMARTDRV: disk cache loaded\r\n");
}
