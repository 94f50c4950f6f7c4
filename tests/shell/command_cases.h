#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_shell.h"

namespace fenru::testing {

// One command line on fresh drives: the files before, what it prints, what is there after.
struct CommandCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // "c/A.TXT" -> text; "c/SUB/" a folder
  std::string line;
  std::string out, err;                                    // exact, CR LF and all
  std::vector<std::string> present = {}, absent = {};
  std::string input = "";
  std::function<void(TestShell&)> setup = {};
  std::function<void(TestShell&)> check = {};
};

inline void runCases(const std::vector<CommandCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestShell sh;
    for (const auto& [rel, text] : c.files) {
      if (!rel.empty() && rel.back() == '/') sh.mkdir(rel);
      else sh.write(rel, text);
    }
    if (c.setup) c.setup(sh);
    auto r = sh.run(c.line, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& p : c.present) EXPECT_TRUE(sh.exists(p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(sh.exists(p)) << p;
    if (c.check) c.check(sh);
  }
}

}  // namespace fenru::testing
