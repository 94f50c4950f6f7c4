/*
 * Packs a known marker into archives, compressed streams, mails and mailboxes, scans them with
 * ItemScanner, and compares the findings, their member paths and the reported problems with what
 * was packed. The Items fixture compiles one database for the marker, and its scan helper passes
 * in-memory bytes to scanBytes. Tests that need a real descriptor write an unlinked temporary file
 * and use scanFile. Two tests cut such a file short in mid-scan: scanCutAt sets globals and
 * installs a hook, the hook truncates the file at a chosen byte count, and scanCutAt removes the
 * hook afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "scanner/archive_writer.h"
#include "tools/scanner/avc_format.h"
#include "tools/scanner/clam_format.h"
#include "tools/scanner/item_scanner.h"

namespace fenru::scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Members = std::vector<std::string>;

const std::string kMarker = "FENRU-UNIT-MARKER-0123456789";

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

struct Entry {
  std::string name;
  Bytes data;
};

// An archive in memory: format "zip", "zipstore", "7zip", "ustar" or "raw", with an optional
// "gzip", "bzip2" or "xz" filter.
Bytes pack(const std::string& format, const std::vector<Entry>& entries, const std::string& filter = "") {
  std::vector<std::pair<std::string, Bytes>> named;
  for (const auto& e : entries) named.emplace_back(e.name, e.data);
  // "zipstore" is the writer's "zip" with its compression option set to store, so the member's
  // bytes stand in the archive as they are.
  const bool store = format == "zipstore";
  return test::writeArchive(store ? "zip" : format.c_str(), store ? "zip:compression=store" : nullptr,
                            filter.empty() ? nullptr : filter.c_str(), named);
}

Bytes zip(const std::string& name, const Bytes& data, const std::string& format = "zip") {
  return pack(format, {{name, data}});
}

// The body must already be in the given encoding. It becomes the second part, after a plain text
// part, and the file name is what the tests expect as the member path. A body line starting with
// "--XX" would end the part early; base64 text cannot hold one.
std::string mail(const std::string& encoding, const std::string& body, const std::string& file) {
  return "From: a@example.org\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
         "preamble\r\n--XX\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
         "--XX\r\nContent-Type: application/octet-stream; name=\"" + file + "\"\r\n"
         "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n--XX--\r\n";
}

std::string base64(const Bytes& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Three bytes fill 24 bits from the top and leave as four 6-bit digits. Missing bytes count as
    // zero and their digits become '=': one byte left over gives two digits and "==", two give
    // three digits and "=".
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= std::uint32_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
    // A line break follows the group that starts at byte 54 of each 57, so a line holds 19 groups,
    // or 76 characters.
    if (i % 57 == 54) out += "\r\n";
  }
  return out;
}

class Items : public ::testing::Test {
 protected:
  Items() {
    SignatureSet set;
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char buf[3];
    for (unsigned char c : kMarker) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    // Both signatures have the same body: the first is tied to offset 0, the second may match at
    // any offset. A marker at the start of a stream therefore gives two findings when all are
    // wanted, and one further in gives only Marker.Anywhere.
    addAvcText("T.AVC", "Marker:0:0:" + hex + "\nMarker.Anywhere:0:*:" + hex + "\n", set);
    db_ = CompiledDatabase::build(set);
  }
  // By default the scan ends at its first finding, so tests that count places or signatures pass
  // all = true. Each call makes its own matcher and scanner, and only the compiled database is
  // shared between calls.
  ItemResult scan(const Bytes& data, Unpacking u = {}, Limits l = {}, bool all = false,
                  std::function<bool()> stop = [] { return false; }) {
    StreamMatcher m(db_);
    ItemScanner s(m, u, l, all, stop, 4096);
    return s.scanBytes(data, "ITEM.BIN");
  }
  // Where findings were made, each place once (both signatures match the marker).
  static std::vector<Members> where(const ItemResult& r) {
    // Keeps the order in which places were first found. A finding in the item itself has an empty
    // member list, so it counts as one place, which differs from no findings.
    std::vector<Members> w;
    for (const auto& f : r.findings)
      if (std::find(w.begin(), w.end(), f.members) == w.end()) w.push_back(f.members);
    return w;
  }
  CompiledDatabase db_;
};

TEST_F(Items, FindsTheMarkerWhereverItIsPacked) {
  const Bytes marked = bytesOf(kMarker + " and the rest of the file");
  // Random bytes hardly compress, so the inner zip stays about 200,000 bytes long and has to be
  // handled over many blocks. The fixed seed makes the same data on each run.
  const Bytes bigMarked = [&] {
    Bytes b = marked;
    std::mt19937 rng(5);
    for (int i = 0; i < 200000; ++i) b.push_back(std::uint8_t(rng()));
    return b;
  }();
  // In the stored zip the marker is readable in the archive's own bytes, where the any-offset
  // signature could match too; only the member may be named. In the quoted-printable mail a soft
  // line break splits the marker, so it matches only once decoded.
  struct Case {
    const char* what;
    Bytes data;
    Members at;
  } cases[] = {
      {"plain", marked, {}},
      {"zip", zip("dir/m.com", marked), {"dir/m.com"}},
      {"stored zip: one finding for the member", zip("m.com", marked, "zipstore"), {"m.com"}},
      {"zip in a zip", zip("inner.zip", zip("m.com", bigMarked)), {"inner.zip", "m.com"}},
      {"gzip", pack("raw", {{"data", marked}}, "gzip"), {"ITEM.BIN (unpacked)"}},
      {"tar in gzip", pack("ustar", {{"a.txt", bytesOf("x")}, {"m.com", marked}}, "gzip"),
       {"ITEM.BIN (unpacked)", "m.com"}},
      {"bzip2", pack("raw", {{"data", marked}}, "bzip2"), {"ITEM.BIN (unpacked)"}},
      {"xz", pack("raw", {{"data", marked}}, "xz"), {"ITEM.BIN (unpacked)"}},
      {"7z", pack("7zip", {{"m.com", marked}}), {"m.com"}},
      {"mail base64", bytesOf(mail("base64", base64(marked), "m.com")), {"m.com"}},
      {"mail quoted-printable",
       bytesOf(mail("quoted-printable", "FENRU-UNIT-=\r\nMARKER-0123456789=3D", "q.txt")), {"q.txt"}},
      {"zip in a mail",
       bytesOf(mail("base64", base64(zip("m.com", marked)), "z.zip")), {"z.zip", "m.com"}},
      {"second message of a mailbox",
       bytesOf("From a Mon Jan 1 00:00:00 2024\r\nSubject: one\r\n\r\nhi\r\n"
               "From b Mon Jan 1 00:00:01 2024\r\n" + mail("base64", base64(marked), "m.com")),
       {"message 2: m.com"}},
  };
  for (const auto& c : cases) {
    auto r = scan(c.data, {}, {}, true);
    // An empty path in the table means one finding place in the item itself, not an absence of
    // findings.
    EXPECT_EQ(where(r), std::vector<Members>{c.at}) << c.what;
    EXPECT_TRUE(r.problems.empty()) << c.what << ": " << (r.problems.empty() ? "" : r.problems[0].message);
    EXPECT_EQ(r.container, !c.at.empty()) << c.what;
  }
}

TEST_F(Items, EachUnpackingSwitchKeepsItsKindClosed) {
  const Bytes marked = bytesOf(kMarker);
  const Bytes zipped = zip("m.com", marked);
  const Bytes gzipped = pack("raw", {{"data", marked}}, "gzip");
  const Bytes message = bytesOf(mail("base64", base64(marked), "m.com"));
  const Bytes mailbox = bytesOf("From x Mon Jan 1 00:00:00 2024\r\n" + mail("base64", base64(marked), "m.com"));
  // Each row turns one switch off and scans two items: one of that kind, which must stay closed
  // and so show nothing, and one of a neighbouring kind, which must still be opened. The second
  // shows that the switch does not close more than its own kind.
  struct Case {
    const char* what;
    Unpacking off;
    const Bytes* closed;
    const Bytes* stillOpen;
  } cases[] = {
      {"/A", {.archives = false}, &zipped, &gzipped},
      {"/U", {.compressed = false}, &gzipped, &zipped},
      {"/MP-", {.messages = false}, &message, &mailbox},
      {"/MD-", {.mailboxes = false}, &mailbox, &message},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(scan(*c.closed, c.off).findings.empty()) << c.what;
    // One finding, though two signatures match, because scan stops at the first by default.
    EXPECT_EQ(scan(*c.stillOpen, c.off).findings.size(), 1u) << c.what;
  }
}

// A file of no name holding bytes, read from its start; -1 when it cannot be made.
int unlinkedFile(const std::string& bytes) {
  char path[] = "/tmp/fenru-item-test-XXXXXX";
  // The name is removed at once, but the file lives until its descriptor is closed, so nothing is
  // left behind if a test fails. The caller owns the descriptor.
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  // A short write counts as failure. The seek is needed because writing leaves the offset at the
  // end, where a scan would read nothing.
  if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Cut short by another program (a mail client compacting it) once the scan has read it all.
int cutFd = -1;
// The hook is given only the block, so its target and its running count have to be global.
// scanCutAt resets them for each scan.
std::uint64_t cutAt = 0, cutSeen = 0;
bool cutDone = false;
int cutWhenRead(std::span<const std::uint8_t> block) {
  cutSeen += block.size();
  // The count must land exactly on cutAt; if a block carries it past, the file is not cut. Using
  // the full size avoids this, as the last block read ends there. cutDone records that the
  // truncation succeeded, so tests can tell a cut from a missed one.
  if (cutSeen == cutAt) cutDone = ::ftruncate(cutFd, 100) == 0;
  return 0;
}

// The scan of a file holding bytes, cut short to 100 bytes once it has read `at` of them (0:
// never).
ItemResult scanCutAt(const CompiledDatabase& db, const std::string& bytes, std::uint64_t at, const char* name) {
  cutFd = unlinkedFile(bytes);
  EXPECT_GE(cutFd, 0);
  // The failed expectation above is already reported; the empty result just keeps the scan from
  // running on a bad descriptor.
  if (cutFd < 0) return {};
  cutAt = at;
  cutSeen = 0;
  cutDone = false;
  // Installed only after the counters are reset, and removed after the scan, since a hook left in
  // place would act on a closed descriptor in later tests.
  setEngineFaultForTest(cutWhenRead);
  StreamMatcher m(db);
  ItemScanner s(m, {}, {}, true, [] { return false; }, 64u << 10);
  auto r = s.scanFile(cutFd, bytes.size(), name);
  setEngineFaultForTest(nullptr);
  ::close(cutFd);
  return r;
}

// A mailbox's messages are read from the bytes that were matched: a mapping of the file would
// see the cut (and a cut while its messages were read killed the whole scan).
TEST_F(Items, AMailboxCutShortOnceReadIsOpenedFromWhatWasRead) {
  // The first message is padded with 3 MB, so the second lies far beyond the 100 bytes left after
  // the cut. Finding its attachment shows that it came from bytes already read.
  const std::string box = "From a Mon Jan 1 00:00:00 2024\r\nSubject: one\r\n\r\n" +
                          std::string(3u << 20, 'x') + "\r\nFrom b Mon Jan 1 00:00:01 2024\r\n" +
                          mail("base64", base64(bytesOf(kMarker)), "m.com");
  const auto r = scanCutAt(db_, box, box.size(), "BOX");
  // Without this check the test would also pass if no cut had happened.
  ASSERT_TRUE(cutDone) << "the file was not cut where the test meant";
  EXPECT_EQ(where(r), std::vector<Members>{{"message 2: m.com"}});
  // The streamed text is evaluated only when the check fails, and then there is a first problem to
  // show.
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].message;
}

// A subsignature that waits for its guard is looked for in the file read again: a file cut
// short before that is a problem on the file, never a clean one.
TEST_F(Items, AFileCutShortBeforeItIsReadAgainIsAProblem) {
  const auto db = CompiledDatabase::build(readClamDatabase("x.ldb", "Both;Target:0;0&1;4a4b4c4d4e4f50;5a5a\n"));
  // Makes sure the signature really takes the path with a second read: "JKLMNOP" is the guard, and
  // the two-byte "ZZ" waits for it.
  ASSERT_TRUE(db.anyWaiting());
  const std::string data = std::string(200000, '.') + "JKLMNOP" + std::string(1000, '.') + "ZZ";
  // The uncut run comes first and must find the signature, so the empty result of the second run
  // can be put down to the cut.
  for (bool cut : {false, true}) {
    const auto r = scanCutAt(db, data, cut ? data.size() : 0, "CUT.BIN");
    EXPECT_EQ(cutDone, cut);
    EXPECT_EQ(r.findings.size(), cut ? 0u : 1u);
    if (cut) {
      ASSERT_EQ(r.problems.size(), 1u);
      EXPECT_NE(r.problems[0].message.find("read error"), std::string::npos) << r.problems[0].message;
    } else {
      EXPECT_TRUE(r.problems.empty()) << r.problems[0].message;
    }
  }
}

TEST_F(Items, LimitsStopHostileArchivesWithAReport) {
  const Bytes zeros(4u << 20, 0);
  // 4 MB of zeros shrink to a few kilobytes, far beyond the 100 times allowed in the ratio case.
  const Bytes bomb = pack("raw", {{"data", zeros}}, "gzip");
  Bytes deep = bytesOf(kMarker);
  // Four zips deep: the member level0.zip holds the bare marker in spite of its name, and
  // level3.zip is the outermost member.
  for (int i = 0; i < 4; ++i) deep = zip("level" + std::to_string(i) + ".zip", deep);
  std::vector<Entry> many;
  for (int i = 0; i < 20; ++i) many.push_back({"f" + std::to_string(i), bytesOf("x")});
  std::mt19937 rng(9);
  // Random data keeps the ratio near one, so only the total can trip: three members of 600,000
  // bytes make 1.8 MB, and the 1 MB limit is passed within the second.
  Bytes noise(600000);
  for (auto& b : noise) b = std::uint8_t(rng());
  struct Case {
    const char* what;
    Bytes data;
    Limits limits;
    const char* says;
  } cases[] = {
      {"ratio", bomb, {.maxRatio = 100, .ratioFloor = 1u << 20}, "times its size"},
      {"depth", deep, {.maxDepth = 2}, "levels deep"},
      {"entries", pack("zip", many), {.maxEntries = 5}, "more than 5 packed items"},
      {"total", pack("zip", {{"a", noise}, {"b", noise}, {"c", noise}}), {.maxUnpacked = 1u << 20},
       "MB unpacked"},
  };
  for (const auto& c : cases) {
    auto r = scan(c.data, {}, c.limits);
    // Exactly one problem is expected, so a limit is reported once and not again for each member
    // after it.
    ASSERT_EQ(r.problems.size(), 1u) << c.what;
    EXPECT_NE(r.problems[0].message.find("limit exceeded"), std::string::npos) << c.what;
    EXPECT_NE(r.problems[0].message.find(c.says), std::string::npos)
        << c.what << ": " << r.problems[0].message;
  }
  // Within the limits the deep one is found.
  EXPECT_EQ(scan(deep).findings.size(), 1u);
}

// A harmless-looking bomb first must not hide what follows it: the member over its own limit is
// skipped, the next one is scanned; only the archive-wide totals stop the rest.
TEST_F(Items, AMemberOverItsOwnLimitIsSkippedAndTheRestStillScanned) {
  const Bytes z = pack("zip", {{"zeros.bin", Bytes(10u << 20, 0)}, {"m.com", bytesOf(kMarker)}});
  // 10 MB in fewer than 40,000 bytes is more than 262 times its packed size, enough for the
  // default ratio limit that the first and third cases rely on.
  ASSERT_LT(z.size(), 40000u);
  const char* skipped = "times its size - item skipped";
  const char* rest = "rest not scanned";
  // With maxUnpacked at 1 MB, zeros.bin alone uses up the archive's total, so m.com is not
  // reached. With maxEntries at 1, zeros.bin is skipped for its ratio but still counts as a
  // member, and m.com is the one too many.
  struct Case {
    const char* what;
    Limits limits;
    std::vector<Members> found;
    std::vector<std::pair<Members, const char*>> problems;
  } cases[] = {
      {"ratio: the member", {}, {{"m.com"}}, {{{"zeros.bin"}, skipped}}},
      {"total bytes: the rest", {.maxUnpacked = 1u << 20}, {}, {{{"zeros.bin"}, rest}}},
      {"total members: the rest", {.maxEntries = 1}, {}, {{{"zeros.bin"}, skipped}, {{"m.com"}, rest}}},
  };
  for (const auto& c : cases) {
    auto r = scan(z, {}, c.limits, true);
    EXPECT_EQ(where(r), c.found) << c.what;
    // The counts must agree before the loop below indexes both lists.
    ASSERT_EQ(r.problems.size(), c.problems.size()) << c.what;
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
      EXPECT_EQ(r.problems[i].members, c.problems[i].first) << c.what;
      EXPECT_NE(r.problems[i].message.find(c.problems[i].second), std::string::npos)
          << c.what << ": " << r.problems[i].message;
    }
  }
}

TEST_F(Items, DamagedArchiveIsAProblemNotACrash) {
  Bytes z = zip("m.com", Bytes(100000, 'a'));
  // Half the file is gone, including the central directory, which a zip keeps at its end.
  z.resize(z.size() / 2);
  auto r = scan(z);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].message.find("damaged"), std::string::npos) << r.problems[0].message;
  Bytes gz = pack("raw", {{"data", Bytes(100000, 'a')}}, "gzip");
  // Removes the 8-byte gzip trailer, with its checksum and length, and the last 12 bytes of
  // compressed data before it.
  gz.resize(gz.size() - 20);
  EXPECT_FALSE(scan(gz).problems.empty());
}

TEST_F(Items, APackedEmptyFileIsCleanNotDamaged) {
  for (const char* filter : {"gzip", "bzip2", "xz"}) {
    auto r = scan(pack("raw", {{"data", {}}}, filter));
    EXPECT_TRUE(r.problems.empty()) << filter << ": " << r.problems[0].message;
    EXPECT_TRUE(r.findings.empty()) << filter;
    // An empty stream and a broken one both yield no bytes; cutting the same packed file in half
    // checks that the second is still reported.
    auto cut = pack("raw", {{"data", {}}}, filter);
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(scan(cut).problems.empty()) << filter << " cut short";
  }
}

TEST_F(Items, FirstFindingEndsTheFileUnlessAllAreWanted) {
  const Bytes marked = bytesOf(kMarker);
  const Bytes two = pack("zip", {{"a.com", marked}, {"b.com", marked}});
  EXPECT_EQ(scan(two, {}, {}, false).findings.size(), 1u);
  // Both members, each with both signatures.
  EXPECT_EQ(scan(two, {}, {}, true).findings.size(), 4u);
}

TEST_F(Items, StopRequestEndsTheScan) {
  std::vector<Entry> many;
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), Bytes(10000, 'x')});
  int asked = 0;
  // The callback answers yes from its fourth call on, well before 50 members are done.
  auto r = scan(pack("zip", many), {}, {}, false, [&] { return ++asked > 3; });
  EXPECT_TRUE(r.stopped);
  EXPECT_LT(r.members, 50u);
}

// The regular expressions need a stream's bytes once it has been matched: a file is read again,
// a packed member is kept, and past the limit it is said, never passed as clean.
TEST(ItemRegex, BytesAreHadAgainWhereverTheStreamCameFrom) {
  auto db = CompiledDatabase::build(readClamDatabase(
      "x.ldb",
      "Rx;Target:0;0&1;48454144;0/STRAD+LE/\n"
      "Tail;Target:0;0&1;48454144;EOF-20,20:0/END/e\n"
      "Head;Target:0;0;48454144\n"));
  // The match straddles the blocks the file is read in.
  Bytes big(3u << 20, '.');
  // HEAD at the start triggers both expressions. STRADDLE begins four bytes before the 1 MB mark,
  // so half of it lies on each side. END begins 10 bytes before the end, inside the 20-byte window
  // that Tail searches.
  std::copy_n("HEAD", 4, big.begin());
  std::copy_n("STRADDLE", 8, big.begin() + (1 << 20) - 4);
  std::copy_n("END", 3, big.end() - 10);
  char path[] = "/tmp/fenru-regex-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ASSERT_EQ(::write(fd, big.data(), big.size()), ssize_t(big.size()));
  StreamMatcher m(db);
  // Each scan moves the descriptor's offset, so it is set back to the start before the next one.
  auto file = [&](Limits l) {
    ::lseek(fd, 0, SEEK_SET);
    ItemScanner s(m, {}, l, true, [] { return false; });
    return s.scanFile(fd, big.size(), "BIG.BIN");
  };
  auto names = [](const ItemResult& r) {
    std::vector<std::string> n;
    for (const auto& f : r.findings) n.push_back(f.signature);
    // Sorted so that the comparison does not depend on the order in which signatures are reported.
    std::sort(n.begin(), n.end());
    return n;
  };
  auto r = file({});
  EXPECT_EQ(names(r), (std::vector<std::string>{"Head", "Rx", "Tail"}));
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].message;
  // Over the limit the whole is not read; the small window at the end still is.
  r = file({.maxRegexBytes = 1u << 20});
  EXPECT_EQ(names(r), (std::vector<std::string>{"Head", "Tail"}));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].message.find("limit exceeded: more than 1 MB to match regular expressions against"),
            std::string::npos) << r.problems[0].message;
  ::close(fd);

  // A packed member, small and large.
  ItemScanner s(m, {}, {}, true, [] { return false; }, 4096);
  r = s.scanBytes(zip("big.bin", big), "A.ZIP");
  EXPECT_EQ(names(r), (std::vector<std::string>{"Head", "Rx", "Tail"}));
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].message;
  // D+ needs just one D, so STRADLE matches as well; with no END in the member, Tail must stay out
  // even though the same scanner reported it a moment ago.
  r = s.scanBytes(zip("s.txt", bytesOf("HEAD then STRADLE")), "A.ZIP");
  EXPECT_EQ(names(r), (std::vector<std::string>{"Head", "Rx"}));
  ItemScanner small(m, {}, {.maxRegexBytes = 1u << 20}, true, [] { return false; }, 4096);
  r = small.scanBytes(zip("big.bin", big), "A.ZIP");
  // Unlike the file, which can be read again at its end, a member over the limit has no bytes to
  // go back to, so Tail is lost along with Rx. Head needs no expression and is still found.
  EXPECT_EQ(names(r), (std::vector<std::string>{"Head"}));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].members, (Members{"big.bin"}));
}

}  // namespace
}  // namespace fenru::scanner
