/*
 * Starts host shell scripts under DOS program names and checks what they receive and what the
 * shell reports about them. The tests cover argument expansion, the child's folder and
 * environment, the order in which programs are found, and the hand-over of the DOS path to a
 * nested session. Text from a script ends in a bare line feed, while the shell's own messages end
 * in CR LF, so expected strings also show who wrote them.
 */
#include <gtest/gtest.h>

#include "dos/attributes.h"
#include "shell/external.h"
#include "test_shell.h"

namespace fenru::testing {
namespace {

const char* kPrintArgs = "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo";

TEST(External, ArgumentsExpandTheDosWay) {
  TestShell sh;
  sh.script("c/ARGS.EXE", kPrintArgs);
  sh.write("c/b.AVC");
  sh.write("c/a.avc");
  sh.write("c/H.AVC");
  dos::setAttributes(sh.host("c/H.AVC"), {.hidden = true});
  sh.write("c/XIR.SET");
  sh.write("c/SUB/S.KEY");
  // Matches come out sorted, with the name as stored and the folder as typed, so sub\*.KEY gives
  // sub\S.KEY. The hidden H.AVC is left out; a pattern without a match, a URL and a switch pass
  // through unchanged.
  auto r = sh.run("ARGS AV.ZIP  *.AVC XIR.* sub\\*.KEY *.NO ftp://h/updates/*.* /S*.* NONE");
  EXPECT_EQ(r.out, "[AV.ZIP][a.avc][b.AVC][XIR.SET][sub\\S.KEY][*.NO][ftp://h/updates/*.*][/S*.*][NONE]\n");
}

TEST(External, ChildRunsInTheCurrentFolderWithBothPaths) {
  TestShell sh;
  sh.script("z/TOOLS/ENV.EXE",
            "pwd; echo \"$PATH|$FENRU_DOS_PATH|$FENRU_HOST_PATH|$COMSPEC\"; echo err >&2; exit 3");
  sh.mkdir("a/WORK");
  sh.run("PATH Z:\\TOOLS");
  sh.run("SET COMSPEC=Z:\\COMMAND.COM");
  sh.run("A:");
  sh.run("CD WORK");
  auto r = sh.run("ENV >OUT.TXT");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "err\n") << "errors stay on the screen";
  // PATH reaches the child as the host's path, and the DOS one travels in FENRU_DOS_PATH.
  EXPECT_EQ(sh.read("a/WORK/OUT.TXT"), sh.host("a/WORK").string() +
                                           "\n/usr/bin:/bin|Z:\\TOOLS|/usr/bin:/bin|Z:\\COMMAND.COM\n");
  EXPECT_EQ(sh.session().errorLevel, 3);
  EXPECT_EQ(sh.run("IF ERRORLEVEL 3 ECHO three").out, "three\r\n");
}

TEST(External, LookupOrder) {
  TestShell sh;
  sh.script("c/P.COM", "echo com");
  sh.script("c/P.EXE", "echo exe");
  sh.write("c/P.BAT", "@ECHO bat\r\n");
  sh.script("z/Q.EXE", "echo z");
  sh.script("c/Q.EXE", "echo current");
  sh.run("PATH=Z:\\");
  struct Case {
    const char* line;
    const char* out;
    const char* err;
  };
  // Without an extension, P.COM wins over P.EXE, and the current folder wins over PATH. A drive in
  // the name confines the search: Z:\P fails although C: has a P.
  const Case cases[] = {
      {"P", "com\n", ""},
      {"p.exe", "exe\n", ""},
      {"P.BAT", "bat\r\n", ""},
      {"Q", "current\n", ""},
      {"Z:\\Q", "z\n", ""},
      {"Z:\\P", "", "Bad command or file name\r\n"},
      {"P.TXT", "", "Bad command or file name\r\n"},
      {"NOSUCHTHING", "", "Bad command or file name\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = sh.run(c.line);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(External, FilesThatAreNoProgramsHereAreRefused) {
  TestShell sh;
  // This file lacks execute permission, while EMPTY.EXE has it but no contents; both must be
  // refused with the full DOS path.
  sh.write("c/DATA.EXE", "MZ not for this machine");
  sh.write("c/EMPTY.EXE", "");
  ::chmod(sh.host("c/EMPTY.EXE").c_str(), 0755);
  EXPECT_EQ(sh.run("DATA").err, "Cannot execute C:\\DATA.EXE\r\n");
  EXPECT_EQ(sh.run("EMPTY").err, "Cannot execute C:\\EMPTY.EXE\r\n");
}

TEST(External, UnrarComesOnlyFromBesideTheInterpreter) {
  TestShell sh;
  sh.script("hostbin/unrar", "echo host package");
  sh.session().hostPath = sh.host("hostbin").string();
  EXPECT_EQ(sh.run("unrar e qebdos32.rar").err, "Bad command or file name\r\n");
  // The session's interpreter path lies in this bin folder, so unrar is now beside it and is
  // found, unlike the one on hostPath.
  sh.script("bin/unrar", "echo ours $1 $2");
  EXPECT_EQ(sh.run("unrar e qebdos32.rar").out, "ours e qebdos32.rar\n");
  sh.script("c/UNRAR.EXE", "echo on the drive");
  EXPECT_EQ(sh.run("UNRAR").out, "on the drive\n");
}

TEST(External, NestedInterpreterTakesTheDosPathBack) {
  TestShell sh;
  sh.run("PATH=A:\\;Z:\\");
  Environment child = sh.session().childEnvironment();
  EXPECT_EQ(child.get("PATH"), "/usr/bin:/bin");
  auto nested = shell::Session::fromEnvironment(child, sh.session().drives, dos::Location{'C', {}}, {});
  EXPECT_EQ(nested.dosPath(), "A:\\;Z:\\");
  EXPECT_EQ(nested.hostPath, "/usr/bin:/bin");
  EXPECT_FALSE(nested.env.get("FENRU_DOS_PATH"));
}

}  // namespace
}  // namespace fenru::testing
