/*
 * Runs short batch files and single command lines through TestShell and compares the exact text on
 * standard output and standard error. Each test starts its own shell, lays out the files and
 * scripts it needs, and only then runs the batch. Later calls on the same shell see the files and
 * settings that earlier ones left, so the order inside a test matters. The shell's own text ends
 * in CR LF, while a host tool's output comes through with the line ends it wrote.
 */
#include <gtest/gtest.h>

#include "dos/attributes.h"
#include "test_shell.h"

namespace fenru::testing {
namespace {

TEST(Batch, EchoOffAtSignAndTheEchoedLines) {
  TestShell sh;
  auto r = sh.batch("ECHO one\r\n@ECHO two\r\n@ECHO OFF\r\nECHO three\r\n");
  // Only the first line is echoed, behind a blank line and the prompt. The @ hides the next two
  // lines, and after ECHO OFF the last one needs no @.
  EXPECT_EQ(r.out, "\r\nC:\\>ECHO one\r\none\r\ntwo\r\nthree\r\n");
  EXPECT_TRUE(sh.session().echo) << "the echo state comes back when the batch ends";
}

TEST(Batch, VariablesParametersAndTheLineLimit) {
  TestShell sh;
  sh.setEnv("winbootdir", "C:\\WINDOWS");
  // The last line is 5 + 130 = 135 characters long. The shell keeps 127 of them, so 127 - 5 = 122
  // x's are printed. The missing %3 becomes nothing between the brackets, SHIFT moves "two" into
  // %1, and the lone percent sign in "50% done" is dropped.
  auto r = sh.batch("@ECHO OFF\r\nECHO %WINBOOTDIR% %0 %1 %2 [%3]\r\nSHIFT\r\nECHO %1\r\nECHO 50% done\r\n"
                    "ECHO " + std::string(130, 'x') + "\r\n",
                    "one two");
  EXPECT_EQ(r.out, "C:\\WINDOWS TEST one two []\r\ntwo\r\n50 done\r\n" + std::string(122, 'x') + "\r\n");
}

TEST(Batch, GotoMatchesEightCharactersAndEndsOnAMissingLabel) {
  TestShell sh;
  // Only the first eight characters of a label count, in any case: longlabelx is cut to longlabe
  // and so finds :LONGLABE. The second GOTO has a colon before its label, which is allowed, but
  // finds nothing and ends the batch.
  auto r = sh.batch("@ECHO OFF\r\nGOTO longlabelx\r\nECHO skipped\r\n:LONGLABE\r\nECHO found\r\n"
                    "GOTO :nowhere\r\nECHO not reached\r\n");
  EXPECT_EQ(r.out, "found\r\n");
  EXPECT_EQ(r.err, "Label not found\r\n");
  EXPECT_EQ(sh.run("GOTO X").err, "") << "outside a batch GOTO does nothing";
  EXPECT_EQ(sh.run(" :LABEL").err, "") << "a label line typed at the prompt is no command";
}

TEST(Batch, LoopWaitsUntilTheFloppyHoldsItsPiece) {
  TestShell sh;
  // The "user" puts the disk in on the second time round.
  sh.script("c/SWAP.EXE", "n=$(cat COUNT 2>/dev/null || echo 0); n=$((n+1)); echo $n > COUNT; "
                          "[ $n -ge 2 ] && : > \"$FENRU_DRIVE_A/AV.001\"; true");
  // SWAP counts its runs in COUNT: the first run leaves A: empty, so IF jumps back, and the second
  // creates AV.001 and lets the loop end. The input "ab" holds one key for each of the two PAUSEs.
  auto r = sh.batch("@ECHO OFF\r\n:DISK1\r\nECHO INSERT DISK AV001 AND THEN\r\nPAUSE\r\nSWAP\r\n"
                    "IF NOT EXIST A:\\AV.001 GOTO DISK1\r\nECHO GOT IT\r\n",
                    "", "ab");
  EXPECT_EQ(r.out,
            "INSERT DISK AV001 AND THEN\r\nPress any key to continue . . .\r\n"
            "INSERT DISK AV001 AND THEN\r\nPress any key to continue . . .\r\nGOT IT\r\n");
}

TEST(Batch, BareNameReplacesTheBatchCallReturns) {
  TestShell sh;
  sh.write("c/NEXT.BAT", "@ECHO in next %1\r\n");
  // Without CALL the second batch takes the place of the first, so "after" is not printed. With
  // CALL control comes back to the next line.
  EXPECT_EQ(sh.batch("@ECHO OFF\r\nNEXT x\r\nECHO after\r\n").out, "in next x\r\n");
  EXPECT_EQ(sh.batch("@ECHO OFF\r\nCALL NEXT y\r\nECHO after\r\n").out, "in next y\r\nafter\r\n");
  // Found through the DOS PATH, as COPYF is from AUTOEXEC.BAT.
  sh.write("z/COPYF.BAT", "@ECHO copyf\r\n");
  EXPECT_EQ(sh.batch("@ECHO OFF\r\nPATH=A:\\;Z:\\\r\nCOPYF\r\nECHO after\r\n").out, "copyf\r\n");
}

TEST(Batch, HostToolsStillRunAfterADosPath) {
  TestShell sh;
  sh.script("hostbin/hosttool", "echo \"tool [$PATH] [$FENRU_DOS_PATH]\"");
  sh.session().hostPath = sh.host("hostbin").string();
  auto r = sh.batch("@ECHO OFF\r\nPATH=A:\\;Z:\\\r\nhosttool\r\nHOSTTOOL\r\n");
  // The tool must see the host path in PATH and the DOS path in FENRU_DOS_PATH. The line is
  // expected twice because both spellings, lower and upper case, have to find the same script.
  const std::string line = "tool [" + sh.host("hostbin").string() + "] [A:\\;Z:\\]\n";
  EXPECT_EQ(r.out, line + line);
}

TEST(Batch, IfForms) {
  TestShell sh;
  sh.write("c/SUB/A.TXT");
  sh.write("c/H.SYS");
  dos::setAttributes(sh.host("c/H.SYS"), {.hidden = true, .system = true});
  struct Case {
    const char* line;
    const char* out;
    const char* err;
  };
  // A folder is not a file to EXIST, but SUB\NUL finds it. An unmapped drive counts as a missing
  // file and not as an error, and == compares with regard to case.
  const Case cases[] = {
      {"IF EXIST SUB\\A.TXT ECHO yes", "yes\r\n", ""},
      {"IF EXIST sub\\*.txt ECHO yes", "yes\r\n", ""},
      {"IF EXIST H.SYS ECHO hidden seen", "hidden seen\r\n", ""},
      {"IF EXIST SUB ECHO folder", "", ""},
      {"IF EXIST SUB\\NUL ECHO folder", "folder\r\n", ""},
      {"IF NOT EXIST A:\\AV.001 ECHO missing", "missing\r\n", ""},
      {"IF NOT EXIST Q:\\AV.001 ECHO no drive", "no drive\r\n", ""},
      {"IF a==a ECHO same", "same\r\n", ""},
      {"IF a==A ECHO same", "", ""},
      {"IF NOT a==A ECHO differ", "differ\r\n", ""},
      {"IF ERRORLEVEL 0 ECHO level", "level\r\n", ""},
      {"IF EXIST", "", "Syntax error\r\n"},
      {"IF a==a", "", "Syntax error\r\n"},
      {"IF nonsense ECHO", "", "Syntax error\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = sh.run(c.line);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The redirection covers the inner command.
  sh.run("IF EXIST SUB\\A.TXT ECHO inner >OUT.TXT");
  EXPECT_EQ(sh.read("c/OUT.TXT"), "inner \r\n") << "the blank before > stays, as in DOS";
}

TEST(Batch, LoadHighRunsTheRestWithoutItsSwitches) {
  TestShell sh;
  for (const char* line : {"LH ECHO low", "loadhigh ECHO low", "LH /L:0;1,45 /S ECHO low"}) {
    SCOPED_TRACE(line);
    auto r = sh.run(line);
    EXPECT_EQ(r.out, "low\r\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Batch, RedirectedBatchKeepsItsOutputOnTheScreen) {
  TestShell sh;
  sh.write("c/X.BAT", "@ECHO shown\r\n");
  // The redirection on CALL still creates F.TXT, but it stays empty because the lines of the batch
  // write to the screen.
  auto r = sh.run("CALL X.BAT >F.TXT");
  EXPECT_EQ(r.out, "shown\r\n");
  EXPECT_EQ(sh.read("c/F.TXT"), "");
}

TEST(Batch, ExitEndsEverything) {
  TestShell sh;
  // EXIT in the inner batch must end the outer one too, or "after" would be printed.
  sh.write("c/INNER.BAT", "@EXIT\r\n");
  auto r = sh.batch("@ECHO OFF\r\nCALL INNER\r\nECHO after\r\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace fenru::testing
