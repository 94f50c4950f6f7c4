/*
 * Compares SHA-256 results with known digests, both for one-call hashing and for data added in
 * pieces.
 */
#include "tools/scanner/sha256.h"

#include <gtest/gtest.h>

#include <string>

using namespace fenru::scanner;

namespace {

std::string hex(const std::array<std::uint8_t, 32>& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // The high half of a byte comes first, so 0xe3 prints as "e3".
  for (auto b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace

TEST(Sha256, TheStandardsExamplesAndPiecesOfAnySize) {
  EXPECT_EQ(hex(sha256Of("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256Of("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(sha256Of(two.data(), two.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a', in pieces that end anywhere in a block.
  Sha256Digest million;
  const std::string a(1000, 'a');
  // Each round adds 7 and then 993 bytes. As 1000 is 15 blocks of 64 and 40 bytes over, successive
  // rounds begin at different places in a block.
  for (int i = 0; i < 1000; ++i) {
    million.add(a.data(), 7);
    million.add(a.data(), a.size() - 7);
  }
  EXPECT_EQ(hex(million.done()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
