#include "tools/scanner/hash_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fenru::scanner {
namespace {

using Scope = HashSignature::Scope;
using Kind = HashSignature::Kind;

// Found by fuzzing the database cache: a short block of names lives inside the string object,
// so a table moved elsewhere must look at its own copy, not at the one it was moved from.
TEST(HashTable, AMovedTableKeepsItsNames) {
  const std::vector<std::uint8_t> digest(16, 0xab);
  auto names = [&](const HashTable& t) {
    std::vector<std::string> out;
    for (auto n : t.find(Scope::File, Kind::Md5, digest, 6)) out.emplace_back(n);
    return out;
  };
  HashTable a;
  a.add(Scope::File, Kind::Md5, digest, 6, "Short");
  a.sort();
  HashTable b(std::move(a));
  a = HashTable();
  a.add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 0xcd), 6, "Other");
  a.sort();
  EXPECT_EQ(names(b), std::vector<std::string>{"Short"});
  HashTable c;
  c = std::move(b);
  b = HashTable();
  EXPECT_EQ(names(c), std::vector<std::string>{"Short"});
  EXPECT_EQ(c.all().at(0).name, "Short");
}

// Many records over every table: the sort lays them out by digest, equal digests in the order
// they were added, and the sizes each table wants are exactly those added.
TEST(HashTable, SortedTablesFindEveryRecordInTheOrderItWasAdded) {
  std::mt19937 rng(5);
  struct Added {
    Scope scope;
    Kind kind;
    std::vector<std::uint8_t> digest;
    std::optional<std::uint64_t> size;
    std::string name;
  };
  std::vector<Added> added;
  HashTable t;
  for (int i = 0; i < 30000; ++i) {
    Added a{Scope(rng() % 3), Kind(rng() % 3), {}, std::nullopt, std::to_string(i)};
    if (i % 7 && !added.empty() && rng() % 5 == 0) {
      a = added[rng() % added.size()];  // the same digest again, under another name
      a.name = std::to_string(i);
    } else {
      a.digest.resize(a.kind == Kind::Md5 ? 16 : a.kind == Kind::Sha1 ? 20 : 32);
      for (auto& b : a.digest) b = std::uint8_t(rng() % (i % 3 ? 256 : 2));  // some share a first byte
      if (rng() % 4) a.size = rng() % 100;
    }
    ASSERT_TRUE(t.add(a.scope, a.kind, a.digest, a.size, a.name));
    added.push_back(a);
  }
  t.sort();
  ASSERT_EQ(t.size(), added.size());
  for (std::size_t k = 0; k < added.size(); k += 37) {
    const auto& a = added[k];
    const std::uint64_t size = a.size.value_or(7);
    std::vector<std::string> expected;
    for (const auto& b : added)
      if (b.scope == a.scope && b.kind == a.kind && b.digest == a.digest && (!b.size || *b.size == size))
        expected.push_back(b.name);
    std::vector<std::string> found;
    for (auto n : t.find(a.scope, a.kind, a.digest, size)) found.emplace_back(n);
    EXPECT_EQ(found, expected) << k;
    EXPECT_TRUE(t.wants(a.scope, a.kind, size));
  }
  HashTable sizes;
  sizes.add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 1), 40, "A");
  sizes.add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 2), 12, "B");
  sizes.sort();
  EXPECT_TRUE(sizes.wants(Scope::File, Kind::Md5, 12));
  EXPECT_TRUE(sizes.wants(Scope::File, Kind::Md5, 40));
  EXPECT_FALSE(sizes.wants(Scope::File, Kind::Md5, 13));
  EXPECT_FALSE(sizes.wants(Scope::File, Kind::Sha1, 12));
}

TEST(HashTable, AViewOfWrittenTablesIsAddedToAnotherTable) {
  HashTable written;
  written.add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 3), 5, "FromFile");
  written.add(Scope::Section, Kind::Sha256, std::vector<std::uint8_t>(32, 4), std::nullopt, "AnySize");
  written.sort();
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  written.write([&](std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }, offset);
  std::size_t used = 0;
  auto view = HashTable::read(bytes, used);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->owned());
  EXPECT_FALSE(view->add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 9), 1, "No"));

  HashTable own;
  own.add(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 3), 5, "Own");
  own.addAll(*view);
  own.sort();
  EXPECT_EQ(own.all().size(), 3u);
  std::vector<std::string> names;
  for (auto n : own.find(Scope::File, Kind::Md5, std::vector<std::uint8_t>(16, 3), 5)) names.emplace_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Own", "FromFile"}));
  EXPECT_EQ(own.find(Scope::Section, Kind::Sha256, std::vector<std::uint8_t>(32, 4), 123).size(), 1u);
}

}  // namespace
}  // namespace fenru::scanner
