/*
 * Runs real shell commands in a pseudo terminal and checks what reaches the console. The child's
 * output is drawn on the console's screen, which the tests read back as text, while NullDisplay
 * only counts. Keys queued with pushChild() before the run are there for the child to read, and
 * what it leaves must come back through readKey(). ChildResult tells a child that ran and ended
 * from one that never started.
 */
#include "console/pty_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "console/scripted_keys.h"

namespace fenru {
namespace {

struct Rig {
  ScriptedKeys keys;
  NullDisplay display;
  // Declared last because members are built in order and the console is given the other two.
  Console console{keys, display};

  // Scripts that use bash features such as read -rsn1 must pass /bin/bash; the default is the
  // plain shell.
  ChildResult sh(const std::string& script, const std::string& shell = "/bin/sh") {
    return runInPseudoTerminal(console, {shell, "-c", script}, {"PATH=/usr/bin:/bin", "TERM=dumb"},
                               std::filesystem::temp_directory_path());
  }
  std::string row(int r) const {
    std::string s = rowText(console.screen(), r);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string is erased
    // and "" returned.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  bool shows(const std::string& text) const {
    return toText(console.screen()).find(text) != std::string::npos;
  }
};

TEST(PtyRunner, OutputLandsAtTheCursorInTheCurrentColours) {
  Rig rig;
  rig.console.setColour(14, 1);
  rig.console.moveCursor(5, 10);
  const ChildResult r = rig.sh("printf 'hello\\n'; exit 3");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(rig.row(5), std::string(9, ' ') + "hello");
  EXPECT_EQ(rig.console.screen().at(5, 10), (Cell{'h', 14, 1}));
  // The terminal turns the child's newline into CR LF, so the cursor goes back to column 1 and not
  // to column 10, where the text began.
  EXPECT_EQ(rig.console.screen().row, 6);
  EXPECT_EQ(rig.console.screen().col, 1);
  EXPECT_GE(rig.display.presents, 1);
}

TEST(PtyRunner, ProgressLineRedrawnWithCarriageReturns) {
  Rig rig;
  // The three texts have the same length, so each redraw covers the one before and only the last
  // remains.
  rig.sh("for p in 10 20 30; do printf '\\r%s%% done' $p; sleep 0.01; done; printf '\\n'");
  EXPECT_EQ(rig.row(1), "30% done");
  EXPECT_EQ(rig.row(2), "");
}

TEST(PtyRunner, LongOutputScrollsRows1To24Only) {
  Rig rig;
  rig.console.moveCursor(25, 1);
  rig.console.printText("status row");
  rig.console.moveCursor(1, 1);
  rig.sh("i=1; while [ $i -le 30 ]; do echo line$i; i=$((i+1)); done");
  // Each line end from line24 to line30 scrolls once, seven times in all. That leaves line8 on row
  // 1, line30 on row 23 and the cursor on an empty row 24.
  EXPECT_EQ(rig.row(23), "line30");
  EXPECT_EQ(rig.row(24), "");
  EXPECT_EQ(rig.row(1), "line8");
  EXPECT_EQ(rig.row(25), "status row");
}

TEST(PtyRunner, ChildSeesItsOwnTerminalEnvironmentAndFolder) {
  Rig rig;
  const auto dir = std::filesystem::temp_directory_path();
  runInPseudoTerminal(rig.console, {"/bin/sh", "-c", "stty size; echo $FOO; pwd"},
                      {"FOO=bar baz", "PATH=/usr/bin:/bin"}, dir);
  // The child is told of 24 rows, not 25, because row 25 is kept out of its scrolling.
  EXPECT_EQ(rig.row(1), "24 80");
  EXPECT_EQ(rig.row(2), "bar baz");
  EXPECT_EQ(rig.row(3), std::filesystem::canonical(dir).string());
}

TEST(PtyRunner, TypedKeysReachTheChild) {
  struct Case {
    const char* name;
    std::string typed;
    std::string shell, script, expect;
  };
  // The keys are queued before the child starts. In the last case the terminal's own line editing
  // takes away the b, so read gets "ac".
  const Case cases[] = {
      {"one key", "k", "/bin/bash", "read -rsn1 x; echo got$x", "gotk"},
      {"a lone Esc", "\x1b", "/bin/bash", "read -rsn1 x; [ \"$x\" = $'\\e' ] && echo ESC-OK",
       "ESC-OK"},
      {"Backspace erases in the child's line editing", "ab\bc\r", "/bin/sh",
       "read x; echo \"[$x]\"", "[ac]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.keys.pushChild(c.typed);
    const ChildResult r = rig.sh(c.script, c.shell);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(rig.shows(c.expect)) << toText(rig.console.screen());
    EXPECT_EQ(rig.keys.pending(), 0u);
  }
}

// Typed ahead while a command runs: what it did not read is the program's next keys, before
// the keys typed after it, in the order typed.
TEST(PtyRunner, KeysTheChildLeftUnreadComeBack) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    std::string script;
    std::vector<std::string> back;
  };
  // The lists in back hold one entry for each key, in the form the program reads. Cursor down goes
  // in as ESC[B and comes back as a NUL and 'P', built with its length because a NUL would end the
  // literal. In "xy\bz" the erased y does not return.
  const Case cases[] = {
      {"a child that reads nothing", {"S", "\x1b[B", "5"}, "sleep 0.2",
       {"S", std::string("\0P", 2), "5"}},
      {"what it did not read", {"ab", "c"}, "read -rsn1 x; echo got$x; sleep 0.2", {"b", "c"}},
      {"a line being typed, edited", {"xy\bz"}, "sleep 0.2", {"x", "z"}},
      {"Enter in a line", {"q\r"}, "sleep 0.2", {"q", "\r"}},
      {"a child that reads it all", {"k\r"}, "read x; echo [$x]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& t : c.typed) rig.keys.pushChild(t);
    rig.keys.push("later");
    EXPECT_EQ(rig.sh(c.script, "/bin/bash").status, 0);
    // "later" was queued for the program itself, so it must be the last one. Stopping at one
    // pending key collects just the returned ones.
    std::vector<std::string> got;
    while (rig.keys.pending() > 1) got.push_back(rig.keys.readKey(0));
    EXPECT_EQ(got, c.back);
    EXPECT_EQ(rig.keys.readKey(0), "later");
  }
}

TEST(PtyRunner, WaitsForABackgroundGrandchildHoldingTheTerminal) {
  Rig rig;
  // The background part inherits the ignored HUP and so outlives the shell. The runner has to keep
  // reading until that part closes the terminal too, or "late" would be lost.
  rig.sh("trap '' HUP; (sleep 0.3; echo late) & echo early");
  EXPECT_EQ(rig.row(1), "early");
  EXPECT_EQ(rig.row(2), "late");
}

TEST(PtyRunner, SilentChildPaintsNothing) {
  Rig rig;
  const ChildResult r = rig.sh("true");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rig.display.presents, 0);
}

TEST(PtyRunner, StartFailuresAreReportedNotRun) {
  Rig rig;
  const auto tmp = std::filesystem::temp_directory_path();
  // Here exec fails, below the change of folder fails, and both must reach the caller as an errno,
  // apart from any exit status. An empty command is refused as well, but its error code is left
  // open.
  ChildResult r = runInPseudoTerminal(rig.console, {"/nonexistent/fenru-nothing"}, {}, tmp);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  r = runInPseudoTerminal(rig.console, {"/bin/true"}, {}, tmp / "no-such-folder");
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  r = runInPseudoTerminal(rig.console, {}, {}, tmp);
  EXPECT_FALSE(r.started);
  // A failed start leaves the screen as a new one; showing a message is up to the caller.
  EXPECT_EQ(toText(rig.console.screen()), toText(Screen{}));
}

TEST(PtyRunner, KilledChildReportsTheSignal) {
  Rig rig;
  const ChildResult r = rig.sh("kill -TERM $$");
  EXPECT_TRUE(r.started);
  // The shell kills itself with signal 15, reported the way shells do: 128 + 15 = 143.
  EXPECT_EQ(r.status, 128 + 15);
}

}  // namespace
}  // namespace fenru
