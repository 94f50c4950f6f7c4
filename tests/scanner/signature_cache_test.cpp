/*
 * Checks that signature databases give the same engine whether compiled from their text or read
 * back from the cache, and that the cache is dropped when it no longer fits them. Each test writes
 * small databases into a fresh folder and loads them, often twice: the first load compiles and
 * writes the cache, the second should come from it. The tests then compare signatures, counts and
 * diagnostics, and scan short strings to see that the engine really matches. The last tests cover
 * which folders and files are taken as databases and what is said about the others.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tools/scanner/signature_cache.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder with three signatures in two databases, and removes it afterwards
// with whatever cache was written there. The folder must start empty of a cache, since the tests
// count on their first load being a cold one.
class SignatureCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenru-cache-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The bodies are hex: One is ABCDE, Two is QR, any one byte, then TU. Three in the next file
    // is abcd, a gap of any length, then zz. The extension counts in either case, and NOTES.TXT is
    // there to be passed over.
    write("XIR1.AVC", "One:0:*:4142434445\nTwo:0:*:5152??5455\n");
    write("xir2.avc", "Three:0:*:61626364*7a7a\n");
    write("NOTES.TXT", "Ignored:0:*:4142\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Feeds the whole string as one piece and returns the names found. finish gets no reader here,
  // so a test whose signatures need to look at the data again, as the regex one does, drives the
  // matcher itself.
  std::vector<std::string> scan(const CompiledDatabase& db, const std::string& data) {
    StreamMatcher m(db);
    m.begin(data.size(), true);
    m.feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    return m.finish();
  }
  // Uses EXPECT because gtest's fatal assertions work only in functions that return void.
  LoadedDatabases load() {
    auto r = loadDatabases(dir_);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return std::move(*r);
  }
  fs::path dir_;
};

TEST_F(SignatureCache, WarmStartComesFromTheCacheAndMatchesTheSame) {
  auto cold = load();
  EXPECT_FALSE(cold.fromCache);
  EXPECT_EQ(cold.cacheNote, "");
  EXPECT_EQ(cold.db.signatureCount(), 3u);
  ASSERT_TRUE(fs::exists(dir_ / kCacheFileName));
  auto warm = load();
  EXPECT_TRUE(warm.fromCache);
  // Equality covers the compiled signatures as a whole; the scan below shows in addition that an
  // engine built from the cache still finds plain, wildcard and gapped bodies.
  EXPECT_EQ(warm.db.signatures(), cold.db.signatures());
  EXPECT_EQ(databasesDigest(warm), databasesDigest(cold));
  EXPECT_EQ(databasesDigest(cold).size(), 64u);
  EXPECT_EQ(scan(warm.db, "xxABCDEyyQRxTUabcd..zz"), (std::vector<std::string>{"One", "Two", "Three"}));
}

// Hash lists wait outside memory while the engine is compiled; *.AVC hashes then join them.
TEST_F(SignatureCache, HashListsAndAvcHashesEndInOneTableColdAndWarm) {
  // The hash is the MD5 of "hello" and 5 its length. With the three signatures of the fixture,
  // this file adds two and the lists one each, while the line "nothex" becomes a diagnostic: 3 + 2
  // + 1 + 1 = 7.
  write("XIR3.AVC", "5d41402abc4b2a76b9719d911017c592:5:AvcHello\nFour:0:*:7071\n");
  write("more.hdb", "5d41402abc4b2a76b9719d911017c592:5:ListHello\nnothex:5:Broken\n");
  write("more.hsb", "7d793037a0760186574b0282f2f435e7:*:ListWorld:73\n");
  auto cold = load();
  ASSERT_FALSE(cold.fromCache);
  EXPECT_EQ(cold.cacheNote, "");
  auto warm = load();
  ASSERT_TRUE(warm.fromCache);
  EXPECT_EQ(warm.db.signatures(), cold.db.signatures());
  for (const auto* db : {&cold.db, &warm.db}) {
    EXPECT_EQ(db->signatureCount(), 7u);
    // Both lines name the same hash and both are reported, the list's before the *.AVC one, in the
    // cold engine and the warm one alike.
    EXPECT_EQ(scan(*db, "hello"), (std::vector<std::string>{"ListHello", "AvcHello"}));
    EXPECT_EQ(scan(*db, "world"), std::vector<std::string>{"ListWorld"});
    // One more byte makes another hash, so an entry with * for its size still matches only the
    // exact contents.
    EXPECT_EQ(scan(*db, "world\n"), std::vector<std::string>{});
    ASSERT_EQ(db->signatures().diagnostics.size(), 1u);
    EXPECT_EQ(db->signatures().diagnostics[0].file, "more.hdb");
    EXPECT_EQ(db->signatures().diagnostics[0].line, 2);
  }
  // Hash lists alone: the table stays a view of what was written, and the cache holds the same.
  fs::remove(dir_ / "XIR3.AVC");
  auto alone = load();
  ASSERT_FALSE(alone.fromCache);
  EXPECT_EQ(scan(alone.db, "hello"), std::vector<std::string>{"ListHello"});
  auto again = load();
  ASSERT_TRUE(again.fromCache);
  EXPECT_EQ(again.db.signatures(), alone.db.signatures());
  EXPECT_EQ(scan(again.db, "world"), std::vector<std::string>{"ListWorld"});
}

// A hash list of many pieces, parsed side by side: the lines keep their numbers and their order.
TEST_F(SignatureCache, ALongHashListKeepsItsLineNumbersAndOrder) {
  std::string text;
  const int lines = 200000;
  for (int i = 1; i <= lines; ++i) {
    char line[96];
    // The two equal hashes stand near the start and the end, so they come from different pieces
    // and must still be reported in file order. The other lines have sizes from 100 to 106, which
    // the 5 bytes of "hello" can never match.
    if (i == 10 || i == 190000)
      std::snprintf(line, sizeof line, "5d41402abc4b2a76b9719d911017c592:5:Dup-%c\n", i == 10 ? 'A' : 'B');
    else if (i == 150000)
      std::snprintf(line, sizeof line, "not-a-hash:5:Broken\n");
    else
      std::snprintf(line, sizeof line, "%032x:%d:Many-%d\n", i, 100 + i % 7, i);
    text += line;
  }
  ASSERT_GT(text.size(), 8u << 20) << "more than two pieces";
  write("long.hdb", text);
  for (int round = 0; round < 2; ++round) {
    auto loaded = load();
    EXPECT_EQ(loaded.fromCache, round == 1);
    // One of the 200000 lines is broken, so 199999 join the fixture's three.
    EXPECT_EQ(loaded.db.signatureCount(), 3u + lines - 1);
    EXPECT_EQ(scan(loaded.db, "hello"), (std::vector<std::string>{"Dup-A", "Dup-B"}));
    const auto& d = loaded.db.signatures().diagnostics;
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].file, "long.hdb");
    // The broken line lies behind the first piece, so its number is right only if the lines of the
    // pieces before it are added.
    EXPECT_EQ(d[0].line, 150000);
  }
}

// Bodies are looked over in chunks side by side at a warm start; a line whose variants straddle
// two chunks still counts once, and a body of the last chunk is built and found.
TEST_F(SignatureCache, ManyBodiesWithVariantsCountAndMatchTheSameWarm) {
  std::string text;
  const int lines = 3000;  // three variants each: the chunks' edges fall inside lines
  for (int i = 0; i < lines; ++i) {
    char line[96];
    // The number makes each line's first four bytes its own, and the three alternatives have
    // different lengths. The count of signatures goes by lines, that of bodies by variants.
    std::snprintf(line, sizeof line, "Alt-%d:0:*:%08x(61|6263|646566)7a7a\n", i, 0x10000000 + i);
    text += line;
  }
  write("alts.ndb", text);
  std::size_t coldCount = 0;
  for (int round = 0; round < 2; ++round) {
    auto loaded = load();
    EXPECT_EQ(loaded.fromCache, round == 1);
    EXPECT_EQ(loaded.db.signatureCount(), 3u + lines);
    if (round == 0) coldCount = loaded.db.signatures().bodies.size();
    else EXPECT_EQ(loaded.db.signatures().bodies.size(), coldCount);
    char hit[32];
    // The last line's prefix is 0x10000000 + 2999 = 10000bb7; turned into four bytes and followed
    // by "def" and "zz" it is the third variant of that line, among the last bodies to be built.
    std::snprintf(hit, sizeof hit, "%08x", 0x10000000 + lines - 1);
    std::string data;
    for (int k = 0; k < 8; k += 2) data += char(std::stoi(std::string(hit + k, 2), nullptr, 16));
    EXPECT_EQ(scan(loaded.db, "--" + data + "defzz--"), std::vector<std::string>{"Alt-" + std::to_string(lines - 1)});
  }
  EXPECT_GT(coldCount, 2u * 2048) << "more than two chunks of bodies";
}

TEST_F(SignatureCache, AnyChangeToTheDatabasesRebuilds) {
  const auto first = load().digest;
  // Same size and same time, other contents: only the contents digest tells.
  struct stat before {};
  ::stat((dir_ / "XIR1.AVC").c_str(), &before);
  // Only the last hex digit of One changes, from ABCDE to ABCDF, so the size stays the same; the
  // times saved above are put back after the write.
  write("XIR1.AVC", "One:0:*:4142434446\nTwo:0:*:5152??5455\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, (dir_ / "XIR1.AVC").c_str(), times, 0);
  auto edited = load();
  EXPECT_FALSE(edited.fromCache);
  EXPECT_NE(edited.digest, first);
  EXPECT_EQ(scan(edited.db, "ABCDE"), std::vector<std::string>{});
  EXPECT_EQ(scan(edited.db, "ABCDF"), std::vector<std::string>{"One"});
  // The rebuild also replaced the cache, so the next load is warm again.
  EXPECT_TRUE(load().fromCache);

  write("XIR3.AVC", "Four:0:*:7071\n");  // a new file
  auto added = load();
  EXPECT_FALSE(added.fromCache);
  EXPECT_EQ(added.db.signatureCount(), 4u);
  fs::remove(dir_ / "XIR3.AVC");  // a file gone
  auto removed = load();
  // The files are again those of an earlier load, but the cache now holds the set with Four in it,
  // so it does not fit and is rebuilt.
  EXPECT_FALSE(removed.fromCache);
  EXPECT_EQ(removed.db.signatureCount(), 3u);
}

TEST_F(SignatureCache, DamagedCacheIsRebuiltNotTrusted) {
  load();
  const auto cache = dir_ / kCacheFileName;
  // Taken from the intact cache, before the first damage; the first two cases use it as an offset
  // and a length.
  const auto size = fs::file_size(cache);
  struct Damage {
    const char* what;
    std::function<void()> apply;
  } damages[] = {
      {"flipped byte in the payload", [&] {
         // Opened for reading and writing so that the file keeps its contents; opening for output
         // alone would empty it, and this would be the "empty" case.
         std::fstream f(cache, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(std::streamoff(size - 10));
         f.put('\x5a');
       }},
      {"cut short", [&] { fs::resize_file(cache, size / 2); }},
      {"empty", [&] { fs::resize_file(cache, 0); }},
      {"garbage", [&] { std::ofstream(cache, std::ios::binary) << std::string(4096, '\x7f'); }},
  };
  // Each round starts from a good cache, since the round before ended with a rebuild that its last
  // check loaded.
  for (const auto& d : damages) {
    d.apply();
    auto r = load();
    EXPECT_FALSE(r.fromCache) << d.what;
    EXPECT_EQ(scan(r.db, "ABCDE"), std::vector<std::string>{"One"}) << d.what;
    EXPECT_TRUE(load().fromCache) << d.what << ": the rebuilt cache is good again";
  }
}

TEST_F(SignatureCache, MalformedLinesSurviveTheCache) {
  write("BAD.AVC", "Good:0:*:4142\nBad:0:*:41Z2\n");
  auto cold = load();
  auto warm = load();
  ASSERT_TRUE(warm.fromCache);
  ASSERT_EQ(warm.db.signatures().diagnostics.size(), 1u);
  EXPECT_EQ(warm.db.signatures().diagnostics[0].file, "BAD.AVC");
  EXPECT_EQ(warm.db.signatures().diagnostics[0].line, 2);
}

TEST_F(SignatureCache, RegexSubsignaturesSurviveTheCache) {
  // Rx wants HEAD and exactly two hits of the expression. In the 13 bytes scanned below, EOF-9 is
  // offset 4; ABBC at 5 and abc at 10 both lie in the nine bytes from there, the first found only
  // because case is ignored. The second line has an open parenthesis and ends as the one
  // diagnostic.
  write("fentest.ldb", "Rx;Target:0;0&1=2;48454144;EOF-9,9:0/ab+c/gie\nBad;Target:0;0&1;48454144;0/(/\n");
  auto cold = load();
  auto warm = load();
  ASSERT_TRUE(warm.fromCache);
  EXPECT_EQ(warm.db.signatures(), cold.db.signatures());
  ASSERT_EQ(warm.db.signatures().regexes.size(), 1u);
  ASSERT_EQ(warm.db.signatures().diagnostics.size(), 1u);
  const std::string data = "HEAD ABBC abc";
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  StreamMatcher m(warm.db);
  m.begin(data.size(), true);
  m.feed(all);
  // Hands the matcher the bytes from the first offset up to, not including, the second, for
  // expressions that are run once the data has been fed.
  auto found = m.finish([&](std::uint64_t from, std::uint64_t to) -> Result<std::span<const std::uint8_t>> {
    return all.subspan(from, to - from);
  });
  EXPECT_EQ(found, std::vector<std::string>{"Rx"});
}

TEST_F(SignatureCache, UnwritableFolderFallsBackToTheUserCache) {
  // The cache's own name taken by a folder: nothing can be written beside the databases.
  fs::create_directory(dir_ / kCacheFileName);
  // Not created here: the loader has to make this folder itself when it first writes to it.
  const auto user = dir_ / "user-cache";
  auto cold = loadDatabases(dir_, {}, user);
  ASSERT_TRUE(cold.ok());
  EXPECT_FALSE(cold->fromCache);
  EXPECT_EQ(cold->cacheNote, "");
  auto warm = loadDatabases(dir_, {}, user);
  ASSERT_TRUE(warm.ok());
  EXPECT_TRUE(warm->fromCache);
  EXPECT_EQ(scan(warm->db, "ABCDE"), std::vector<std::string>{"One"});
  // Checked like the other: a damaged copy is rebuilt, a changed database too.
  ASSERT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 1);
  // The cache's name in the user folder is not fixed by the test, so it is taken from the only
  // entry there.
  const auto file = fs::directory_iterator(user)->path();
  fs::resize_file(file, fs::file_size(file) - 1);
  EXPECT_FALSE(loadDatabases(dir_, {}, user)->fromCache);
  EXPECT_TRUE(loadDatabases(dir_, {}, user)->fromCache);
  write("XIR1.AVC", "One:0:*:4142434446\n");
  auto edited = loadDatabases(dir_, {}, user);
  EXPECT_FALSE(edited->fromCache);
  EXPECT_EQ(scan(edited->db, "ABCDF"), std::vector<std::string>{"One"});
  // Without a user cache the failure is a note, not an error.
  auto none = loadDatabases(dir_);
  ASSERT_TRUE(none.ok());
  EXPECT_NE(none->cacheNote, "");
}

TEST_F(SignatureCache, FurtherFoldersAddTheirDatabases) {
  const auto more = dir_ / "more";
  fs::create_directory(more);
  std::ofstream(more / "extra.ndb") << "Extra:0:*:7a7a7a7a\n";
  std::ofstream(more / "IGNORED.AVC") << "NotMine:0:*:7b7b7b7b\n";  // *.AVC only in its own folder
  auto r = loadDatabases(dir_, {more, dir_ / "missing"});
  ASSERT_TRUE(r.ok());
  // Three of the fixture's and Extra. The scanned text also holds the bytes of NotMine, so reading
  // the *.AVC of a further folder would show up in the result as well as in the count.
  EXPECT_EQ(r->db.signatureCount(), 4u);
  EXPECT_EQ(scan(r->db, "zzzz{{{{"), std::vector<std::string>{"Extra"});
  // A missing further folder is reported by name but does not make the load fail.
  ASSERT_EQ(r->problems.size(), 1u);
  EXPECT_NE(r->problems[0].find("missing"), std::string::npos);
  // Folders are split at colons: the empty places between two colons and after the last give no
  // folder, and a blank belongs to the name.
  EXPECT_EQ(databaseFolders("/a::/b c:"), (std::vector<fs::path>{"/a", "/b c"}));
}

TEST_F(SignatureCache, NoDatabasesIsAnErrorThatNamesEveryPlaceAndFormat) {
  // NOTES.TXT stays behind, so the folder is not empty, only without a database.
  for (auto n : {"XIR1.AVC", "xir2.avc"}) fs::remove(dir_ / n);
  fs::create_directory(dir_ / "more");
  auto r = planDatabases({{dir_, DatabasePlace::Kind::Own}, {dir_ / "more", DatabasePlace::Kind::Setting}});
  ASSERT_FALSE(r.ok());
  for (const auto& said : {dir_.string() + " (the scanner's folder)",
                           (dir_ / "more").string() + " (FENRU_SCAN_DATABASES)", std::string("*.AVC"),
                           std::string(".ldb"), std::string(".cud")})
    EXPECT_NE(r.error().message.find(said), std::string::npos) << r.error().message;
}

// What is named like a database but is no file is said and skipped; what -d names is read
// whatever folder it lies in, and a -d that names no database is an error.
TEST_F(SignatureCache, EntriesNamedLikeDatabasesThatAreNoFilesAndWhatDashDNames) {
  const fs::path more = dir_ / "more";
  fs::create_directory(more);
  // Opening a FIFO for reading waits until someone writes to it, so the kind of the entry has to
  // be known before it is opened.
  ASSERT_EQ(::mkfifo((more / "pipe.hdb").c_str(), 0644), 0);
  fs::create_directory(more / "folder.ndb");
  fs::create_symlink("/nonexistent", more / "dead.ldb");
  std::ofstream(more / "real.ndb") << "Real:0:*:72656164\n";
  auto r = planDatabases(dir_, {more});
  ASSERT_TRUE(r.ok());
  // The notes come sorted by name, not in the order the entries were made.
  EXPECT_EQ(r->notes, (std::vector<std::string>{
                          "Database " + (more / "dead.ldb").string() + ": a broken symbolic link, not a file - skipped",
                          "Database " + (more / "folder.ndb").string() + ": a folder, not a file - skipped",
                          "Database " + (more / "pipe.hdb").string() + ": a FIFO, not a file - skipped"}));
  auto loaded = loadPlanned(*r);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->db.signatureCount(), 4u);

  using K = DatabasePlace::Kind;
  // One good database among four names is enough for a plan; the other three become problems, in
  // the order they were given.
  auto named = planDatabases({{more / "real.ndb", K::Named}, {more / "pipe.hdb", K::Named},
                              {dir_ / "NOTES.TXT", K::Named}, {dir_ / "gone.ndb", K::Named}});
  ASSERT_TRUE(named.ok());
  ASSERT_EQ(named->problems.size(), 3u);
  EXPECT_NE(named->problems[0].find("pipe.hdb: a FIFO, not a file"), std::string::npos);
  EXPECT_NE(named->problems[1].find("NOTES.TXT: not a database"), std::string::npos);
  EXPECT_NE(named->problems[2].find("gone.ndb"), std::string::npos);
  auto one = loadPlanned(*named);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->db.signatureCount(), 1u) << "the scanner's own folder is not read with -d";
}

}  // namespace
}  // namespace fenru::scanner
