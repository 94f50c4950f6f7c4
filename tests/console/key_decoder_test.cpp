#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenru {
namespace {

std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

std::vector<std::string> decode(const std::string& bytes, int thenWaitMs = 0) {
  KeyDecoder d;
  for (char c : bytes) d.feed(static_cast<std::uint8_t>(c));
  if (thenWaitMs) d.elapse(thenWaitMs);
  std::vector<std::string> keys;
  while (auto k = d.next()) keys.push_back(*k);
  return keys;
}

struct KeyCase {
  std::string bytes;
  std::vector<std::string> keys;
};

TEST(KeyDecoder, EveryByteForm) {
  const KeyCase cases[] = {
      {"s", {"s"}}, {"S", {"S"}}, {"7", {"7"}}, {"\t", {"\t"}},
      {"\r", {"\r"}}, {"\n", {"\r"}}, {"\x7f", {"\b"}}, {"\b", {"\b"}}, {"\x03", {"\x03"}},
      {"\x1b[A", {ext(72)}}, {"\x1b[B", {ext(80)}}, {"\x1b[C", {ext(77)}}, {"\x1b[D", {ext(75)}},
      {"\x1bOA", {ext(72)}}, {"\x1bOB", {ext(80)}}, {"\x1bOC", {ext(77)}}, {"\x1bOD", {ext(75)}},
      {"\x1b[H", {ext(71)}}, {"\x1b[F", {ext(79)}}, {"\x1bOH", {ext(71)}}, {"\x1bOF", {ext(79)}},
      {"\x1b[1~", {ext(71)}}, {"\x1b[7~", {ext(71)}}, {"\x1b[4~", {ext(79)}},
      {"\x1b[8~", {ext(79)}}, {"\x1b[5~", {ext(73)}}, {"\x1b[6~", {ext(81)}},
      {"\x1b[2~", {ext(82)}}, {"\x1b[3~", {ext(83)}},
      {"\x1bOP", {ext(59)}}, {"\x1bOQ", {ext(60)}}, {"\x1bOR", {ext(61)}}, {"\x1bOS", {ext(62)}},
      {"\x1b[11~", {ext(59)}}, {"\x1b[14~", {ext(62)}}, {"\x1b[15~", {ext(63)}},
      {"\x1b[17~", {ext(64)}}, {"\x1b[21~", {ext(68)}}, {"\x1b[23~", {ext(133)}},
      {"\x1b[24~", {ext(134)}},
      {"\x1b[[A", {ext(59)}}, {"\x1b[[E", {ext(63)}},
      {"\x1b[1A", {ext(72)}}, {"\x1b[Z", {ext(15)}}, {"\x1bOM", {"\r"}},
      // Several keys in one read, as a fast typist or a paste gives them.
      {"a\x1b[Bb\x1b[6~\r", {"a", ext(80), "b", ext(81), "\r"}},
      // Esc followed by something no key starts with: two keys.
      {"\x1bx", {"\x1b", "x"}}, {"\x1b\r", {"\x1b", "\r"}},
      // UTF-8 typed characters arrive as the PC set's bytes, or not at all.
      {"\xC3\xA9", {"\x82"}}, {"\xE2\x82\xAC", {}}, {"\xC3x", {"x"}},
      // Unknown sequences are dropped whole, and what follows still decodes.
      {"\x1b[1;5A", {}}, {"\x1b[99~z", {"z"}}, {"\x1b[?1;2c", {}}, {"\x1bOz", {}},
      {"\x1b[[Zq", {"q"}}, {"\x1b[15;2~", {}}, {"\x1b[" + std::string(40, '1') + "~k", {"k"}},
      {std::string("\0", 1), {}},
      // Parameters too long for any number type: no overflow, no key, the next key intact.
      {"\x1b[9999999999~x", {"x"}}, {"\x1b[0000000000006~", {ext(81)}},
      {"\x1b[2147483648~", {}}, {"\x1b[4294967301~y", {"y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, LoneEscWaitsForTime) {
  KeyDecoder d;
  d.feed(0x1b);
  d.elapse(KeyDecoder::kEscTimeoutMs - 1);
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.partial());
  d.elapse(1);
  EXPECT_EQ(d.next(), "\x1b");
  EXPECT_FALSE(d.partial());
}

TEST(KeyDecoder, TimeoutEndsHalfSequences) {
  EXPECT_EQ(decode("\x1b", KeyDecoder::kEscTimeoutMs), (std::vector<std::string>{"\x1b"}));
  EXPECT_EQ(decode("\x1b[", KeyDecoder::kEscTimeoutMs), (std::vector<std::string>{"\x1b", "["}));
  EXPECT_EQ(decode("\x1bO", KeyDecoder::kEscTimeoutMs), (std::vector<std::string>{"\x1b", "O"}));
  EXPECT_EQ(decode("\x1b[2", KeyDecoder::kEscTimeoutMs), std::vector<std::string>{});
  EXPECT_EQ(decode("\x1b\x1b", KeyDecoder::kEscTimeoutMs),
            (std::vector<std::string>{"\x1b", "\x1b"}));
}

TEST(KeyDecoder, ByteByByteWithPausesShorterThanTheTimeout) {
  KeyDecoder d;
  for (char c : std::string("\x1b[24~")) {
    d.feed(static_cast<std::uint8_t>(c));
    d.elapse(KeyDecoder::kEscTimeoutMs - 1);  // each gap resets the wait
  }
  EXPECT_EQ(d.next(), ext(134));
  EXPECT_FALSE(d.next());
}

}  // namespace
}  // namespace fenru
