/*
 * Compiles and runs the regular expressions of signatures with PCRE2, which is loaded at run time
 * through one table of calls. A signature's text is split and its flags become options; RegexBank
 * then compiles a pattern once, on first use, and RegexRunner counts its matches in a subject.
 * pcre() can be nullptr, but code that holds a compiled pattern or a context may take it as
 * loaded. Patterns are compiled with call-outs, through which a runner stops a match that takes
 * too many steps.
 */
#include "tools/scanner/regex_match.h"

// Must stand before the include: it makes the plain pcre2_ names mean the 8-bit calls, whose _8
// ending FENRU_BIND adds by hand.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

// The calls into libpcre2, loaded the first time a database has a regular expression: most
// have none, and the library would be loaded at every start.
struct RegexLibrary {
  // decltype takes only the type, so these lines need no linking against the library. A field must
  // be named as its call without pcre2_, because FENRU_BIND builds the symbol from it.
  decltype(&::pcre2_get_error_message) get_error_message;
  decltype(&::pcre2_compile) compile;
  decltype(&::pcre2_code_free) code_free;
  decltype(&::pcre2_jit_compile) jit_compile;
  decltype(&::pcre2_match_context_create) match_context_create;
  decltype(&::pcre2_match_context_free) match_context_free;
  decltype(&::pcre2_match_data_create) match_data_create;
  decltype(&::pcre2_match_data_free) match_data_free;
  decltype(&::pcre2_jit_stack_create) jit_stack_create;
  decltype(&::pcre2_jit_stack_free) jit_stack_free;
  decltype(&::pcre2_jit_stack_assign) jit_stack_assign;
  decltype(&::pcre2_set_match_limit) set_match_limit;
  decltype(&::pcre2_set_depth_limit) set_depth_limit;
  decltype(&::pcre2_set_heap_limit) set_heap_limit;
  decltype(&::pcre2_set_callout) set_callout;
  decltype(&::pcre2_match) match;
  decltype(&::pcre2_get_ovector_pointer) get_ovector_pointer;
};

const RegexLibrary* loadRegexLibrary() {
  void* lib = openLibrary(FENRU_LIBPCRE2);
  if (!lib) return nullptr;
  static RegexLibrary calls;
  bool ok = true;
// bindCall stands before ok, so the remaining fields are still bound after one has failed.
#define FENRU_BIND(field) ok = bindCall(lib, "pcre2_" #field "_8", calls.field) && ok
  FENRU_BIND(get_error_message);
  FENRU_BIND(compile);
  FENRU_BIND(code_free);
  FENRU_BIND(jit_compile);
  FENRU_BIND(match_context_create);
  FENRU_BIND(match_context_free);
  FENRU_BIND(match_data_create);
  FENRU_BIND(match_data_free);
  FENRU_BIND(jit_stack_create);
  FENRU_BIND(jit_stack_free);
  FENRU_BIND(jit_stack_assign);
  FENRU_BIND(set_match_limit);
  FENRU_BIND(set_depth_limit);
  FENRU_BIND(set_heap_limit);
  FENRU_BIND(set_callout);
  FENRU_BIND(match);
  FENRU_BIND(get_ovector_pointer);
#undef FENRU_BIND
  return ok ? &calls : nullptr;
}

// Loaded once, from any thread; nullptr when the library or one of its calls is missing.
const RegexLibrary* pcre() { return loadedOnce(&loadRegexLibrary); }

constexpr const char* kNoRegexLibrary = "cannot load the regular-expression library";

std::string errorText(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre()->get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

// Every item of the pattern calls out, so that the steps can be counted.
pcre2_code* compile(const std::string& pattern, std::uint32_t options, std::string* why) {
  if (!pcre()) {
    if (why) *why = kNoRegexLibrary;
    return nullptr;
  }
  int code = 0;
  PCRE2_SIZE at = 0;
  pcre2_code* c = pcre()->compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                options | PCRE2_AUTO_CALLOUT, &code, &at, nullptr);
  if (!c && why) *why = errorText(code) + " at position " + std::to_string(at + 1);
  return c;
}

}  // namespace

// The first and last slash bound the pattern, so slashes between them belong to it. "10:0/a/b/si"
// gives offset 10, trigger 0, pattern a/b and flags si.
Result<RegexText> splitRegexSubsig(std::string_view text) {
  const auto first = text.find('/');
  const auto last = text.rfind('/');
  if (first == std::string_view::npos || first == last) return Error{"unmatched '/' in a regular expression"};
  RegexText t;
  auto head = text.substr(0, first);
  if (auto colon = head.find(':'); colon != std::string_view::npos) {
    t.offset = head.substr(0, colon);
    head = head.substr(colon + 1);
  }
  t.trigger = head;
  t.pattern = text.substr(first + 1, last - first - 1);
  t.flags = text.substr(last + 1);
  if (t.trigger.empty()) return Error{"a regular expression needs a trigger"};
  if (t.pattern.empty()) return Error{"empty regular expression"};
  return t;
}

// On an unknown letter r keeps the flags set before it, so after an error it is half filled.
Result<void> applyRegexFlags(std::string_view flags, RegexSignature& r) {
  for (char c : flags) {
    switch (c) {
      case 'i': r.options |= PCRE2_CASELESS; break;
      case 's': r.options |= PCRE2_DOTALL; break;
      case 'm': r.options |= PCRE2_MULTILINE; break;
      case 'x': r.options |= PCRE2_EXTENDED; break;
      case 'A': r.options |= PCRE2_ANCHORED; break;
      case 'E': r.options |= PCRE2_DOLLAR_ENDONLY; break;
      case 'U': r.options |= PCRE2_UNGREEDY; break;
      case 'g': r.global = true; break;
      case 'r': r.rolling = true; break;
      case 'e': r.encompass = true; break;
      default: return Error{std::string("unknown regular expression flag '") + c + "'"};
    }
  }
  return {};
}

// Accepts just the bits that applyRegexFlags can set; the two lists must change together.
bool regexOptionsValid(std::uint32_t options) {
  constexpr std::uint32_t kFlagOptions = PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE |
                                         PCRE2_EXTENDED | PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY |
                                         PCRE2_UNGREEDY;
  return (options & ~kFlagOptions) == 0;
}

std::string regexCompileError(const std::string& pattern, std::uint32_t options) {
  std::string why;
  pcre2_code* c = compile(pattern, options, &why);
  if (!c) return why;
  pcre()->code_free(c);
  return "";
}

struct RegexBank::Slot {
  std::once_flag once;
  pcre2_code* code = nullptr;
  std::string why;
};

RegexBank::RegexBank(std::size_t count) : count_(count), slots_(new Slot[count]) {}

RegexBank::~RegexBank() {
  for (std::size_t i = 0; i < count_; ++i)
    if (slots_[i].code) pcre()->code_free(slots_[i].code);
}

// Threads that ask for the same slot wait for the first to compile it. A failure is kept too, with
// its text. The slot keeps its first pattern, so an index must come with the same r each time.
const pcre2_code* RegexBank::code(std::size_t i, const RegexSignature& r, std::string* why) const {
  auto& s = slots_[i];
  std::call_once(s.once, [&] {
    s.code = compile(r.pattern, r.options, &s.why);
    // Machine code where it can be had: the steps are counted by the call-outs just the same.
    if (s.code) pcre()->jit_compile(s.code, PCRE2_JIT_COMPLETE);
  });
  if (!s.code && why) *why = s.why;
  return s.code;
}

RegexRunner::RegexRunner() {
  const RegexLibrary* lib = pcre();
  if (!lib) return;  // every run says so
  context_ = lib->match_context_create(nullptr);
  data_ = lib->match_data_create(1, nullptr);
  stack_ = lib->jit_stack_create(32 << 10, kRegexHeapLimitKib << 10, nullptr);
  // Whatever was created before a failure is freed by the destructor; run sees the missing part
  // and reports it.
  if (!context_ || !data_ || !stack_) return;
  lib->jit_stack_assign(context_, nullptr, stack_);
  lib->set_match_limit(context_, kRegexMatchLimit);
  lib->set_depth_limit(context_, kRegexDepthLimit);
  lib->set_heap_limit(context_, kRegexHeapLimitKib);
  // The context keeps this runner's address, so the runner must not move while the context is in
  // use. A call-out that returns 0 lets the match go on; the error code ends it and reaches run as
  // rc.
  lib->set_callout(
      context_,
      [](pcre2_callout_block*, void* self) {
        auto* r = static_cast<RegexRunner*>(self);
        return ++r->steps_ > r->budget_ ? PCRE2_ERROR_CALLOUT : 0;
      },
      this);
}

RegexRunner::~RegexRunner() {
  if (stack_) pcre()->jit_stack_free(stack_);
  if (data_) pcre()->match_data_free(data_);
  if (context_) pcre()->match_context_free(context_);
}

// steps_, budget_ and the match data belong to the runner, so one runner can do only one run at a
// time.
RegexRunner::Outcome RegexRunner::run(const pcre2_code* code, std::span<const std::uint8_t> subject,
                                      bool global, bool anchored, std::uint64_t lastStart) {
  Outcome out;
  if (!context_ || !data_ || !stack_) {
    out.error = pcre() ? "out of memory for a regular expression" : kNoRegexLibrary;
    return out;
  }
  // Set once for the run: all the matches of the loop share one budget.
  steps_ = 0;
  budget_ = kRegexStepFloor + kRegexStepsPerByte * subject.size();
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const std::uint32_t base = anchored ? PCRE2_ANCHORED : 0;
  std::uint32_t options = base;
  PCRE2_SIZE at = 0;
  // With a* on "ba" and global: an empty match at 0, nothing longer there, so a step to 1; then
  // "a" from 1 to 2, then an empty match at the end. The count is 3.
  for (;;) {
    const int rc = pcre()->match(code, s, subject.size(), at, options, data_, context_);
    if (rc == PCRE2_ERROR_NOMATCH) {
      // After an empty match the same place was tried for a longer one; else we are done.
      if (options == base || anchored || at >= subject.size()) break;
      ++at;
      options = base;
      continue;
    }
    // Zero is a match too: the pattern has more groups than the single pair in data_ can hold, and
    // only the whole match is needed.
    if (rc < 0) {
      out.error = rc == PCRE2_ERROR_MATCHLIMIT   ? "regular expression over its limit of " +
                                                       std::to_string(kRegexMatchLimit) + " backtracking steps"
                  : rc == PCRE2_ERROR_CALLOUT    ? "regular expression over its limit of " +
                                                       std::to_string(budget_) + " steps"
                  : rc == PCRE2_ERROR_DEPTHLIMIT ? "regular expression over its depth limit"
                  : rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT
                      ? "regular expression over its memory limit"
                                                 : "regular expression failed: " + errorText(rc);
      return out;
    }
    const PCRE2_SIZE* ov = pcre()->get_ovector_pointer(data_);
    // A match that starts past lastStart ends the run uncounted.
    if (ov[0] > lastStart || ov[1] < ov[0]) break;  // \K can end a match before its start
    ++out.count;
    if (!global) break;
    if (ov[1] == ov[0]) {
      if (ov[1] >= subject.size()) break;
      // Tries the same place again for a match with some length; without this the same empty match
      // would come back forever.
      options = base | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    } else {
      options = base;
    }
    at = ov[1];
  }
  return out;
}

}  // namespace fenru::scanner
