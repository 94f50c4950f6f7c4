#include "tools/scanner/hash_table.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fenru::scanner
