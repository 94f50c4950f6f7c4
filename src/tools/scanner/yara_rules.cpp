/*
 * Compiles YARA rules and runs them over bytes in memory, through a libyara opened at run time
 * rather than linked. One shared table of its calls serves every function that needs the library,
 * and without it they return an error. Checking a text and building a rule set for scanning go
 * through the same compile step; the check then reports on the rules and frees them, while the
 * rule set keeps them until it is destroyed. Two helpers work on the rule text alone and need no
 * library.
 */
#include "tools/scanner/yara_rules.h"

#include <yara.h>

#include <algorithm>
#include <mutex>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

constexpr int kScanSeconds = 30;
// The message in outsideSubset spells this number out, so the two must change together.
constexpr int kMaxStrings = 64;

// The types come from yara.h without linking to its functions. The macros and structures used
// below come from that header too, so the library opened must fit it.
struct YaraLibrary {
  decltype(&::yr_initialize) initialize;
  decltype(&::yr_compiler_create) compilerCreate;
  decltype(&::yr_compiler_destroy) compilerDestroy;
  decltype(&::yr_compiler_set_callback) compilerSetCallback;
  decltype(&::yr_compiler_add_string) compilerAddString;
  decltype(&::yr_compiler_get_rules) compilerGetRules;
  decltype(&::yr_rules_destroy) rulesDestroy;
  decltype(&::yr_rule_disable) ruleDisable;
  decltype(&::yr_scanner_create) scannerCreate;
  decltype(&::yr_scanner_destroy) scannerDestroy;
  decltype(&::yr_scanner_set_callback) scannerSetCallback;
  decltype(&::yr_scanner_set_timeout) scannerSetTimeout;
  decltype(&::yr_scanner_scan_mem) scannerScanMem;
};

const YaraLibrary* load() {
  void* lib = openLibrary(FENRU_LIBYARA);
  if (!lib) return nullptr;
  static YaraLibrary calls;
  bool ok = bindCall(lib, "yr_initialize", calls.initialize);
  // bindCall stands before "&& ok" so that each name is looked up even after one has failed.
  ok = bindCall(lib, "yr_compiler_create", calls.compilerCreate) && ok;
  ok = bindCall(lib, "yr_compiler_destroy", calls.compilerDestroy) && ok;
  ok = bindCall(lib, "yr_compiler_set_callback", calls.compilerSetCallback) && ok;
  ok = bindCall(lib, "yr_compiler_add_string", calls.compilerAddString) && ok;
  ok = bindCall(lib, "yr_compiler_get_rules", calls.compilerGetRules) && ok;
  ok = bindCall(lib, "yr_rules_destroy", calls.rulesDestroy) && ok;
  ok = bindCall(lib, "yr_rule_disable", calls.ruleDisable) && ok;
  ok = bindCall(lib, "yr_scanner_create", calls.scannerCreate) && ok;
  ok = bindCall(lib, "yr_scanner_destroy", calls.scannerDestroy) && ok;
  ok = bindCall(lib, "yr_scanner_set_callback", calls.scannerSetCallback) && ok;
  ok = bindCall(lib, "yr_scanner_set_timeout", calls.scannerSetTimeout) && ok;
  ok = bindCall(lib, "yr_scanner_scan_mem", calls.scannerScanMem) && ok;
  // The library may be initialized only once every call is bound; a partly filled table is never
  // handed out.
  if (!ok || calls.initialize() != ERROR_SUCCESS) return nullptr;
  return &calls;
}

const YaraLibrary* yara() { return loadedOnce(&load); }

struct CompileError {
  std::string text;
  int line = 0;
};

// The first error the compiler gave, with its line.
void onCompileMessage(int level, const char*, int line, const YR_RULE*, const char* message, void* self) {
  auto& error = *static_cast<CompileError*>(self);
  // Warnings are passed over, and a text already set is kept, so later errors do not hide the
  // first.
  if (level != YARA_ERROR_LEVEL_ERROR || !error.text.empty()) return;
  error.text = "line " + std::to_string(line) + ": " + (message ? message : "error");
  error.line = line;
}

// Why a rule lies outside the subset, or nullptr.
const char* outsideSubset(const YR_RULE* rule) {
  int strings = 0;
  const YR_STRING* s = nullptr;
  yr_rule_strings_foreach(rule, s) {
    if (s->flags & (STRING_FLAGS_XOR | STRING_FLAGS_BASE64 | STRING_FLAGS_BASE64_WIDE)) return "xor or base64 string";
    if ((s->flags & STRING_FLAGS_LITERAL) && s->length < 2) return "string shorter than two bytes";
    // libyara splits a string with wide gaps into a chain of parts. Only the tail is counted, so a
    // chain of three parts is one string.
    if (!(s->flags & STRING_FLAGS_CHAIN_PART) || (s->flags & STRING_FLAGS_CHAIN_TAIL)) ++strings;
  }
  if (strings == 0) return "no string";
  if (strings > kMaxStrings) return "more than 64 strings";
  return nullptr;
}

// Compiles the files, each in a namespace of its own; nullptr and `error` when one fails.
YR_RULES* compileAll(const YaraLibrary& y, const std::vector<std::string_view>& texts, CompileError& error) {
  YR_COMPILER* compiler = nullptr;
  if (y.compilerCreate(&compiler) != ERROR_SUCCESS) {
    error.text = "cannot set up the YARA compiler";
    return nullptr;
  }
  y.compilerSetCallback(compiler, &onCompileMessage, &error);
  int failures = 0;
  // Stops at the first failure, and compilerGetRules is then skipped as well: libyara does not
  // allow a compiler to be used further after a failed add.
  for (std::size_t i = 0; i < texts.size() && failures == 0; ++i) {
    // The copy gives the closing NUL that the C call needs and a string_view does not promise.
    const std::string text(texts[i]);
    // The name carries the index of the text, and YaraRules::compile reads it back from the fifth
    // character on. It also lets two files use the same rule name.
    failures = y.compilerAddString(compiler, text.c_str(), ("file" + std::to_string(i)).c_str());
  }
  YR_RULES* rules = nullptr;
  if (failures == 0 && y.compilerGetRules(compiler, &rules) != ERROR_SUCCESS) {
    rules = nullptr;
    if (error.text.empty()) error.text = "cannot compile the rules";
  }
  if (failures && error.text.empty()) error.text = "does not compile";
  // The rules live on without their compiler, so it can go on success and on failure alike.
  y.compilerDestroy(compiler);
  return rules;
}

struct ScanState {
  std::vector<std::string> names;
};

int onScan(YR_SCAN_CONTEXT*, int message, void* data, void* self) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto* rule = static_cast<YR_RULE*>(data);
    static_cast<ScanState*>(self)->names.push_back(std::string("YARA.") + rule->identifier);
  }
  // Going on after a match lets one scan collect the names of all the rules that match.
  return CALLBACK_CONTINUE;
}

}  // namespace

std::size_t ruleStartBefore(std::string_view text, int line) {
  // The start of the line, then back to the last line that begins a rule.
  std::size_t at = 0;
  for (int l = 1; l < line && at != std::string_view::npos; ++l) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  // A line number past the end of the text starts the search from the end.
  if (at == std::string_view::npos) at = text.size();
  for (std::size_t from = at;;) {
    auto start = text.rfind('\n', from == 0 ? 0 : from - 1);
    const std::size_t lineStart = start == std::string_view::npos ? 0 : start + 1;
    auto l = text.substr(lineStart);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The blank in each word keeps names such as "rules_x" from passing for a rule. Indentation is
    // skipped for the test only; the result is still the start of the line.
    for (auto word : {"rule ", "private ", "global "})
      if (l.substr(0, std::string_view(word).size()) == word) return lineStart;
    if (lineStart == 0) return 0;
    from = lineStart - 1;
  }
}

// Goes by the text alone and does not parse, so the word between blanks in a comment is counted
// too. "rule a" counts one, "myrule a" none.
std::uint32_t countYaraRules(std::string_view text) {
  std::uint32_t n = 0;
  for (std::size_t at = text.find("rule"); at != std::string_view::npos; at = text.find("rule", at + 4)) {
    const bool before = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == '\t';
    const bool after = at + 4 < text.size() && (text[at + 4] == ' ' || text[at + 4] == '\t');
    n += before && after;
  }
  return n;
}

Result<YaraCheck> checkYara(std::string_view text) {
  const YaraLibrary* y = yara();
  if (!y) return Error{kNoYaraLibrary};
  YaraCheck out;
  CompileError error;
  YR_RULES* rules = compileAll(*y, {text}, error);
  out.error = error.text;
  out.errorLine = error.line;
  // Rules that do not compile are a result and not an Error: the caller finds the message and the
  // line in out.
  if (!rules) return out;
  const YR_RULE* rule = nullptr;
  yr_rules_foreach(rules, rule) {
    // Private rules appear neither in the count nor among those outside the subset.
    if (RULE_IS_PRIVATE(rule)) continue;
    if (outsideSubset(rule)) out.outside.push_back(rule->identifier);
    else ++out.rules;
  }
  y->rulesDestroy(rules);
  return out;
}

YaraRules::~YaraRules() {
  // rules_ could only be made with the library at hand, which is why the pointer from yara() is
  // not tested.
  if (rules_) yara()->rulesDestroy(static_cast<YR_RULES*>(rules_));
}

Result<std::unique_ptr<YaraRules>> YaraRules::compile(const std::vector<YaraSource>& sources) {
  const YaraLibrary* y = yara();
  if (!y) return Error{kNoYaraLibrary};
  std::vector<std::string_view> texts;
  // The order must stay that of sources, as the index in a namespace leads back to the source.
  for (const auto& s : sources) texts.push_back(s.text);
  CompileError error;
  YR_RULES* rules = compileAll(*y, texts, error);
  if (!rules) return Error{"YARA rules do not compile (" + error.text + ")"};
  // The rules outside the subset, by name in their file's namespace.
  YR_RULE* rule = nullptr;
  yr_rules_foreach(rules, rule) {
    const std::string ns = rule->ns && rule->ns->name ? rule->ns->name : "";
    // "file12" gives 12, and so the disabled names of sources[12]. The same rule name in another
    // file is left alone.
    const std::size_t file = ns.size() > 4 ? std::stoul(ns.substr(4)) : 0;
    if (file < sources.size()) {
      const auto& off = sources[file].disabled;
      if (std::find(off.begin(), off.end(), rule->identifier) != off.end()) y->ruleDisable(rule);
    }
  }
  std::unique_ptr<YaraRules> out(new YaraRules());
  // From here on the destructor frees the rules.
  out->rules_ = rules;
  return out;
}

Result<std::vector<std::string>> YaraRules::scan(std::span<const std::uint8_t> data) const {
  const YaraLibrary* y = yara();
  if (!y) return Error{kNoYaraLibrary};
  YR_SCANNER* scanner = nullptr;
  if (y->scannerCreate(static_cast<YR_RULES*>(rules_), &scanner) != ERROR_SUCCESS)
    return Error{"cannot set up a YARA scan"};
  // The callback writes here during scannerScanMem, so it must outlive that call.
  ScanState state;
  y->scannerSetCallback(scanner, &onScan, &state);
  y->scannerSetTimeout(scanner, kScanSeconds);
  const int r = y->scannerScanMem(scanner, data.data(), data.size());
  y->scannerDestroy(scanner);
  // Names collected before the time ran out are dropped, so a list returned comes from a scan that
  // ran to its end; an empty one means no match.
  if (r == ERROR_SCAN_TIMEOUT)
    return Error{"YARA rules over their time limit of " + std::to_string(kScanSeconds) + " s"};
  if (r != ERROR_SUCCESS) return Error{"YARA scan error " + std::to_string(r)};
  return state.names;
}

}  // namespace fenru::scanner
