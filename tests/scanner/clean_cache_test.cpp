#include "tools/scanner/clean_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fenru::scanner {
namespace {

namespace fs = std::filesystem;

std::int64_t nowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A run that starts well after every file below was last changed, unless a case says otherwise.
const std::int64_t kLater = nowNs() + 60'000'000'000;

class CleanCacheTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/fenru-clean-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
  }
  FileStamp stamp(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return FileStamp::of(st);
  }
  CleanCache open(std::int64_t runStart = kLater, std::uint64_t profile = 1) {
    return CleanCache::open(path(kCleanCacheName), digest_, profile, runStart);
  }
  // Scans "the tree" with a fresh cache: remembers every file as clean and saves.
  void remember(std::initializer_list<const char*> names) {
    auto c = open();
    for (auto n : names) c.remember(stamp(n), 3);
    ASSERT_EQ(c.save(), "");
  }
  fs::path dir_;
  std::string digest_ = "digest one";
};

TEST_F(CleanCacheTest, AnUnchangedFileIsKnownAcrossRunsAndEveryChangeForgetsIt) {
  struct Case {
    const char* what;
    std::function<void(CleanCacheTest&)> change;
  };
  const Case cases[] = {
      {"unchanged", [](CleanCacheTest&) {}},
      {"same-size rewrite, times put back",
       [](CleanCacheTest& t) {
         struct stat st {};
         ::stat(t.path("F").c_str(), &st);
         t.write("F", "BBBB");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, t.path("F").c_str(), times, 0);
       }},
      {"touch", [](CleanCacheTest& t) { ::utimensat(AT_FDCWD, t.path("F").c_str(), nullptr, 0); }},
      {"renamed over by another file",
       [](CleanCacheTest& t) {
         t.write("G", "AAAA");
         fs::rename(t.path("G"), t.path("F"));
       }},
      {"replaced: removed and written again",
       [](CleanCacheTest& t) {
         fs::remove(t.path("F"));
         t.write("F", "AAAA");
       }},
      {"attributes changed", [](CleanCacheTest& t) { ::chmod(t.path("F").c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    write("F", "AAAA");
    remember({"F"});
    // The file system stamps times from a clock that moves in ticks of a few milliseconds: the
    // change comes in a later tick, as it would for a file recorded at least two seconds ago.
    const auto recorded = stamp("F");
    for (timespec t{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &t) == 0 &&
                       std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec <= recorded.ctimeNs;)
      ::usleep(1000);
    c.change(*this);
    auto cache = open();
    const bool unchanged = std::string(c.what) == "unchanged";
    EXPECT_EQ(cache.clean(stamp("F")).has_value(), unchanged) << c.what;
    if (unchanged) {
      EXPECT_EQ(*cache.clean(stamp("F")), 3u) << "members kept";
    }
    fs::remove(path("F"));
    fs::remove(path(kCleanCacheName));
  }
}

TEST_F(CleanCacheTest, OtherDatabasesOrOtherUnpackingDoNotCount) {
  write("F", "AAAA");
  remember({"F"});
  EXPECT_FALSE(open(kLater, 2).clean(stamp("F"))) << "other unpacking settings";
  EXPECT_TRUE(open(kLater, 1).clean(stamp("F")));
  digest_ = "digest two";
  auto other = open();
  EXPECT_FALSE(other.clean(stamp("F"))) << "other databases";
  EXPECT_FALSE(other.damaged());
  ASSERT_EQ(other.save(), "");
  digest_ = "digest one";
  EXPECT_FALSE(open().clean(stamp("F"))) << "the old record was dropped";
}

// A second run forgets one file, learns a new one and one changed, and keeps the rest.
TEST_F(CleanCacheTest, WhatARunLearnsIsMergedIntoTheRecord) {
  for (auto n : {"A", "B", "C", "D"}) write(n, n);
  remember({"A", "B", "C"});
  const auto oldA = stamp("A");
  write("A", "aa");  // changed
  {
    auto c = open();
    EXPECT_FALSE(c.clean(stamp("A")));
    c.remember(stamp("A"), 5);
    c.forget(stamp("B"));
    c.stillClean(stamp("C"));
    c.remember(stamp("D"), 1);
    ASSERT_EQ(c.save(), "");
  }
  auto c = open();
  EXPECT_EQ(c.clean(stamp("A")), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(c.clean(oldA));
  EXPECT_FALSE(c.clean(stamp("B")));
  EXPECT_EQ(c.clean(stamp("C")), std::optional<std::uint64_t>(3));
  EXPECT_EQ(c.clean(stamp("D")), std::optional<std::uint64_t>(1));
}

// A file changed in the last moments before the run may change again within the same tick of
// the file system's clock without its stamp moving.
TEST_F(CleanCacheTest, AFileChangedJustBeforeTheRunIsNotRemembered) {
  write("F", "AAAA");
  const auto f = stamp("F");
  for (std::int64_t afterChange : {std::int64_t(0), CleanCache::kSettleNs - 1, CleanCache::kSettleNs + 1}) {
    fs::remove(path(kCleanCacheName));
    auto c = open(f.ctimeNs + afterChange);
    c.remember(f, 0);
    EXPECT_FALSE(c.clean(f)) << "the record read at the start is what counts in a run";
    ASSERT_EQ(c.save(), "");
    EXPECT_EQ(open().clean(f).has_value(), afterChange > CleanCache::kSettleNs) << afterChange;
  }
}

// An infected file scanned to the end is known for what was found in it, members and all, so
// that a rescan need not read it (nor load the databases for it).
TEST_F(CleanCacheTest, WhatWasFoundInAFileIsKnownToo) {
  write("F", "AAAA");
  write("G", "CCCC");
  KnownResult found;
  found.members = 4;
  found.container = true;
  found.findings = {{{"INNER.ZIP", "deep/e.com"}, "Sig.One"}, {{}, "Sig:Two\r\n"}};
  {
    auto c = open();
    c.remember(stamp("F"), found);
    c.remember(stamp("G"), 2);
    ASSERT_EQ(c.save(), "");
  }
  auto c = open();
  EXPECT_FALSE(c.damaged());
  EXPECT_EQ(c.known(stamp("F")), std::optional<KnownResult>(found));
  EXPECT_FALSE(c.clean(stamp("F"))) << "infected is not clean";
  EXPECT_EQ(c.clean(stamp("G")), std::optional<std::uint64_t>(2));
  EXPECT_EQ(c.known(stamp("G"))->findings.size(), 0u);

  // Kept across a save that changes other entries.
  c.stillClean(stamp("F"));
  c.forget(stamp("G"));
  ASSERT_EQ(c.save(), "");
  EXPECT_EQ(open().known(stamp("F")), std::optional<KnownResult>(found));
  EXPECT_FALSE(open().known(stamp("G")));

  // A run that looks for every signature reads it again; a clean file stays known to it.
  auto all = CleanCache::open(path(kCleanCacheName), digest_, 1, kLater, true);
  EXPECT_FALSE(all.known(stamp("F")));
  all.remember(stamp("G"), 2);
  ASSERT_EQ(all.save(), "");
  EXPECT_TRUE(open().clean(stamp("G")));

  // A record an earlier version wrote is of no use, and is not called damaged.
  {
    std::string old = std::string("FENRUCL\x01", 8) + std::string(40 + 32, '\0');
    std::ofstream(path(kCleanCacheName), std::ios::binary | std::ios::trunc) << old;
    auto earlier = open();
    EXPECT_FALSE(earlier.damaged());
    EXPECT_FALSE(earlier.known(stamp("F")));
    earlier.remember(stamp("F"), found);
    ASSERT_EQ(earlier.save(), "");
  }

  // A damaged block of findings is no verdict at all.
  std::string bytes;
  {
    std::ifstream in(path(kCleanCacheName), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = bytes.find("Sig.One");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  std::ofstream(path(kCleanCacheName), std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(open().known(stamp("F")));
  EXPECT_TRUE(open().damaged());
}

TEST_F(CleanCacheTest, ADamagedRecordIsNeverTrusted) {
  write("F", "AAAA");
  write("G", "CCCC");
  remember({"F", "G"});
  std::string bytes;
  {
    std::ifstream in(path(kCleanCacheName), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string damaged[] = {
      bytes.substr(0, bytes.size() - 1),                                // cut short
      bytes.substr(0, 60) + char(bytes[60] ^ 0x10) + bytes.substr(61),  // one bit of an entry
      bytes + "x",                                                      // something added
      "",
  };
  for (const auto& d : damaged) {
    std::ofstream(path(kCleanCacheName), std::ios::binary | std::ios::trunc) << d;
    auto c = open();
    EXPECT_FALSE(c.clean(stamp("F"))) << d.size();
    EXPECT_FALSE(c.clean(stamp("G"))) << d.size();
    EXPECT_TRUE(c.damaged()) << d.size();
  }
}

TEST_F(CleanCacheTest, SavedWholeUnderATemporaryNameAndAFolderThatCannotBeWrittenGoesToTheUserCache) {
  write("F", "AAAA");
  remember({"F"});
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_TRUE(e.path().filename() == "F" || e.path().filename() == kCleanCacheName) << e.path();

  EXPECT_EQ(cleanCacheFile(dir_, "/u/fenru"), dir_ / kCleanCacheName);
  const fs::path locked = dir_ / "missing";  // as unwritable as a read-only folder
  const auto user = cleanCacheFile(locked, "/u/fenru");
  EXPECT_EQ(user.parent_path(), fs::path("/u/fenru"));
  EXPECT_NE(cleanCacheFile(dir_ / "other", "/u/fenru"), user) << "one record per database folder";
  EXPECT_EQ(cleanCacheFile(locked, ""), fs::path()) << "no user cache folder: no record";
  // A folder others may write too: one of them could put a record of their own there.
  for (auto shared : {fs::perms::others_write, fs::perms::group_write}) {
    const fs::path open = dir_ / "shared";
    fs::create_directory(open);
    fs::permissions(open, shared, fs::perm_options::add);
    EXPECT_EQ(cleanCacheFile(open, "/u/fenru").parent_path(), fs::path("/u/fenru"));
    fs::remove(open);
  }
  auto none = CleanCache::open({}, digest_, 1, kLater);
  none.remember(stamp("F"), 0);
  EXPECT_NE(none.save(), "") << "nowhere to keep it, and nothing written here";

  // A save into the user cache makes its folder.
  auto c = CleanCache::open(dir_ / "user" / "fenru" / "clean-x", digest_, 1, kLater);
  c.remember(stamp("F"), 0);
  EXPECT_EQ(c.save(), "");
  EXPECT_TRUE(CleanCache::open(dir_ / "user" / "fenru" / "clean-x", digest_, 1, kLater).clean(stamp("F")));
}

}  // namespace
}  // namespace fenru::scanner
