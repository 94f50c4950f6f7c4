/*
 * Checks the AVC signature text parser from the smallest piece upwards: a hex body on its own,
 * then whole lines, then a text of several lines. parseHexBody yields fixed-length parts and the
 * gaps between them, parseAvcLine yields one of several kinds of result or an error message, and
 * addAvcText fills a SignatureSet with signatures and diagnostics. The first two tests are mostly
 * tables of cases, with the failing input printed beside each result. No state is shared between
 * the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "tools/scanner/avc_format.h"

namespace fenru::scanner {
namespace {

// A pattern byte is a value and a mask of the bits that count. Mask 0xff fixes the whole byte, so
// fx(0x41) matches 0x41 alone, while {0, 0} matches any byte.
BytePattern fx(std::uint8_t v) { return {v, 0xff}; }

TEST(AvcFormat, BodiesParseIntoPartsAndGaps) {
  struct Case {
    const char* hex;
    // Left empty, this marks a body that must be refused.
    std::vector<Part> parts;
    // Entry i is the least and greatest distance between parts i and i + 1, so there is one gap
    // fewer than parts: {4-} gives {4, kUnbounded} and {-7} gives {0, 7}.
    std::vector<Gap> gaps;
  } cases[] = {
      {"4142", {{fx(0x41), fx(0x42)}}, {}},
      {"4142???a", {{fx(0x41), fx(0x42), {0, 0}, {0x0a, 0x0f}}}, {}},  // "?a" keeps the low half
      {"41??43", {}, {}},  // no two fixed bytes side by side
      {"4?", {}, {}},                                          // no fixed byte: refused
      {"41", {}, {}},                                          // one byte: too short
      {"4142*43", {}, {}},                                     // a piece of one byte
      {"41*42", {}, {}},
      {"4142*4344", {{fx(0x41), fx(0x42)}, {fx(0x43), fx(0x44)}}, {{0, kUnbounded}}},
      // a short {n} keeps a piece whole; {n-m} and {n-} and {-m} split it
      {"4142{3}43{2-5}4344", {{fx(0x41), fx(0x42)}, {fx(0x43)}, {fx(0x43), fx(0x44)}}, {{3, 3}, {2, 5}}},
      {"4142{4-}4243{-7}4344", {{fx(0x41), fx(0x42)}, {fx(0x42), fx(0x43)}, {fx(0x43), fx(0x44)}},
       {{4, kUnbounded}, {0, 7}}},
      {"4142{200}43", {}, {}},                                 // a long {n} splits too
      {"4142*{2}4243", {{fx(0x41), fx(0x42)}, {fx(0x42), fx(0x43)}}, {{2, kUnbounded}}},  // gaps add up
      {"41[2-4]4243", {{fx(0x41)}, {fx(0x42), fx(0x43)}}, {{2, 4}}},  // [x-y] joins one byte on
      {"AbCd", {{fx(0xab), fx(0xcd)}}, {}},
  };
  for (const auto& c : cases) {
    auto r = parseHexBody(c.hex);
    // The continue keeps refused bodies away from the checks below, which read a parsed value.
    if (c.parts.empty()) {
      EXPECT_FALSE(r.ok()) << c.hex;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.hex << ": " << r.error().message;
    EXPECT_EQ(r->parts, c.parts) << c.hex;
    EXPECT_EQ(r->gaps, c.gaps) << c.hex;
  }
  // Half-byte wildcard with the high half fixed.
  auto hi = parseHexBody("4142a?");
  ASSERT_TRUE(hi.ok());
  // Index 2 is the third byte, "a?": the value is 0xa0, and mask 0xf0 leaves the low half free.
  EXPECT_EQ(hi->parts[0][2], (BytePattern{0xa0, 0xf0}));
}

TEST(AvcFormat, BadLinesSayWhatIsWrong) {
  struct Case {
    const char* line;
    // Only a part of the message, found anywhere in it, so the wording around it may change
    // without breaking the case.
    const char* says;
  } cases[] = {
      {"Name:0:*:41G2", "bad hex digit 'G' at position 3"},
      {"Name:0:*:414", "odd number of hex digits"},
      {"Name:0:*:*4142", "gap at the start"},
      {"Name:0:*:4142*", "gap at the end"},
      {"Name:0:*:41{5-2}42", "bad gap"},
      {"Name:0:*:41{70000}42", "bad gap"},
      {"Name:0:*:41{1-70000}42", "not supported (use *)"},
      {"Name:0:*:4142!(43|4445)", "negated alternatives must all be whole bytes of one length"},
      {"Name:0:*:4142(43", "unclosed ("},
      {"Name:0:*:41[1-40]4243", "over 32"},
      {"Name:0:*:41", "too short"},
      {"Name:0:*:41*??*42", "without a fixed byte"},

      {"Name:x:*:4142", "bad target type"},
      {"Name:0:EP+0:4142", "needs target 1, 6 or 9"},
      {"Name:1:Q+3:4142", "not understood"},
      {"Name:0:12,x:4142", "bad offset"},
      {"Name:0:EOF-2000000:4142", "not supported"},
      {":0:*:4142", "empty signature name"},
      {"Name:0:*", "expected Name:TargetType:Offset:HexSignature"},
      {"44d88612fea8a8f36de82e1278abb02f:68", "expected"},
      {"44d88612fea8a8f36de82e1278abb02f:99999999999999999999999:N", "bad file size"},
      {"44d88612fea8a8f36de82e1278abb02f:68:", "empty signature name"},
  };
  for (const auto& c : cases) {
    auto r = parseAvcLine(c.line);
    // Must stop the test here, since the next check reads an error that an accepted line does not
    // have.
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_NE(r.error().message.find(c.says), std::string::npos)
        << c.line << " gave: " << r.error().message;
  }
}

TEST(AvcFormat, GoodLinesOfBothKinds) {
  // Upper limits of the syntax in one line: an offset from the end with a shift, two level fields
  // after the body, and a carriage return left over from a CRLF file.
  auto body = parseAvcLine("Test.File:0:EOF-10,4:4142:51:255\r");
  ASSERT_TRUE(body.ok()) << body.error().message;
  const auto& b = std::get<BodySignature>(*body);
  EXPECT_EQ(b.name, "Test.File");
  EXPECT_EQ(b.offset, (OffsetRule{OffsetRule::Kind::FromEnd, 10, 4}));
  auto start = parseAvcLine("S:1:64:4142");
  ASSERT_TRUE(start.ok());
  // A bare number counts from the start, and without a ",n" the shift is 0.
  EXPECT_EQ(std::get<BodySignature>(*start).offset, (OffsetRule{OffsetRule::Kind::FromStart, 64, 0}));
  EXPECT_EQ(std::get<BodySignature>(*start).target, TargetType::Executable);

  auto md5 = parseAvcLine("44D88612FEA8A8F36DE82E1278ABB02F:68:Test.Hash");
  ASSERT_TRUE(md5.ok());
  const auto& h = std::get<HashSignature>(*md5);
  EXPECT_EQ(h.kind, HashSignature::Kind::Md5);
  // The kind of hash follows from the number of hex digits: 32 give the 16 bytes of an MD5, 40 a
  // SHA-1 and 64 a SHA-256. Upper-case digits are read too.
  EXPECT_EQ(h.digest.size(), 16u);
  EXPECT_EQ(h.digest[0], 0x44);
  EXPECT_EQ(h.size, 68u);
  auto sha = parseAvcLine(std::string(64, 'a') + ":*:Any.Size");
  ASSERT_TRUE(sha.ok());
  EXPECT_EQ(std::get<HashSignature>(*sha).kind, HashSignature::Kind::Sha256);
  // A size of "*" is kept as no value rather than as 0.
  EXPECT_FALSE(std::get<HashSignature>(*sha).size.has_value());

  // Lines for a later engine are left out; kinds not run here are counted by the caller.
  EXPECT_TRUE(std::holds_alternative<Skip>(*parseAvcLine("Name:99:*:4142")));
  // An unsupported target still parses as ok, so it is told apart from a malformed line by the
  // type of the result.
  auto internal = parseAvcLine("Name:13:*:4142");
  ASSERT_TRUE(internal.ok());
  EXPECT_EQ(std::get<UnsupportedLine>(*internal).kind, ".ndb target 13 (internal)");
  auto sha1 = parseAvcLine(std::string(40, 'b') + ":3:Sha1.Line");
  ASSERT_TRUE(sha1.ok()) << sha1.error().message;
  EXPECT_EQ(std::get<HashSignature>(*sha1).kind, HashSignature::Kind::Sha1);

  for (const char* skip : {"", "   ", "# a comment", "  # indented comment"})
    EXPECT_TRUE(std::holds_alternative<Skip>(*parseAvcLine(skip))) << skip;
}

TEST(AvcFormat, BadLineIsSkippedWithFileAndLine) {
  SignatureSet set;
  // The third line holds a single hex digit, and the good line after it shows that reading goes on
  // past the error.
  addAvcText("XIR1.AVC", "# header\nGood:0:*:4142\nBad:0:*:4\nAlso.Good:0:*:4344\n", set);
  ASSERT_EQ(set.bodies.size(), 2u);
  EXPECT_EQ(set.bodies[1].name, "Also.Good");
  EXPECT_EQ(set.bodies[1].line, 4);
  ASSERT_EQ(set.diagnostics.size(), 1u);
  EXPECT_EQ(set.diagnostics[0].file, "XIR1.AVC");
  EXPECT_EQ(set.diagnostics[0].line, 3);
}

}  // namespace
}  // namespace fenru::scanner
