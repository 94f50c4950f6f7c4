/*
 * Drives the program's file calls, and some environment, handler and pause calls, against real
 * files in a folder made for the test. A test builds a ProgramFixture, puts exact bytes in its
 * folder, calls through fx.program() and compares the items, bytes, positions or host files that
 * result with literal values. Errors arrive as thrown Failure objects; failureOf and readAllItems
 * turn them into names, so the end of the data and a refused call are compared like other results.
 * The tests share no files, since each builds a fixture of its own.
 */
#include "frame/open_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::FixtureOptions;
using testing::ProgramFixture;
namespace fs = std::filesystem;

// Gives the name of the Failure that f throws, or an empty string when f returns, so one
// comparison covers success and failure. An exception of another type passes through and fails the
// test.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.name;
  }
  return "";
}

// Reads items until the data ends, noting atEndOfFile after each one.
struct ItemRun {
  std::vector<std::string> items;
  // Runs parallel to items: eofAfter[i] is the answer given straight after items[i] was read.
  std::vector<bool> eofAfter;
  // Stays empty if the reading never failed.
  std::string endFailure;
};

// Reads on until readItem throws instead of stopping at atEndOfFile, so a wrong end flag shows up
// as data in eofAfter and cannot cut the run short. The 100 turns bound a reader that never
// reaches its end; endFailure is then empty and the caller's check fails.
ItemRun readAllItems(OpenFile& files) {
  ItemRun run;
  for (int guard = 0; guard < 100; ++guard) {
    try {
      run.items.push_back(files.readItem());
      run.eofAfter.push_back(files.atEndOfFile());
    } catch (const Failure& f) {
      run.endFailure = f.name;
      break;
    }
  }
  return run;
}

// A flag is already true after the last item when only its line end follows, because that CR LF is
// consumed with the item. "a, b ,c" with CR LF thus gives a, b and c with the flags false, false,
// true.
TEST(ReadItem, FollowsTheItemRules) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> items;
    std::vector<bool> eofAfter;
  };
  // Kept as a separate string because a hex escape takes in every hex digit that follows: "\x1AC"
  // would be a single escape, not Ctrl-Z and then C.
  const std::string Z(1, '\x1A');
  // The data with a NUL inside is built with its length, 5, since a string made from a bare
  // literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"two CR LF lines", "A.AVC\r\nB.AVC\r\n", {"A.AVC", "B.AVC"}, {false, true}},
      {"no final line end", "A.AVC\r\nB.AVC", {"A.AVC", "B.AVC"}, {false, true}},
      {"empty file", "", {}, {}},
      {"only blanks", "   ", {}, {}},
      {"empty line", "\r\nx\r\n", {"", "x"}, {false, true}},
      {"empty item between commas", "a,,b\r\n", {"a", "", "b"}, {false, false, true}},
      {"trimmed around inner blank", "  x y  \r\n", {"x y"}, {true}},
      {"quoted keeps blanks", "\"  x y  \"\r\n", {"  x y  "}, {true}},
      {"comma and blanks", "a, b ,c\r\n", {"a", "b", "c"}, {false, false, true}},
      {"quoted over a line end", "\"a\r\nb\",c", {"a\r\nb", "c"}, {false, true}},
      {"quoted to end of data", "\"abc", {"abc"}, {true}},
      {"blanks then comma after quote", "\"a\"  ,b", {"a", "b"}, {false, true}},
      {"text after a quote left for next", "\"a\"b\r\n", {"a", "b"}, {false, true}},
      {"quote inside unquoted item", "a\"b\r\n", {"a\"b"}, {true}},
      {"tabs kept, leading tab trimmed", "\tx\t\r\n", {"x\t"}, {true}},
      {"bare LF lines join", "ab\ncd\nef", {"abcdef"}, {true}},
      {"CR after LF dropped", "a\n\rb\r\n", {"ab"}, {true}},
      {"CR without LF ends item", "a\rb", {"a", "b"}, {false, true}},
      {"NUL dropped", std::string("a\0b\r\n", 5), {"ab"}, {true}},
      {"NUL dropped when quoted", std::string("\"a\0b\"", 5), {"ab"}, {true}},
      {"Ctrl-Z ends the data", "A\r\nB" + Z + "C\r\nD\r\n", {"A", "B"}, {false, true}},
      {"Ctrl-Z first", Z + "A\r\n", {}, {}},
      {"item of blanks before comma", "   ,x", {"", "x"}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    fx.write("T.TXT", c.data);
    fx.program().file.openForReading("T.TXT");
    ItemRun run = readAllItems(fx.program().file);
    EXPECT_EQ(run.items, c.items);
    EXPECT_EQ(run.eofAfter, c.eofAfter);
    // Holds for the cases without items too: an empty file and one of blanks fail on the first
    // read, leaving both vectors empty.
    EXPECT_EQ(run.endFailure, "Input past end of file");
    fx.program().file.closeAllFiles();
  }
}

// The end test looks for remaining bytes, not for a remaining item. Three blanks therefore give
// false here, although readItem finds no item in them and fails.
TEST(ReadItem, AtEndOfFileBeforeTheFirstRead) {
  struct Case {
    std::string data;
    bool eof;
  };
  // The last literal is split in two so that the escape ends after 1A; a, b and c are hex digits
  // and would be drawn into it.
  for (const Case& c : std::vector<Case>{{"", true}, {"   ", false}, {"\x1A" "abc", true}}) {
    ProgramFixture fx;
    fx.write("T.TXT", c.data);
    fx.program().file.openForReading("T.TXT");
    EXPECT_EQ(fx.program().file.atEndOfFile(), c.eof) << "data of " << c.data.size() << " bytes";
    EXPECT_EQ(fx.program().file.atEndOfFile(), c.eof) << "the test consumes nothing";
  }
}

// None of the item rules apply to readChar: the blank, CR, LF and NUL that readItem would trim or
// drop all come back.
TEST(ReadChar, GivesEveryByteAndStopsAtCtrlZ) {
  ProgramFixture fx;
  // The seven bytes are a blank, CR, LF, NUL, x, Ctrl-Z and y. The first five are expected back; y
  // lies behind the Ctrl-Z and is never delivered.
  fx.write("T.TXT", std::string(" \r\n\0x\x1Ay", 7));
  OpenFile& f = fx.program().file;
  f.openForReading("T.TXT");
  std::string got;
  while (!f.atEndOfFile()) got += f.readChar();
  EXPECT_EQ(got, std::string(" \r\n\0x", 5));
  // Reading past the end fails the same way for both calls, and the failed reads leave the end
  // flag true.
  EXPECT_EQ(failureOf([&] { f.readChar(); }), "Input past end of file");
  EXPECT_EQ(failureOf([&] { f.readItem(); }), "Input past end of file");
  EXPECT_TRUE(f.atEndOfFile());
}

TEST(ReadItem, LargeFileReadsEveryLineAcrossBuffers) {
  ProgramFixture fx;
  std::string data;
  const int kLines = 200000;  // several MB: well past any one buffer
  for (int i = 0; i < kLines; ++i) data += "  LINE" + std::to_string(i) + "  \r\n";
  fx.write("BIG.TXT", data);
  OpenFile& f = fx.program().file;
  f.openForReading("BIG.TXT");
  int n = 0;
  bool inOrder = true;
  while (!f.atEndOfFile()) {
    inOrder = inOrder && f.readItem() == "LINE" + std::to_string(n);
    ++n;
  }
  EXPECT_EQ(n, kLines);
  EXPECT_TRUE(inOrder);
  // The CR LF of the last line counts as read, so the position equals the full byte count and not
  // the end of the last word.
  EXPECT_EQ(f.tell(), data.size());
}

TEST(Files, TellAndSeekResumeReading) {
  ProgramFixture fx;
  fx.write("R.TXT", "one\r\ntwo\r\nthree\r\n");
  OpenFile& f = fx.program().file;
  f.openForReading("R.TXT");
  EXPECT_EQ(f.readItem(), "one");
  std::uint64_t mark = f.tell();
  // "one" and its CR LF make 5 bytes, so the mark is already the start of "two".
  EXPECT_EQ(mark, 5u);
  EXPECT_EQ(f.readItem(), "two");
  // The mark is a byte offset in the file, so it still holds after closing and opening the file
  // again, as long as the contents stay the same.
  f.closeAllFiles();
  f.openForReading("R.TXT");
  f.seek(mark);
  EXPECT_EQ(f.readItem(), "two");
  EXPECT_EQ(f.readItem(), "three");
  EXPECT_TRUE(f.atEndOfFile());
}

TEST(Files, StampChangesWithTheFile) {
  ProgramFixture fx;
  // A missing file gives an empty optional, not a Failure.
  EXPECT_FALSE(fx.program().file.stamp("R.TXT"));
  fx.write("R.TXT", "a");
  auto first = fx.program().file.stamp("r.txt");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 1u);
  // The size goes from 1 to 2, so the stamps differ even if both writes fall within the same unit
  // of file time.
  fx.write("R.TXT", "ab");
  EXPECT_NE(fx.program().file.stamp("R.TXT"), first);
}

// The changes keep the length at three bytes, and the first two also restore the time, so a check
// of size and time alone would miss them.
TEST(Files, VersionSeesEveryChangeSizeAndTimeMiss) {
  ProgramFixture fx;
  OpenFile& f = fx.program().file;
  EXPECT_FALSE(f.version("R.TXT"));
  fx.write("R.TXT", "abc");
  const fs::path host = fx.cwdHost() / "R.TXT";
  auto v = f.version("R.TXT");
  ASSERT_TRUE(v);
  f.openForReading("R.TXT");  // reading is no change
  f.readItem();
  f.closeAllFiles();
  EXPECT_EQ(f.version("r.txt"), v);
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
  };
  const Case cases[] = {
      {"same size, time put back", [](const fs::path& p) {
         const auto t = fs::last_write_time(p);
         std::ofstream(p, std::ios::binary) << "xyz";
         // The temporary stream was closed at the end of the previous statement, so no late write
         // can move the time again after it is put back.
         fs::last_write_time(p, t);
       }},
      {"another file put under the name", [](const fs::path& p) {
         const auto t = fs::last_write_time(p);
         std::ofstream(p.string() + ".new", std::ios::binary) << "xyz";
         fs::last_write_time(p.string() + ".new", t);
         // The rename replaces the old entry: name, size and time are as before, and only the file
         // behind the name is a different one.
         fs::rename(p.string() + ".new", p);
       }},
      {"only the time", [](const fs::path& p) {
         fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(host);
    auto now = f.version("R.TXT");
    ASSERT_TRUE(now);
    EXPECT_NE(now, v);
    EXPECT_EQ(f.version("R.TXT"), now);  // and steady once seen
    // The changes pile up on one file, so each case is compared with the version the case before
    // it left.
    v = now;
  }
}

TEST(WriteLine, WritesTextThenCrLf) {
  ProgramFixture fx;
  OpenFile& f = fx.program().file;
  f.openForWriting("UPDATE$");
  f.writeLine("12-23-2026");
  f.closeAllFiles();
  EXPECT_EQ(fx.read("UPDATE$"), "12-23-2026\r\n");

  const std::string longLine(300, 'x');  // never wrapped
  f.openForWriting("L.TXT");
  f.writeLine(longLine);
  // An empty line still writes its CR LF, which is why the expected text ends in two of them.
  f.writeLine("");
  f.closeAllFiles();
  EXPECT_EQ(fx.read("L.TXT"), longLine + "\r\n\r\n");
}

// No writeLine comes between opening and closing, so the emptying cannot depend on a first write.
TEST(OpenForWriting, EmptiesAnExistingFileEvenWithNothingWritten) {
  ProgramFixture fx;
  fx.write("OLD.TXT", "old contents\r\n");
  fx.program().file.openForWriting("OLD.TXT");
  fx.program().file.closeAllFiles();
  EXPECT_EQ(fx.read("OLD.TXT"), "");
}

TEST(FileNames, MatchHostEntriesIgnoringCaseAndCreateAsWritten) {
  ProgramFixture fx;
  fx.write("lower.txt", "x\r\n");
  OpenFile& f = fx.program().file;
  f.openForReading("LOWER.TXT");
  EXPECT_EQ(f.readItem(), "x");
  f.openForWriting("Lower.Txt");  // an existing entry keeps its host name
  f.writeLine("y");
  f.closeAllFiles();
  EXPECT_EQ(fx.read("lower.txt"), "y\r\n");
  // A second entry would mean that the lookup had missed lower.txt and created a new file beside
  // it.
  EXPECT_FALSE(fx.exists("Lower.Txt"));

  f.openForWriting("NewFile.TXT");
  f.closeAllFiles();
  EXPECT_TRUE(std::filesystem::exists(fx.cwdHost() / "NewFile.TXT"));
}

// The current folder is C:\AV, so C:\ROOT.TXT must land in the root of the drive and not in that
// folder, while a name without a drive resolves against the folder.
TEST(FileNames, ExplicitDrivesGoThroughTheDriveMap) {
  ProgramFixture fx(FixtureOptions{.driveA = true, .cwd = "C:\\AV"});
  OpenFile& f = fx.program().file;
  f.openForWriting("A:\\BOOT.TXT");
  f.writeLine("on a");
  f.closeAllFiles();
  EXPECT_TRUE(std::filesystem::exists(fx.driveA() / "BOOT.TXT"));
  f.openForWriting("C:\\ROOT.TXT");
  f.closeAllFiles();
  EXPECT_TRUE(std::filesystem::exists(fx.driveC() / "ROOT.TXT"));
  EXPECT_EQ(f.hostPath("X.TXT"), fx.cwdHost() / "X.TXT");
}

TEST(Files, FailureNames) {
  ProgramFixture fx;
  fx.write("RO.TXT", "x");
  ::chmod((fx.cwdHost() / "RO.TXT").c_str(), 0444);
  std::filesystem::create_directory(fx.cwdHost() / "FOLDER");
  // Writes to /dev/full fail like a full disk.
  std::filesystem::create_symlink("/dev/full", fx.cwdHost() / "FULL.TXT");
  OpenFile& f = fx.program().file;

  struct Case {
    const char* what;
    // A std::function and not a plain function pointer, because the steps capture the fixture and
    // the file object by reference.
    std::function<void()> step;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"read missing", [&] { f.openForReading("NONE.TXT"); }, "File not found"},
      {"probe missing", [&] { f.probeFile("NONE.TXT"); }, "File not found"},
      {"read in missing folder", [&] { f.openForReading("NODIR\\X.TXT"); }, "Path not found"},
      {"write in missing folder", [&] { f.openForWriting("NODIR\\X.TXT"); }, "Path not found"},
      {"unmapped drive", [&] { f.openForReading("Q:\\X.TXT"); }, "Path not found"},
      {"read a folder", [&] { f.openForReading("FOLDER"); }, "Path/File access error"},
      {"write a folder", [&] { f.openForWriting("FOLDER"); }, "Path/File access error"},
      {"write read-only", [&] { f.openForWriting("RO.TXT"); }, "Permission denied"},
      {"disk full",
       [&] {
         // The error may come with the write or only when buffered bytes go out at closing, so the
         // step holds all three calls and either place counts. The line is 131072 bytes long.
         f.openForWriting("FULL.TXT");
         f.writeLine(std::string(1 << 17, 'x'));
         f.closeAllFiles();
       },
       "Disk full"},
      {"line too long", [&] { fx.program().commands.runCommand(std::string(125, 'x')); }, "Illegal function call"},
      {"empty variable name", [&] { fx.program().env.environmentValue(""); }, "Illegal function call"},
      {"name with a blank", [&] { fx.program().env.environmentValue("A B"); }, "Illegal function call"},
      {"name with =", [&] { fx.program().env.environmentValue("A=B"); }, "Illegal function call"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf(c.step), c.failure) << c.what;
    // Frees whatever a step left open before the next case. It stands outside failureOf, so it
    // must not throw, even after the full disk.
    f.closeAllFiles();
  }
  // The refused opening must not have emptied the file.
  EXPECT_EQ(fx.read("RO.TXT"), "x");
}

// A variable that is not set and one set to nothing both give an empty string, so a caller cannot
// tell them apart.
TEST(EnvironmentValue, ExactCaseLookup) {
  ProgramFixture fx(FixtureOptions{.env = {{"WINBOOTDIR", "C:\\UPPER"}, {"EMPTY", ""}}});
  EXPECT_EQ(fx.program().env.environmentValue("winbootdir"), "");
  EXPECT_EQ(fx.program().env.environmentValue("WINBOOTDIR"), "C:\\UPPER");
  EXPECT_EQ(fx.program().env.environmentValue("EMPTY"), "");
  fx.setEnv("winbootdir", "C:\\WINDOWS");
  EXPECT_EQ(fx.program().env.environmentValue("winbootdir"), "C:\\WINDOWS");
}

TEST(PresenceTest, ReportsPresenceAndLeavesTheSlotEmpty) {
  ProgramFixture fx;
  fx.write("wget.exe", "");
  std::filesystem::create_directory(fx.cwdHost() / "DIR.EXE");
  struct Case {
    const char* name;
    bool present;
  };
  // A folder under the name and a missing parent folder both count as absent. No Failure comes
  // out, unlike probeFile, which throws for a missing file.
  for (const Case& c : std::vector<Case>{
           {"WGET.EXE", true}, {"XIRDOS32.EXE", false}, {"DIR.EXE", false}, {"NO\\X.EXE", false}}) {
    fx.state.handler = Place::ReportViewerFailed;  // a handler left attached by an earlier screen
    EXPECT_EQ(fx.program().file.present(c.name), c.present) << c.name;
    EXPECT_FALSE(fx.state.handler) << c.name;
  }
  // Nothing stays open: a file can be written straight after.
  fx.program().file.openForWriting("AFTER.TXT");
  fx.program().file.closeAllFiles();
}

// There is a single slot and no stack: attaching overwrites the earlier handler, and detaching
// does not bring it back.
TEST(Handlers, AttachReplacesAndDetachEmpties) {
  ProgramFixture fx;
  fx.program().handler.attachHandler(Place::ListFileMissing);
  fx.program().handler.attachHandler(Place::ReportViewerFailed);
  EXPECT_EQ(fx.state.handler, Place::ReportViewerFailed);
  fx.program().handler.detachHandler();
  EXPECT_FALSE(fx.state.handler);
}

TEST(SettlePause, WaitsForSixClockChanges) {
  ProgramFixture fx;
  long before = fx.clock.reads;
  fx.program().commands.settlePause();
  // Each change is one fresh reading and one that differs.
  EXPECT_EQ(fx.clock.reads - before, 12);

  // Three ticks before midnight is less than the six changes needed, so the pause must take the
  // fall back to a small reading as a change too.
  fx.clock.now = 86400.0 - 3 * testing::FakeClock::kTick;  // across midnight
  fx.program().commands.settlePause();
  EXPECT_LT(fx.clock.now, 1.0);
}

}  // namespace
}  // namespace fenru
