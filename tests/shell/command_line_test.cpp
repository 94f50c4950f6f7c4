/*
 * Checks the steps that take a typed line apart, each called directly as a function without a
 * running shell. One group cuts out redirections, expands variables, finds the command word and
 * splits the arguments. The lookup of built-in names is tested as well, because splitCommandWord
 * takes isInternal as a parameter to decide where a word may end.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include "shell/builtins.h"

namespace fenru::shell {
namespace {

TEST(CommandLine, CommandWordEndsWhereAnInternalNameEnds) {
  struct Case {
    const char* line;
    const char* word;
    const char* tail;
    bool internal;
  };
  // An internal name may be followed at once by a dot, slash, backslash or equals sign, which then
  // starts the tail. A letter or digit makes it a different word, so COPYF and ECHO1 stay whole. A
  // slash also ends an external name, as in CARVE/S, but a word that begins with a path is not
  // internal.
  const Case cases[] = {
      {"CD..", "CD", "..", true},
      {"ECHO.", "ECHO", ".", true},
      {"DIR/W", "DIR", "/W", true},
      {"PATH=A:\\;Z:\\", "PATH", "=A:\\;Z:\\", true},
      {"cd\\", "cd", "\\", true},
      {"COPY A B", "COPY", " A B", true},
      {"COPYF", "COPYF", "", false},
      {"ECHO1 x", "ECHO1", " x", false},
      {"Z:\\COMMAND.COM /C VER", "Z:\\COMMAND.COM", " /C VER", false},
      {"\\COPY.EXE", "\\COPY.EXE", "", false},
      {"wget -N ftp://h/updates/*.*", "wget", " -N ftp://h/updates/*.*", false},
      {"CARVE/S AV.ZIP", "CARVE", "/S AV.ZIP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandWord w = splitCommandWord(c.line, isInternal);
    EXPECT_EQ(w.word, c.word);
    EXPECT_EQ(w.tail, c.tail);
    EXPECT_EQ(w.maybeInternal, c.internal);
  }
}

TEST(CommandLine, RedirectionsAreCutOutWhereverTheyStand) {
  struct Case {
    const char* line;
    const char* rest;
    std::vector<std::pair<Redirection::Kind, std::string>> redirections;
  };
  // Only the sign, the blanks after it and the file name go; the blanks around them stay. "ECHO a
  // >F b" therefore keeps one blank from each side and becomes "ECHO a  b".
  const Case cases[] = {
      {"VER >VER.TXT", "VER ", {{Redirection::Output, "VER.TXT"}}},
      {"ECHO a >F b", "ECHO a  b", {{Redirection::Output, "F"}}},
      {"DELTREE /Y A:\\ >NUL", "DELTREE /Y A:\\ ", {{Redirection::Output, "NUL"}}},
      {"ECHO x>>LOG.TXT", "ECHO x", {{Redirection::Append, "LOG.TXT"}}},
      {"SORT <IN.TXT >  OUT.TXT", "SORT  ", {{Redirection::Input, "IN.TXT"}, {Redirection::Output, "OUT.TXT"}}},
      {"ECHO plain", "ECHO plain", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = splitRedirections(c.line);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rest, c.rest);
    // The sizes must agree before the loop indexes both lists, so this stops the test where an
    // EXPECT would go on.
    ASSERT_EQ(s->redirections.size(), c.redirections.size());
    for (std::size_t i = 0; i < c.redirections.size(); ++i) {
      EXPECT_EQ(s->redirections[i].kind, c.redirections[i].first);
      EXPECT_EQ(s->redirections[i].file, c.redirections[i].second);
    }
  }
  // A sign with no file name after it makes the whole split fail.
  EXPECT_FALSE(splitRedirections("ECHO x >"));
}

TEST(CommandLine, VariablesExpand) {
  const auto env = Environment::fromList({{"winbootdir", "C:\\WINDOWS"}, {"PATH", "A:\\"}});
  // Entry 0 is the batch name, so %0 gives TEST and %3 is past the end and expands to nothing.
  // Lines outside a batch get a null pointer instead of this list.
  const std::vector<std::string> params{"TEST", "one", "two"};
  struct Case {
    const char* line;
    bool batch;
    const char* expanded;
  };
  const Case cases[] = {
      {"COPY %WINBOOTDIR%\\HIMEM.SYS", false, "COPY C:\\WINDOWS\\HIMEM.SYS"},
      {"COPY %UNSET%\\HIMEM.SYS", false, "COPY \\HIMEM.SYS"},
      {"ECHO 50% done", false, "ECHO 50 done"},
      {"ECHO 100%%", false, "ECHO 100%"},
      {"ECHO %path%;B:\\", false, "ECHO A:\\;B:\\"},
      {"ECHO %0 %1 %2 %3.", true, "ECHO TEST one two ."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expandVariables(c.line, env, c.batch ? &params : nullptr), c.expanded) << c.line;
}

TEST(CommandLine, ArgumentsSplitTheDosWayOrTheProgramWay) {
  // The DOS way splits at commas, semicolons and equals signs too, and a slash starts a new
  // argument. The program way splits only at blanks and tabs, so "a=b,c" stays one argument.
  EXPECT_EQ(splitArgs(" A,B;C=D  /Y/S"), (std::vector<std::string>{"A", "B", "C", "D", "/Y", "/S"}));
  EXPECT_EQ(splitProgramArgs(" AV.ZIP  XIR_LOC.DLL\t*.AVC a=b,c"),
            (std::vector<std::string>{"AV.ZIP", "XIR_LOC.DLL", "*.AVC", "a=b,c"}));
}

TEST(Builtins, TableFindsNamesInAnyCase) {
  EXPECT_TRUE(findBuiltin("copy"));
  EXPECT_TRUE(findBuiltin("DelTree"));
  EXPECT_FALSE(findBuiltin("COPYF"));
  EXPECT_TRUE(isInternal("goto"));
  EXPECT_FALSE(isInternal("unrar"));
}

}  // namespace
}  // namespace fenru::shell
