/*
 * Checks the two steps that decide whether a fetch can be believed. parseFtpListing turns the text
 * of a server's folder listing into entries with name, kind and size. incompleteFetches then holds
 * such entries against the files in the staging folder and returns a sentence for each mismatch.
 * Both are tested on plain values, without a server or files.
 */
#include "update/ftp_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/safe_update.h"

namespace fenru {
namespace {

using Kind = ListedEntry::Kind;

TEST(FtpListing, UnixAndDosLinesGiveNameKindAndSize) {
  struct Case {
    const char* what;
    std::string line;
    // Empty where the line must be passed over without an error.
    std::vector<ListedEntry> entries;
  };
  // In the Unix form the size is the number just before the month: in "1 ftp 7 Dec 24" it is 7,
  // with or without a group. The name is the rest of the line after the time or year, so double
  // blanks and a month inside it survive. The twenty-digit size does not fit in 64 bits, and its
  // line is dropped rather than given a wrong size.
  const std::vector<Case> cases = {
      {"file, time", "-rw-r--r--   1 root     root         2894 Jan 03 22:22 A.AVC",
       {{"A.AVC", Kind::File, 2894}}},
      {"file, year, no group", "-rw-r--r-- 1 ftp 7 Dec 24  2019 XIR.SET",
       {{"XIR.SET", Kind::File, 7}}},
      {"blanks inside the name", "-rw-r--r-- 1 o g 12 Mar  1 10:00 two  words.avc",
       {{"two  words.avc", Kind::File, 12}}},
      {"a month in the name", "-rw-r--r-- 1 o g 5 Jan 03 22:22 Feb Mar.AVC",
       {{"Feb Mar.AVC", Kind::File, 5}}},
      {"folder", "drwxr-xr-x 2 o g 4096 Jan 03 22:22 old", {{"old", Kind::Folder, 4096}}},
      {"link", "lrwxrwxrwx 1 o g 5 Jan 03 22:31 L.AVC -> A.AVC", {{"L.AVC", Kind::Link, 5}}},
      {"device", "crw-rw-rw- 1 o g 1, 3 Jan 03 22:31 NUL.AVC", {{"NUL.AVC", Kind::Other, 3}}},
      {"DOS file", "01-03-27  10:22PM                 2894 A.AVC", {{"A.AVC", Kind::File, 2894}}},
      {"DOS folder", "01-03-2027  10:22PM       <DIR>          OLD", {{"OLD", Kind::Folder, 0}}},
      {"total line", "total 12", {}},
      {"dot and dot-dot", "drwxr-xr-x 2 o g 4096 Jan 03 22:22 .\r\n"
                          "drwxr-xr-x 2 o g 4096 Jan 03 22:22 ..", {}},
      {"no size before the month", "-rw-r--r-- 1 o g x Jan 03 22:22 A.AVC", {}},
      {"no name", "-rw-r--r-- 1 o g 5 Jan 03 22:22", {}},
      {"a size too long to be true", "-rw-r--r-- 1 o g 99999999999999999999 Jan 03 22:22 A.AVC",
       {}},
      {"tabs and CR LF", "-rw-r--r--\t1 o g\t9 Jan 03 22:22 B.AVC\r\n", {{"B.AVC", Kind::File, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ListedEntry> got = parseFtpListing(c.line);
    // Must stop the case on a mismatch, since the loop below indexes both lists by the same count.
    ASSERT_EQ(got.size(), c.entries.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.entries[i].name);
      EXPECT_EQ(got[i].kind, c.entries[i].kind);
      EXPECT_EQ(got[i].size, c.entries[i].size);
    }
  }
}

// Each case: the listing, what the staging folder holds afterwards, what is said to be wrong.
TEST(FetchCheck, AFetchedFileCountsOnlyWhenItIsWhatTheListingAnnounced) {
  // README is in no staging folder below and is never reported, so not every listed file is
  // demanded.
  const std::vector<ListedEntry> listed = {
      {"A.AVC", Kind::File, 2894}, {"XIR.SET", Kind::File, 7}, {"L.AVC", Kind::Link, 5},
      {"OLD", Kind::Folder, 4096}, {"README", Kind::File, 10}};
  struct Case {
    const char* what;
    std::vector<StagedFile> staged;
    std::vector<std::string> problems;
  };
  // The two flags say whether the entry is a plain file and whether the fetch touched it. An
  // untouched placeholder passes if its size is the listed one: 2,894 against 2,894 means not
  // newer, while 100 against 2,894 means it never arrived. An unlisted C.AVC passes as an
  // untouched placeholder, but an unlisted B.AVC that arrived is a problem.
  const std::vector<Case> cases = {
      {"both whole", {{"A.AVC", 2894}, {"XIR.SET", 7}}, {}},
      {"not newer: placeholders of the listed size", {{"A.AVC", 2894, true, false},
                                                     {"XIR.SET", 7, true, false}}, {}},
      {"short", {{"A.AVC", 1447}, {"XIR.SET", 7}},
       {"A.AVC arrived with 1,447 bytes; the server announced 2,894"}},
      {"longer than announced", {{"A.AVC", 2894}, {"XIR.SET", 14}},
       {"XIR.SET arrived with 14 bytes; the server announced 7"}},
      {"never started", {{"A.AVC", 2894}},
       {"XIR.SET did not arrive (the server lists it with 7 bytes)"}},
      {"placeholder of another size, left as it was", {{"A.AVC", 100, true, false}, {"XIR.SET", 7}},
       {"A.AVC did not arrive (the server lists it with 2,894 bytes)"}},
      {"not in the listing", {{"A.AVC", 2894}, {"XIR.SET", 7}, {"B.AVC", 3}},
       {"B.AVC arrived, but the server's list of files does not name it"}},
      {"a link's target", {{"A.AVC", 2894}, {"XIR.SET", 7}, {"L.AVC", 2894}},
       {"L.AVC is a link on the server: what arrived cannot be checked"}},
      {"a link made here", {{"A.AVC", 2894, false}, {"XIR.SET", 7}},
       {"A.AVC arrived as a link or folder, not as a plain file"}},
      {"a placeholder the fetch did not touch, not offered", {{"A.AVC", 2894}, {"XIR.SET", 7},
                                                             {"C.AVC", 1, true, false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the full list, so an extra problem or a changed wording fails too.
    EXPECT_EQ(incompleteFetches(listed, c.staged), c.problems);
  }
}

}  // namespace
}  // namespace fenru
