#include "tools/scanner/clam_container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/tar_member.h"
#include "tools/scanner/clam_format.h"
#include "tools/scanner/digest_library.h"

namespace fenru::scanner {
namespace {

using fixtures::tarMember;

struct Member {
  std::string name, bytes;
  std::uint64_t claimed = ~0ull;
  bool listed = true;
};

// A plain-tar .cud; the manifest goes where `manifestAt` says among the members.
std::string container(const std::vector<Member>& members, std::size_t manifestAt = 0) {
  const std::string fields = "ClamAV-VDB:25 Dec 2026 10-00 +0000:7:1:90";
  std::string info = fields + ":X:X:x:0\n";
  for (const auto& m : members)
    if (m.listed) info += m.name + ":" + std::to_string(m.bytes.size()) + ":" + *digestHex(kSha256, m.bytes) + "\n";
  std::string tar;
  for (std::size_t i = 0; i <= members.size(); ++i) {
    if (i == manifestAt) tar += tarMember("x.info", info);
    if (i < members.size()) tar += tarMember(members[i].name, members[i].bytes, members[i].claimed);
  }
  tar += std::string(1024, '\0');
  std::string header = fields + ":" + *digestHex(kMd5, tar) + ":X:x:0";
  header.resize(512, ' ');
  return header + tar;
}

const std::string kNdb = "Fen.Good:0:*:46454e54455354\n";

std::string refusal(const SignatureSet& set) {
  return set.diagnostics.size() == 1 && set.diagnostics[0].line == 0 ? set.diagnostics[0].message : "(no refusal)";
}

// Members are checked as they stream: a header that claims more than the manifest lists is
// refused before a byte of it is read, so a small container cannot ask for gigabytes.
TEST(ClamContainer, MembersAreCheckedAgainstTheManifestAsTheyStream) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* refused;  // nullptr: loads
  } cases[] = {
      {"whole", container({{"x.ndb", kNdb}}), nullptr},
      {"manifest last", container({{"COPYING", "text\n", ~0ull, false}, {"x.ndb", kNdb}}, 2), nullptr},
      {"a header that claims 4 GB", container({{"x.ndb", kNdb, 4ull << 30}}),
       "container refused: damaged: member x.ndb claims 4294967296 bytes where its .info says 28"},
      {"the same with the manifest last", container({{"x.ndb", kNdb, 4ull << 30}}, 1),
       "container refused: damaged archive"},
      {"not listed", container({{"x.ndb", kNdb, ~0ull, false}}), "container refused: damaged: member x.ndb is not in the .info manifest"},
      {"no manifest", container({{"x.ndb", kNdb}}, 9), "container refused: damaged: no .info manifest"},
  };
  for (const auto& c : cases) {
    const auto set = readClamDatabase("x.cud", c.bytes);
    if (!c.refused) {
      EXPECT_TRUE(set.diagnostics.empty()) << c.what << ": " << refusal(set);
      EXPECT_EQ(set.bodies.size(), 1u) << c.what;
      continue;
    }
    EXPECT_EQ(refusal(set).rfind(c.refused, 0), 0u) << c.what << " gave: " << refusal(set);
    EXPECT_TRUE(set.bodies.empty()) << c.what;
  }
}

// Before the manifest no more than a limit is read; what lies past it refuses the container.
TEST(ClamContainer, OnlySoMuchIsReadBeforeTheManifest) {
  const auto bytes = container({{"big.hdb", std::string(100000, '#')}, {"x.ndb", kNdb}}, 2);
  MemberReader r;
  std::vector<std::string> seen;
  r.start = [&](const std::string& m, std::uint64_t) {
    seen.push_back(m);
    return MemberReader::Take::Skip;
  };
  EXPECT_TRUE(readClamContainer("x.cud", {-1, bytes}, r, {1u << 20, 200000, 1u << 20}));
  EXPECT_EQ(seen, (std::vector<std::string>{"big.hdb", "x.ndb"}));
  auto tight = readClamContainer("x.cud", {-1, bytes}, r, {1u << 20, 50000, 1u << 20});
  ASSERT_FALSE(tight);
  EXPECT_EQ(tight.error().message, "damaged: no .info manifest within its first 0 MB");
  auto held = readClamContainer("x.cud", {-1, container({{"x.ndb", kNdb}})},
                                {[](const std::string&, std::uint64_t) { return MemberReader::Take::Whole; }, {},
                                 [](const std::string&, std::string&&) {}},
                                {1u << 20, 1u << 20, 10});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "member x.ndb too large to load (28 bytes)");
}

// An ignore list acts on the members after it only, as in the other scanner.
TEST(ClamContainer, AnIgnoreListActsOnTheMembersAfterIt) {
  const std::string ignore = "Fen.Good\n";
  EXPECT_TRUE(readClamDatabase("x.cud", container({{"x.ign2", ignore}, {"x.ndb", kNdb}})).bodies.empty());
  EXPECT_EQ(readClamDatabase("x.cud", container({{"x.ndb", kNdb}, {"x.ign2", ignore}})).bodies.size(), 1u);
}

}  // namespace
}  // namespace fenru::scanner
