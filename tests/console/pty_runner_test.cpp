/*
 * Runs real shell commands through runInPseudoTerminal on an in-memory console, then checks the
 * screen, the ChildResult and the keys left for the program. A fresh Rig for each test or table
 * case keeps cursor, screen and queued keys from leaking into the next. Keys queued with pushChild
 * are typed while the command runs, and those queued with push come after it. The expected rows
 * and exit codes depend on the exact scripts, so change them together.
 */
#include "console/pty_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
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
  // Built from keys and display, so it must stay declared below them: members initialise in
  // declaration order.
  Console console{keys, display};

  ChildResult sh(const std::string& script, const std::string& shell = "/bin/sh") {
    return runInPseudoTerminal(console, {shell, "-c", script}, {"PATH=/usr/bin:/bin", "TERM=dumb"},
                               std::filesystem::temp_directory_path());
  }
  std::string row(int r) const {
    std::string s = rowText(console.screen(), r);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
    // goes and the row reads "".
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
  // The terminal turns the newline into carriage return plus line feed, so the cursor ends in
  // column 1, not in column 15 after the text.
  EXPECT_EQ(rig.console.screen().row, 6);
  EXPECT_EQ(rig.console.screen().col, 1);
  EXPECT_GE(rig.display.presents, 1);
}

TEST(PtyRunner, ProgressLineRedrawnWithCarriageReturns) {
  Rig rig;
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
  // Thirty newlines from row 1 would end on row 31; with 24 rows that makes 7 scrolls, so line n
  // stands on row n - 7 and the cursor's row 24 is blank.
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
  // The child is told of 24 rows, which keeps row 25 out of its reach.
  EXPECT_EQ(rig.row(1), "24 80");
  EXPECT_EQ(rig.row(2), "bar baz");
  // The temporary folder may be reached through a link, while pwd here prints the resolved path.
  EXPECT_EQ(rig.row(3), std::filesystem::canonical(dir).string());
}

// A running command gets Esc and Ctrl-C (its terminal turns Ctrl-C into SIGINT); every other
// key stays the program's. With escStops an Esc reaches it as Ctrl-C.
TEST(PtyRunner, OnlyEscAndCtrlCReachTheChild) {
  struct Case {
    const char* name;
    std::string typed;
    bool escStops;
    std::string script, expect;
    int status;
    std::vector<std::string> back;  // the program's keys afterwards
  };
  // The scripts need bash: read -n, a fractional -t and $'\e' are not plain sh. In the last case
  // read times out after 0.3 s with nothing, hence "[]".
  const Case cases[] = {
      {"a lone Esc", "\x1b", false, "read -rsn1 x; [ \"$x\" = $'\\e' ] && echo ESC-OK", "ESC-OK",
       0, {}},
      {"Ctrl-C interrupts", "\x03", false, "sleep 5", "", 128 + SIGINT, {}},
      {"Esc as Ctrl-C", "\x1b", true, "sleep 5", "", 128 + SIGINT, {}},
      {"other keys stay", "k\x1b[B\r", false, "read -rsn1 -t 0.3 x; echo \"[$x]\"", "[]", 0,
       {"k", std::string("\0P", 2), "\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.keys.pushChild(c.typed);
    const ChildResult r = runInPseudoTerminal(rig.console, {"/bin/bash", "-c", c.script},
                                              {"PATH=/usr/bin:/bin", "TERM=dumb"},
                                              std::filesystem::temp_directory_path(), c.escStops);
    EXPECT_EQ(r.status, c.status);
    // Ctrl-C and a converted Esc both end in status 130 (128 + 2); only the Esc sets stopped.
    EXPECT_EQ(r.stopped, c.escStops);
    EXPECT_TRUE(rig.shows(c.expect)) << toText(rig.console.screen());
    std::vector<std::string> got;
    while (rig.keys.pending() > 0) got.push_back(rig.keys.readKey(0));
    EXPECT_EQ(got, c.back);
  }
}

// Typed ahead while a command runs: the program's next keys, before the keys typed after it,
// in the order typed; an Esc the command did not read comes after them.
TEST(PtyRunner, KeysTypedDuringTheChildComeBack) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    std::vector<std::string> back;
  };
  const Case cases[] = {
      {"keys and a key sequence", {"S", "\x1b[B", "5"}, {"S", std::string("\0P", 2), "5"}},
      {"Backspace and Enter are keys", {"xy\bz\r"}, {"x", "y", "\b", "z", "\r"}},
      {"an Esc left unread", {"a", "\x1b", "b"}, {"a", "b", "\x1b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& t : c.typed) rig.keys.pushChild(t);
    rig.keys.push("later");
    // Sleep reads no input, and status 0 shows that the typed Esc did not interrupt it.
    EXPECT_EQ(rig.sh("sleep 0.2", "/bin/bash").status, 0);
    std::vector<std::string> got;
    while (rig.keys.pending() > 1) got.push_back(rig.keys.readKey(0));
    // The loop above stops with one key pending, so "later" is still there to prove the order.
    EXPECT_EQ(got, c.back);
    EXPECT_EQ(rig.keys.readKey(0), "later");
  }
}

TEST(PtyRunner, WaitsForABackgroundGrandchildHoldingTheTerminal) {
  Rig rig;
  // The ignored HUP is inherited by the background subshell, so it outlives the shell's exit and
  // can still write "late" 0.3 s on.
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
  ChildResult r = runInPseudoTerminal(rig.console, {"/nonexistent/fenru-nothing"}, {}, tmp);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  r = runInPseudoTerminal(rig.console, {"/bin/true"}, {}, tmp / "no-such-folder");
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  r = runInPseudoTerminal(rig.console, {}, {}, tmp);
  EXPECT_FALSE(r.started);
  // None of the three failed starts may leave text on the screen.
  EXPECT_EQ(toText(rig.console.screen()), toText(Screen{}));
}

TEST(PtyRunner, KilledChildReportsTheSignal) {
  Rig rig;
  const ChildResult r = rig.sh("kill -TERM $$");
  EXPECT_TRUE(r.started);
  // SIGTERM is 15, so the status is 143, as a shell would report it.
  EXPECT_EQ(r.status, 128 + 15);
}

}  // namespace
}  // namespace fenru
