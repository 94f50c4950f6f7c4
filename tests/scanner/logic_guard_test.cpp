#include <gtest/gtest.h>

#include <string>

#include "tools/scanner/clam_format.h"
#include "tools/scanner/logic_guard.h"

namespace fenru::scanner {
namespace {

// Each expression over four subsignatures, with the guards given as a string of 0s and 1s: it
// needs a guard exactly where it cannot hold while every guard has no match.
TEST(LogicGuard, AnExpressionNeedsAGuardOnlyWhereItCannotHoldWithout) {
  struct Case {
    const char* expression;
    const char* guards;
    bool needs;
  } cases[] = {
      {"0&1&2&3", "1000", true},
      {"0&1&2&3", "0000", false},
      {"0|1|2|3", "1110", false},        // 3 alone holds it
      {"0|1|2|3", "1111", true},
      {"(0|1|2|3)>1,2", "1110", true},   // two distinct: one of them a guard
      {"(0|1|2|3)>1,2", "1100", false},
      {"(0|1|2|3)>1", "1110", false},    // 3 twice is enough
      {"(0|1|2|3)=2,3", "1100", true},
      {"0&(1|2|3)", "0111", true},
      {"0|(1&2&3)", "0100", false},
      {"(0&1)=0&2&3", "1100", false},    // holds while neither guard matched
      {"(0&1)=0&2&3", "0010", true},
      {"0<2&1&2&3", "1000", false},      // fewer than two holds on none
      {"0>0&1&2&3", "1000", true},
      {"(0|1)>1,2&2&3", "0000", false},
      {"((0|1)&2)=1&3", "0010", true},
  };
  for (const auto& c : cases) {
    auto set = readClamDatabase("x.ldb", std::string("N;Target:0;") + c.expression + ";41414141;42424242;43434343;44444444\n");
    ASSERT_TRUE(set.diagnostics.empty()) << c.expression << ": " << set.diagnostics[0].message;
    std::vector<bool> guard;
    for (const char* g = c.guards; *g; ++g) guard.push_back(*g == '1');
    EXPECT_EQ(needsGuard(set.logicals[0].nodes, guard), c.needs) << c.expression << " with " << c.guards;
  }
}

// Which bodies wait: a subsignature beside a strong guard, a body of its own with one strong
// part; never a guard itself, a body matched on the last bytes, or a subsignature whose logical
// signature may hold without a guard.
TEST(LogicGuard, WhatWaitsAndWhatGoes) {
  auto set = readClamDatabase("x.ldb",
                              "Guarded;Target:0;0&1;41414141414141;4243\n"
                              "Open;Target:0;0|1;41414141414141;4243\n"
                              "AtEnd;Target:0;0&1;41414141414141;EOF-4:4243\n");
  auto ndb = readClamDatabase("x.ndb", "Mixed:0:*:41414141414141*4243\nShort:0:*:4243*4445\n");
  for (auto& b : ndb.bodies) set.bodies.push_back(b);
  std::vector<bool> strong, strongPart;
  for (const auto& b : set.bodies) {
    // As the scanner's filter: seven fixed bytes in a row.
    bool every = b.offset.kind != OffsetRule::Kind::FromEnd, some = false;
    for (const auto& p : b.parts) {
      if (p.size() >= 7) some = true;
      else every = false;
    }
    strong.push_back(every);
    strongPart.push_back(some);
  }
  std::vector<std::uint8_t> guarded;
  const auto waits = waitingBodies(set, strong, strongPart, guarded);
  std::vector<std::uint8_t> expected = {kGoes, kWaitsForGuard, kGoes, kGoes, kGoes, kGoes, kWaitsForPart, kGoes};
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(guarded, (std::vector<std::uint8_t>{1, 0, 0}));
}

}  // namespace
}  // namespace fenru::scanner
