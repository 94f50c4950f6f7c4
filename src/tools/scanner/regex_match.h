#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"
#include "tools/scanner/signature.h"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;
struct pcre2_real_jit_stack_8;

namespace fenru::scanner {

// The text of a regular-expression subsignature, "[Offset:]Trigger/Pattern/[Flags]": the
// pattern runs from the first '/' to the last, the offset ends at a ':' before the first '/'.
struct RegexText {
  std::string_view offset;  // empty: none
  std::string_view trigger, pattern, flags;
};
Result<RegexText> splitRegexSubsig(std::string_view text);

// Sets the options and the g, r, e switches of the flags (i s m x A E U g r e).
Result<void> applyRegexFlags(std::string_view flags, RegexSignature& into);

// Whether compile options are only those the flags give (a cache is checked with it).
bool regexOptionsValid(std::uint32_t options);

// Why the pattern does not compile with these options; "" when it does.
std::string regexCompileError(const std::string& pattern, std::uint32_t options);

// Against hostile patterns: past these a match stops with an error, which makes the stream
// an error rather than clean.
inline constexpr std::uint32_t kRegexMatchLimit = 1'000'000;  // backtracking steps
inline constexpr std::uint32_t kRegexDepthLimit = 100'000;    // nested backtracking points
inline constexpr std::uint32_t kRegexHeapLimitKib = 64 << 10;
// The match limit leaves out steps that back off a repeat, so a pattern such as "a.*b.*c"
// could still take time that grows with the square of the data: every item tried counts
// too, up to a number that grows with the data alone.
inline constexpr std::uint64_t kRegexStepFloor = 10'000'000;
inline constexpr std::uint64_t kRegexStepsPerByte = 32;

// The compiled patterns of a database's regular-expression subsignatures, each compiled the
// first time it is run (so a warm start compiles none). Shared by every scanning thread.
class RegexBank {
 public:
  explicit RegexBank(std::size_t count);
  ~RegexBank();
  RegexBank(const RegexBank&) = delete;
  RegexBank& operator=(const RegexBank&) = delete;
  // nullptr (and the reason) when it does not compile.
  const pcre2_real_code_8* code(std::size_t i, const RegexSignature& r, std::string* why) const;

 private:
  struct Slot;
  std::size_t count_;
  std::unique_ptr<Slot[]> slots_;
};

// What one thread needs to run patterns: match data and limits.
class RegexRunner {
 public:
  RegexRunner();
  ~RegexRunner();
  RegexRunner(const RegexRunner&) = delete;
  RegexRunner& operator=(const RegexRunner&) = delete;

  struct Outcome {
    std::uint32_t count = 0;
    std::string error;  // a limit or another matching error
  };
  // Matches in `subject`: all of them with `global` (else the first), each starting at or before
  // `lastStart`; `anchored`: the first must start at 0.
  Outcome run(const pcre2_real_code_8* code, std::span<const std::uint8_t> subject, bool global,
              bool anchored, std::uint64_t lastStart);

 private:
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_jit_stack_8* stack_ = nullptr;
  std::uint64_t steps_ = 0, budget_ = 0;
};

}  // namespace fenru::scanner
