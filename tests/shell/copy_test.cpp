/*
 * Runs COPY command lines in an in-process shell over temporary drives and checks both the
 * messages and the files left behind. Tables passed to runCases give starting files, the line,
 * expected output and error text, then paths that must exist and paths that must not; of a case's
 * functions, the first prepares the shell and the second inspects the result. The longer tests use
 * one TestShell throughout, so files and settings from one step carry over to the next.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "command_cases.h"
#include "dos/attributes.h"

namespace fenru::testing {
namespace {

const std::string kOne = "        1 file(s) copied\r\n";
// A copy that was tried and failed still ends with this count on the output stream, while its
// reason goes to the error stream.
const std::string kNone = "        0 file(s) copied\r\n";

// A bad switch, a surplus parameter and a missing one expect no count at all, which tells a
// refused line from a failed copy.
TEST(Copy, DestinationsAndMessages) {
  // A bare drive letter means that drive's current folder, not its root: after CD A:\SUB, COPY
  // A.TXT A: must create a/SUB/A.TXT. A trailing slash in the file list makes a folder; without
  // c/TEMPA/, the same COPY A.AVC C:\TEMPA writes a file called TEMPA.
  runCases({
      {"onto itself", {{"c/A.TXT", "keep"}}, "COPY A.TXT", kNone, "File cannot be copied onto itself\r\n",
       {}, {}, "", {}, [](TestShell& sh) { EXPECT_EQ(sh.read("c/A.TXT"), "keep"); }},
      {"into a drive's root", {{"c/A.TXT", "a"}}, "COPY A.TXT Z:\\", kOne, "", {"z/A.TXT"}},
      {"into a drive's current folder", {{"c/A.TXT", "a"}, {"a/SUB/", ""}}, "COPY A.TXT A:", kOne, "",
       {"a/SUB/A.TXT"}, {}, "", [](TestShell& sh) { sh.run("CD A:\\SUB"); }},
      {"into a folder", {{"c/A.AVC", "a"}, {"c/TEMPA/", ""}}, "COPY A.AVC C:\\TEMPA", kOne, "",
       {"c/TEMPA/A.AVC"}},
      {"no such folder: a file of that name", {{"c/A.AVC", "a"}}, "COPY A.AVC C:\\TEMPA", kOne, "",
       {"c/TEMPA"}, {}, "", {}, [](TestShell& sh) { EXPECT_EQ(sh.read("c/TEMPA"), "a"); }},
      {"one argument: into the current folder", {{"z/WIN/HIMEM.SYS", "h"}}, "COPY %WINBOOTDIR%\\HIMEM.SYS",
       kOne, "", {"c/HIMEM.SYS"}, {}, "", [](TestShell& sh) { sh.session().env.set("winbootdir", "Z:\\WIN"); }},
      {"found in any case, new name in upper case", {{"c/wget.exe", "w"}}, "copy WGET.EXE a:", kOne, "",
       {"a/WGET.EXE"}},
      {"missing", {}, "COPY NONE.TXT Z:\\", kNone, "File not found - NONE.TXT\r\n"},
      {"hidden is not found", {{"c/IO.SYS", ""}}, "COPY IO.SYS Z:\\", kNone, "File not found - IO.SYS\r\n",
       {}, {"z/IO.SYS"}, "", [](TestShell& sh) { dos::setAttributes(sh.host("c/IO.SYS"), {.hidden = true}); }},
      {"bad drive", {{"c/A.TXT", ""}}, "COPY A.TXT Q:", kNone, "Invalid drive specification\r\n"},
      {"bad switch", {{"c/A.TXT", ""}}, "COPY A.TXT Z: /Q", "", "Invalid switch - /Q\r\n"},
      {"too many", {{"c/A.TXT", ""}}, "COPY A.TXT Z: X", "", "Too many parameters - X\r\n"},
      {"nothing", {}, "COPY", "", "Required parameter missing\r\n"},
      {"to NUL", {{"c/A.TXT", ""}}, "COPY A.TXT NUL", kOne, ""},
      {"from NUL: an empty file", {{"c/E.TXT", "old"}}, "COPY NUL E.TXT", kOne, "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/E.TXT"), ""); }},
      {"read-only destination", {{"c/A.TXT", "new"}, {"z/A.TXT", "old"}}, "COPY A.TXT Z:\\", kNone,
       "Access denied\r\n", {}, {}, "", [](TestShell& sh) { ::chmod(sh.host("z/A.TXT").c_str(), 0444); },
       [](TestShell& sh) { EXPECT_EQ(sh.read("z/A.TXT"), "old"); }},
  });
}

// Each copied file is listed before the count, with its folder as typed and its name in upper
// case: b.avc shows as C:\TEMPA\B.AVC and lands as c/B.AVC.
TEST(Copy, WildcardsListEachFileAsTyped) {
  // In a destination pattern the star takes the matching part of the source name, so A.TXT copied
  // to Z:\*.BAK becomes z/A.BAK.
  runCases({
      {"back from a folder", {{"c/TEMPA/A.AVC", "1"}, {"c/TEMPA/b.avc", "2"}, {"c/TEMPA/XIR.SET", "3"}},
       "COPY C:\\TEMPA\\*.*", "C:\\TEMPA\\A.AVC\r\nC:\\TEMPA\\B.AVC\r\nC:\\TEMPA\\XIR.SET\r\n        3 file(s) copied\r\n",
       "", {"c/A.AVC", "c/B.AVC", "c/XIR.SET"}},
      {"a folder alone means all its files", {{"c/TEMPA/A.AVC", "1"}}, "COPY C:\\TEMPA",
       "C:\\TEMPA\\A.AVC\r\n" + kOne, "", {"c/A.AVC"}},
      {"hidden and folders are skipped", {{"c/A.AVC", ""}, {"c/H.AVC", ""}, {"c/D.AVC/", ""}}, "COPY *.AVC Z:\\",
       "A.AVC\r\n" + kOne, "", {"z/A.AVC"}, {"z/H.AVC", "z/D.AVC"}, "",
       [](TestShell& sh) { dos::setAttributes(sh.host("c/H.AVC"), {.hidden = true}); }},
      {"nothing matches", {}, "COPY *.AVC Z:\\", kNone, "File not found - *.AVC\r\n"},
      {"pattern destination", {{"c/A.TXT", "a"}}, "COPY *.TXT Z:\\*.BAK", "A.TXT\r\n" + kOne, "", {"z/A.BAK"}},
  });
}

// Unless /B is given, joining reads each source up to its first 0x1a byte and ends the result with
// one: "one\x1aXX" and "two" give "onetwo\x1a". The count is of files written, so two joined
// sources report 1.
TEST(Copy, JoiningFiles) {
  // The /B literal is split as "1\x1a" "2" because a hex escape swallows the hex digits that
  // follow it, and \x1a2 would be a different character.
  runCases({
      {"a+b c in ASCII mode", {{"c/A.TXT", "one\x1aXX"}, {"c/B.TXT", "two"}}, "COPY A.TXT+B.TXT C.TXT",
       "A.TXT\r\nB.TXT\r\n" + kOne, "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/C.TXT"), "onetwo\x1a"); }},
      {"/B joins whole files", {{"c/A.BIN", "1\x1a"}, {"c/B.BIN", "2"}}, "COPY /B A.BIN + B.BIN C.BIN",
       "A.BIN\r\nB.BIN\r\n" + kOne, "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/C.BIN"), "1\x1a" "2"); }},
      {"a+b appends to a", {{"c/A.TXT", "one\x1a"}, {"c/B.TXT", "two"}}, "COPY A.TXT+B.TXT",
       "A.TXT\r\nB.TXT\r\n" + kOne, "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/A.TXT"), "onetwo\x1a"); }},
      {"wildcards into one file", {{"c/A.LOG", "a"}, {"c/B.LOG", "b"}}, "COPY *.LOG ALL.TXT",
       "A.LOG\r\nB.LOG\r\n" + kOne, "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/ALL.TXT"), "ab\x1a"); }},
  });
}

TEST(Copy, CarriesWhatMattersAndNeverWritesOutOfADrive) {
  TestShell sh;
  sh.script("c/TOOL.EXE", "true");
  ::utimensat(AT_FDCWD, sh.host("c/TOOL.EXE").c_str(),
              std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{1000000000, 0}}.data(), 0);
  // The source's modification time was set to 1000000000, with UTIME_OMIT leaving its access time
  // alone, so a copy stamped with the present time fails the date check.
  EXPECT_EQ(sh.run("COPY TOOL.EXE A:").out, kOne);
  EXPECT_EQ(::access(sh.host("a/TOOL.EXE").c_str(), X_OK), 0) << "run permission kept";
  // Zeroed, so that a failed stat leaves st_mtime at 0 and the comparison fails.
  struct stat st {};
  ::stat(sh.host("a/TOOL.EXE").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1000000000) << "the file's date goes along";

  // Attributes kept beside the file go along with it; read-only too.
  sh.write("c/X.SYS", "x");
  dos::setAttributes(sh.host("c/X.SYS"), {.archive = true});
  sh.run("COPY X.SYS A:");
  EXPECT_TRUE(dos::getAttributes(sh.host("a/X.SYS")).archive);
  ::chmod(sh.host("c/X.SYS").c_str(), 0444);
  sh.run("COPY X.SYS Z:");
  // The 0444 mode shows up as readOnly and the archive flag set earlier is still there, so the
  // copy must carry both.
  EXPECT_EQ(dos::getAttributes(sh.host("z/X.SYS")), (dos::Attributes{.readOnly = true, .archive = true}));

  // A link in the destination's place is replaced; what it pointed to is left alone.
  sh.write("outside.txt", "keep");
  fs::create_symlink(sh.host("outside.txt"), sh.host("z/TOOL.EXE"));
  // Writing through the link would put TOOL.EXE's bytes into outside.txt, so its old text proves
  // that the link itself was replaced.
  EXPECT_EQ(sh.run("COPY TOOL.EXE Z:\\").out, kOne);
  EXPECT_EQ(sh.read("outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(sh.host("z/TOOL.EXE")));

  // Nor is a folder that is a link out of the drives written into, joined copies included.
  fs::create_directory(sh.host("outdir"));
  fs::create_directory_symlink(sh.host("outdir"), sh.host("c/LINKDIR"));
  for (const char* line : {"COPY TOOL.EXE LINKDIR", "COPY TOOL.EXE+TOOL.EXE LINKDIR"}) {
    SCOPED_TRACE(line);
    auto r = sh.run(line);
    EXPECT_EQ(r.err, "Access denied\r\n");
    EXPECT_EQ(r.out, "        0 file(s) copied\r\n");
    EXPECT_TRUE(fs::is_empty(sh.host("outdir")));
  }

  // A link as the source is followed: the kit's WGET.EXE is one.
  fs::create_symlink(sh.host("c/TOOL.EXE"), sh.host("c/LINKED.EXE"));
  EXPECT_EQ(sh.run("COPY LINKED.EXE A:").out, kOne);
  EXPECT_EQ(sh.read("a/LINKED.EXE"), sh.read("c/TOOL.EXE"));
}

TEST(Copy, AsksBeforeOverwritingOnlyAtThePrompt) {
  TestShell sh;
  sh.write("c/A.TXT", "new");
  sh.write("z/A.TXT", "old");
  EXPECT_EQ(sh.run("COPY A.TXT Z:\\").out, kOne) << "a /C line never asks";
  // The run above has overwritten this file, so the old text is put back before the prompt cases.
  sh.write("z/A.TXT", "old");
  sh.session().atPrompt = true;
  auto r = sh.run("COPY A.TXT Z:\\", "n\n");
  EXPECT_EQ(r.out, "Overwrite Z:\\A.TXT (Yes/No/All)?\r\n" + kNone);
  // The input is empty, so the question meets end of file at once, and that must count as No.
  EXPECT_EQ(sh.run("COPY A.TXT Z:\\").out, "Overwrite Z:\\A.TXT (Yes/No/All)?\r\n" + kNone)
      << "no answer at all: the count still starts on a line of its own";
  EXPECT_EQ(sh.read("z/A.TXT"), "old");
  EXPECT_EQ(sh.run("COPY A.TXT Z:\\ /Y").out, kOne);
  EXPECT_EQ(sh.read("z/A.TXT"), "new");
}

}  // namespace
}  // namespace fenru::testing
