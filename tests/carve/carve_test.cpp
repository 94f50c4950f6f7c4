/*
 * Checks the cutting of a file into numbered pieces (AV.001, AV.002 and so on) and the joining of
 * them back into one file. Tables drive the size and name helpers directly. The tests that touch
 * files write them into a TempFolder of their own, call split and join or go through run with
 * command-line arguments, and then look at what the folder holds, so they do not depend on each
 * other's order. The last test starts the built program for its exit status and its two output
 * streams.
 */
#include "tools/carve/carve.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tool_run.h"

namespace fs = std::filesystem;
using namespace fenru::carve;

namespace {

// The same n gives the same bytes, so a test can rebuild the expected content instead of storing
// it. i * 131 alone would repeat every 256 bytes; adding i / 7 stretches that to 1792. Within 999
// bytes, each 100-byte piece therefore starts with a different value, and a join in the wrong
// order shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // directory_iterator promises no order; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(CarveSize, ParsesBytesAndKilobytes) {
  // K counts 1024 bytes: 1400 * 1024 = 1433600. The last row would still fit in 64 bits after that
  // step (about 1.02e17), so its nullopt asks for a limit well below what the type can hold.
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"1400K", 1433600}, {"1400k", 1433600}, {"1", 1},         {"1457664", 1457664},
      {"0", std::nullopt}, {"0K", std::nullopt}, {"K", std::nullopt}, {"", std::nullopt},
      {"14X", std::nullopt}, {"-5", std::nullopt}, {"1.5K", std::nullopt},
      {"99999999999999K", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << c.text;
}

TEST(CarveSize, AlwaysAtLeastThreePieces) {
  using V = std::vector<std::uint64_t>;
  // Full pieces come first, then the rest, then zeros up to three: 11 at 10 gives 10, 1, 0. From
  // three pieces on, an exact multiple gets no empty extra: 30 gives three pieces, 31 gives four.
  const struct {
    std::uint64_t total, max;
    V sizes;
  } cases[] = {
      {0, 10, {0, 0, 0}},       {5, 10, {5, 0, 0}},          {10, 10, {10, 0, 0}},
      {11, 10, {10, 1, 0}},     {25, 10, {10, 10, 5}},       {30, 10, {10, 10, 10}},
      {31, 10, {10, 10, 10, 1}},
      // The AV.ZIP range that fills exactly three floppies.
      {2867201, 1433600, {1433600, 1433600, 1}},
      {4300800, 1433600, {1433600, 1433600, 1433600}},
      {4300801, 1433600, {1433600, 1433600, 1433600, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieceSizes(c.total, c.max), c.sizes) << c.total;
}

TEST(CarveNames, PlainDosNamesOnly) {
  for (const char* ok : {"AV.ZIP", "av.zip", "AV", "ABCDEFGH.XYZ", "A-1_$.Z~"})
    EXPECT_TRUE(isPlainName(ok)) << ok;
  // Nine letters before the dot or four after it are too many, and a dot needs something on both
  // sides. Drives, folders, wildcards, blanks and a second dot are refused as well.
  for (const char* bad : {"", ".ZIP", "AV.", "ABCDEFGHI.ZIP", "AV.ZIPX", "C:AV.ZIP",
                          "SUB\\AV.ZIP", "sub/av.zip", "AV*.ZIP", "A?.ZIP", "A B.ZIP", "A.B.C"})
    EXPECT_FALSE(isPlainName(bad)) << bad;
  // The base name goes to upper case and the number, padded to three digits, takes the extension's
  // place; a name without an extension simply gains one.
  EXPECT_EQ(pieceName("av.zip", 1), "AV.001");
  EXPECT_EQ(pieceName("DATA", 12), "DATA.012");
}

TEST(CarveSplitJoin, RoundTripsEveryShapeOfSet) {
  // Sizes around the piece size of 100: fewer than three pieces, exactly three, more.
  for (std::size_t total : {0u, 1u, 99u, 100u, 101u, 250u, 300u, 301u, 999u}) {
    TempFolder t;
    const std::string data = pattern(total);
    put(t.path() / "AV.ZIP", data);
    auto s = split(t.path(), "AV.ZIP", 100);
    ASSERT_TRUE(s) << s.error().message;
    // Adding 99 rounds the division up: 301 bytes need 4 pieces and 999 need 10, while 0 to 300
    // stay at the minimum of 3.
    const std::size_t pieces = std::max<std::size_t>(3, (total + 99) / 100);
    for (std::size_t n = 1; n <= pieces; ++n) {
      ASSERT_TRUE(fs::exists(t.path() / pieceName("AV.ZIP", n))) << total << " piece " << n;
      EXPECT_LE(fs::file_size(t.path() / pieceName("AV.ZIP", n)), 100u);
    }
    EXPECT_FALSE(fs::exists(t.path() / pieceName("AV.ZIP", pieces + 1))) << total;
    EXPECT_EQ(get(t.path() / "AV.ZIP"), data) << "the input is never touched";

    // With the input gone, the comparison after the join can only pass on a file that join itself
    // has written.
    fs::remove(t.path() / "AV.ZIP");
    auto j = join(t.path(), "AV.ZIP");
    ASSERT_TRUE(j) << j.error().message;
    EXPECT_EQ(get(t.path() / "AV.ZIP"), data) << total;
  }
}

TEST(CarveSplitJoin, FloppySizedPiecesFromTheCommandLine) {
  TempFolder t;
  // Two floppies of 1433600 bytes and one byte more, so the third piece holds exactly 1 byte. The
  // switches are given once as /s and once as /J to show that their case does not matter.
  const std::string data = pattern(2867201);
  put(t.path() / "AV.ZIP", data);
  ASSERT_TRUE(run(t.path(), {"/s", "AV.ZIP", "1400K"}));
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"AV.001", "AV.002", "AV.003", "AV.ZIP"}));
  EXPECT_EQ(fs::file_size(t.path() / "AV.001"), 1433600u);
  EXPECT_EQ(fs::file_size(t.path() / "AV.003"), 1u);
  fs::remove(t.path() / "AV.ZIP");
  ASSERT_TRUE(run(t.path(), {"/J", "av.zip"}));
  EXPECT_EQ(get(t.path() / "AV.ZIP"), data);
}

TEST(CarveSplitJoin, NamesAreMatchedWithoutCase) {
  TempFolder t;
  put(t.path() / "av.zip", pattern(250));
  ASSERT_TRUE(split(t.path(), "AV.ZIP", 100));
  // This test needs a file system that tells case apart: the set becomes mixed (AV.001, av.002,
  // AV.003), and av.zip is a different file from the AV.ZIP that join writes. On a file system
  // that ignores case the last check would find AV.ZIP under the old name and fail.
  fs::rename(t.path() / "AV.002", t.path() / "av.002");
  put(t.path() / "av.zip", "old");
  ASSERT_TRUE(join(t.path(), "Av.Zip"));
  EXPECT_EQ(get(t.path() / "AV.ZIP"), pattern(250));
  EXPECT_FALSE(fs::exists(t.path() / "av.zip")) << "the old file is replaced, not kept beside";
}

TEST(CarveSplitJoin, StalePiecesOfAnEarlierSetAreRemoved) {
  TempFolder t;
  put(t.path() / "AV.ZIP", pattern(450));
  ASSERT_TRUE(split(t.path(), "AV.ZIP", 100));  // five pieces
  // 120 bytes make pieces of 100, 20 and 0, so AV.004 and AV.005 from the 450-byte set no longer
  // belong. The join below must return the 120 bytes with nothing of the old set behind them.
  put(t.path() / "AV.ZIP", pattern(120));
  auto s = split(t.path(), "AV.ZIP", 100);
  ASSERT_TRUE(s);
  EXPECT_FALSE(fs::exists(t.path() / "AV.004"));
  EXPECT_FALSE(fs::exists(t.path() / "AV.005"));
  fs::remove(t.path() / "AV.ZIP");
  ASSERT_TRUE(join(t.path(), "AV.ZIP"));
  EXPECT_EQ(get(t.path() / "AV.ZIP"), pattern(120));
}

TEST(CarveErrors, RefusedWithAMessageAndNothingChanged) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // made with 100 bytes each, AV.002 with 40
    std::vector<std::string> args;
    // nullptr leaves the wording open; the message must still not be empty.
    const char* message;
  } cases[] = {
      {"no input", {}, {"/S", "AV.ZIP", "1400K"}, "File not found - AV.ZIP"},
      {"bad size", {"AV.ZIP"}, {"/S", "AV.ZIP", "14MB"}, "Invalid piece size - 14MB"},
      {"path in name", {"AV.ZIP"}, {"/S", "C:\\AV.ZIP", "1K"}, "Invalid file name - C:\\AV.ZIP"},
      {"piece is the input", {"AV.001"}, {"/S", "AV.001", "10"}, "Piece AV.001 would overwrite AV.001"},
      {"too many pieces", {"AV.ZIP"}, {"/S", "AV.ZIP", "1"},
       "Too many pieces for AV.ZIP - use a larger size"},
      {"no pieces", {}, {"/J", "AV.ZIP"}, "Missing piece AV.001"},
      {"gap", {"AV.001", "AV.003"}, {"/J", "AV.ZIP"}, "Missing piece AV.002"},
      {"short middle piece", {"AV.001", "AV.002", "AV.003"}, {"/J", "AV.ZIP"},
       "Piece AV.002 has the wrong size - damaged or incomplete copy"},
      {"join onto a piece", {"AV.001", "AV.002"}, {"/J", "AV.002"}, nullptr},
      {"usage", {}, {"/X", "AV.ZIP"}, nullptr},
      {"missing size", {"AV.ZIP"}, {"/S", "AV.ZIP"}, nullptr},
  };
  for (const auto& c : cases) {
    TempFolder t;
    // The 40 bytes make AV.002 short while AV.003 still holds 100, which join must refuse. A short
    // piece is fine when only empty ones follow, as with the 100, 20 and 0 of the test above.
    for (const std::string& f : c.files) put(t.path() / f, pattern(f == "AV.002" ? 40 : 100));
    // "too many pieces": 64 GB (sparse) at 1 byte a piece, refused without listing them all.
    if (std::string(c.what) == "too many pieces") fs::resize_file(t.path() / "AV.ZIP", 1ull << 36);
    // Taken after the files are set up and compared by name: a refused command may neither add,
    // remove nor rename a file.
    const auto before = listing(t.path());
    auto r = run(t.path(), c.args);
    // An assert, not an expectation, so that error() is not asked of a result that succeeded.
    ASSERT_FALSE(r) << c.what;
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
    EXPECT_FALSE(r.error().message.empty()) << c.what;
    EXPECT_EQ(listing(t.path()), before) << c.what;
  }
}

TEST(CarveProgram, ReportsOnStdoutAndFailsWithStatusOne) {
  TempFolder t;
  put(t.path() / "AV.ZIP", pattern(10));
  // 10 bytes at 4 a piece give 4, 4 and 2, hence the 2 bytes reported for AV.003. Lines end in CR
  // LF, as DOS programs write them.
  ToolRun ok = runTool(t.path(), std::string(FENRU_CARVE_BIN) + " /S AV.ZIP 4");
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("AV.003  2 bytes\r\n"), std::string::npos) << ok.out;
  EXPECT_EQ(ok.err, "");

  // A failure speaks on the error stream only; standard output stays empty.
  ToolRun bad = runTool(t.path(), std::string(FENRU_CARVE_BIN) + " /J NONE.ZIP");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Missing piece NONE.001\r\n");
}
