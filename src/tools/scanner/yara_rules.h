#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"

namespace fenru::scanner {

// A .yar or .yara file as loaded: its text, and the rules of it left out.
struct YaraSource {
  std::string file;
  std::string text;
  std::vector<std::string> disabled;  // outside the other scanner's subset
  std::uint32_t rules = 0;            // the rules that run
  bool operator==(const YaraSource&) const = default;
};

// What compiling one rule file says of it: its error when it does not compile, else its rules
// and those outside the other scanner's subset (no string, a string or a piece of one shorter
// than two bytes, more than 64 strings, xor or base64 strings). An error: libyara missing.
struct YaraCheck {
  std::string error;  // "" when it compiled
  int errorLine = 0;
  std::uint32_t rules = 0;
  std::vector<std::string> outside;
};
Result<YaraCheck> checkYara(std::string_view text);

// A rough count of a rule file's rules, for one that does not compile.
std::uint32_t countYaraRules(std::string_view text);
// Where the rule that holds a line starts (the other scanner loads a file's rules up to the
// one it cannot read).
std::size_t ruleStartBefore(std::string_view text, int line);

inline constexpr const char* kNoYaraLibrary = "cannot load the YARA library";

// Rule files compiled together, libyara loaded when first needed; scanned from any thread.
class YaraRules {
 public:
  ~YaraRules();
  static Result<std::unique_ptr<YaraRules>> compile(const std::vector<YaraSource>& sources);
  // The rules that hold on the data, as "YARA." and their name; an error says why the scan
  // could not end (its time limit, the library).
  Result<std::vector<std::string>> scan(std::span<const std::uint8_t> data) const;

 private:
  YaraRules() = default;
  void* rules_ = nullptr;  // YR_RULES
};

}  // namespace fenru::scanner
