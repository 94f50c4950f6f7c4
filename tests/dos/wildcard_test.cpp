/*
 * Checks, through tables of names and expected answers, how DOS 8.3 names are matched against
 * wildcards, padded into keys, judged valid and cut to size. The functions are called directly
 * with strings, so no drive or folder is needed.
 */
#include "dos/wildcard.h"

#include <gtest/gtest.h>

#include "dos/drive_map.h"

namespace fenru::dos {
namespace {

TEST(Wildcard, MatchesTheEightThreeWay) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A missing extension is an empty one: "*.*" takes NOEXT, while "*" asks for no extension and so
  // refuses A.TXT. A question mark also matches the blank past the end of a part, which lets
  // "A?.TXT" take A.TXT.
  const Case cases[] = {
      {"*.*", "A.TXT", true},       {"*.*", "NOEXT", true},        {"*", "NOEXT", true},
      {"*", "A.TXT", false},        {"*.", "NOEXT", true},         {"*.", "A.TXT", false},
      {"A?.TXT", "A.TXT", true},    {"A?.TXT", "AB.TXT", true},    {"A?.TXT", "ABC.TXT", false},
      {"?.TXT", "AB.TXT", false},   {"?.TXT", "A.TXT", true},      {"*B.TXT", "XYZ.TXT", true},
      {"*.AVC", "lower.avc", true}, {"*.AVC", "A.AVX", false},     {"XIR.*", "XIR.SET", true},
      {"XIR.*", "XIR", true},       {"AV.*", "AV.001", true},      {"AV.*", "AVX.001", false},
      {"LONGNAMEX.TXTX", "LONGNAME.TXT", true},                    {"A.TXT", "a.txt", true},
      {"A.TXT", "A.TX", false},     {"????????.???", "X.Y", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches83(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Wildcard, KeyIsElevenUpperCaseCharacters) {
  EXPECT_EQ(to83Key("a.b"), "A       B  ");
  EXPECT_EQ(to83Key("*.*"), "???????????");
  // The star fills the rest of its part, so the X after it is lost: AB and six marks make eight, T
  // and two make three.
  EXPECT_EQ(to83Key("AB*X.T*"), "AB??????T??");
  EXPECT_EQ(to83Key(".."), "..         ");
}

TEST(DosNames, ValidEightThreeNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"A.TXT", true},          {"wget.exe", true},        {"UPDATE$", true},
      {"XIR_LOC.DLL", true},    {"12345678.123", true},    {"123456789", false},
      {"A.TEXT", false},        {"XIR.SET.1", false},      {".fenru-attributes", false},
      {"A.", false},            {".", false},              {"..", false},
      {"", false},              {"A B", false},            {"A+B", false},
      {"A*.TXT", false},        {"fenru-command", false},  {"{}~!#$.%&'", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValid83(c.name), c.valid) << c.name;
}

TEST(DosNames, NewNamesAreCutAndUpperCased) {
  EXPECT_EQ(newDosName("readme.text"), "README.TEX");
  EXPECT_EQ(newDosName("longfoldername"), "LONGFOLD");
  EXPECT_EQ(newDosName("a.txt"), "A.TXT");
}

}  // namespace
}  // namespace fenru::dos
