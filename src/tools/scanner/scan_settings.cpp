/*
 * Turns the command line into a ScanSettings. parseArguments walks the arguments once, left to
 * right, and gives each one to linuxOption, to dosSwitch or to the list of paths. Both parsers
 * write into the same settings through Parsed, so where two switches set the same field the later
 * one wins. What to do with infected files is only collected on the way and settled at the end,
 * because two different actions are an error in whatever order they come. The first bad argument
 * ends the parse with an Error. The usage texts at the end are kept by hand beside the option
 * table.
 */
#include "tools/scanner/scan_settings.h"

#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>

#include "dos/drive_map.h"

namespace fenru::scanner {

namespace {

using Value = std::optional<std::string_view>;

// No value at all means yes, so a bare --allmatch turns its setting on. An empty value, as in
// --allmatch=, is a value and is refused like any other word that is not yes or no.
Result<bool> yesNo(std::string_view option, Value v) {
  if (!v) return true;
  const std::string u = dos::upperCase(std::string(*v));
  if (u == "YES") return true;
  if (u == "NO") return false;
  return Error{"Option --" + std::string(option) + " takes yes or no, not " + std::string(*v)};
}

// A count, or with sizes a number of bytes that may end in K, M or G.
Result<std::uint64_t> number(std::string_view option, std::string_view v, bool size) {
  // Builds the one error for every way to fail, so that overflow, a stray letter and an empty
  // value all read the same to the user.
  auto bad = [&] {
    return Error{"Option --" + std::string(option) + " needs " + (size ? "a size (as 100M)" : "a number") +
                 ", not " + std::string(v)};
  };
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
    const unsigned d = unsigned(v[i] - '0');
    // Tests before multiplying: n * 10 + d fits exactly when n is at most (max - d) / 10, so a
    // long row of digits is refused instead of wrapping round to a small limit.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return bad();
    n = n * 10 + d;
  }
  // No digit at the front: this covers the empty value, a sign and a lone unit such as M.
  if (i == 0) return bad();
  if (i == v.size()) return n;
  // Exactly one character may follow the digits, and only for a size: 100M goes on, while 100MB is
  // refused, and so is 5K for a plain count.
  if (!size || i + 1 != v.size()) return bad();
  const char unit = char(std::toupper(static_cast<unsigned char>(v[i])));
  const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
  // The test for an unknown unit must come first, as shifting by -1 is undefined. The second half
  // refuses what the shift would push out at the top. For 100M, n is 100 and shift is 20, which
  // gives 104857600.
  if (shift < 0 || n > (std::numeric_limits<std::uint64_t>::max() >> shift)) return bad();
  return n << shift;
}

// Compares the text and not a number, so 01 or an empty value is refused as well.
Result<LinkRule> linkRule(std::string_view option, std::string_view v) {
  if (v == "0") return LinkRule::Never;
  if (v == "1") return LinkRule::Named;
  if (v == "2") return LinkRule::Always;
  return Error{"Option --" + std::string(option) + " takes 0, 1 or 2, not " + std::string(v)};
}

// About how many pieces the pattern grows to once every repetition is spelt out, as the C
// library compiles it: a{1,100} is a hundred, (a{1,100}){1,100} ten thousand, a++ four. The
// library's memory grows with it, past any machine's for a pattern of a few dozen characters.
std::uint64_t spelledOut(std::string_view re) {
  constexpr std::uint64_t kCap = std::uint64_t(1) << 40;
  // There is one frame for each group still open. The bottom one stands for the whole pattern and
  // is never popped, so stack.back() is valid throughout.
  struct Frame {
    std::uint64_t total = 0, last = 0;  // what the frame holds, and its last piece
  };
  std::vector<Frame> stack(1);
  auto piece = [&](std::uint64_t n) {
    stack.back().total = std::min(kCap, stack.back().total + n);
    stack.back().last = n;
  };
  // Swaps the last piece for its repeated copies. For ab{3} the total is 2 and the last piece 1,
  // so the total becomes 2 - 1 + 3 = 4. The result is the new last piece, which is how a
  // repetition of a repetition multiplies. Zero times still counts as one.
  auto repeat = [&](std::uint64_t times) {
    Frame& f = stack.back();
    const std::uint64_t grown = std::min(kCap, f.last * std::max<std::uint64_t>(times, 1));
    f.total = std::min(kCap, f.total - f.last + grown);
    f.last = grown;
  };
  for (std::size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    // The escaped character is stepped over together with its backslash, so that \( opens no group
    // and \{ starts no repetition.
    if (c == '\\') {
      ++i;
      piece(1);
    } else if (c == '[') {
      // A bracket expression is one piece however many characters it lists. A ] straight after [
      // or [^ is a member and does not close it, and the ] inside a part such as [:alpha:] does
      // not either. Ending too early would make the rest of the list count as operators.
      std::size_t j = i + 1;
      if (j < re.size() && re[j] == '^') ++j;
      if (j < re.size() && re[j] == ']') ++j;
      for (; j < re.size() && re[j] != ']'; ++j)
        if (re[j] == '[' && j + 1 < re.size() && (re[j + 1] == ':' || re[j + 1] == '.' || re[j + 1] == '=')) {
          const auto close = re.find(std::string{re[j + 1], ']'}, j + 2);
          j = close == std::string_view::npos ? re.size() : close + 1;
        }
      i = j;
      piece(1);
    } else if (c == '(') {
      stack.emplace_back();
    } else if (c == ')' && stack.size() > 1) {
      // The closed group becomes a single piece of its whole size in the frame around it, so a
      // repetition after the bracket multiplies everything inside. A ) with no group open falls
      // through to the last branch and counts as a plain character.
      const std::uint64_t inner = stack.back().total;
      stack.pop_back();
      piece(inner);
    } else if (c == '*' || c == '+' || c == '?') {
      // All three count as two copies, so a++ goes from 1 to 2 to 4.
      repeat(2);
    } else if (c == '{') {
      // Reads a number and leaves j behind it. The value is held at the cap after each digit, so a
      // very long bound cannot wrap round to a small one.
      auto digits = [&](std::size_t& j) {
        std::uint64_t n = 0;
        for (; j < re.size() && std::isdigit(static_cast<unsigned char>(re[j])); ++j)
          n = std::min(kCap, n * 10 + unsigned(re[j] - '0'));
        return n;
      };
      std::size_t j = i + 1;
      const std::uint64_t low = digits(j);
      std::uint64_t times = low;
      if (j < re.size() && re[j] == ',') {
        // Remembers where the upper bound would start, to tell {2,} from {2,5}: with no digits
        // read, j is still at from. So a{3} counts 3, a{2,5} counts 5 and a{2,} counts 3.
        const std::size_t from = ++j;
        const std::uint64_t high = digits(j);
        times = j > from ? std::max(low, high) : low + 1;  // {n,} as one more
      }
      // Goes on behind the closing brace. Without one the rest of the pattern is skipped and the
      // loop ends; whether such a pattern is valid is left to regcomp.
      i = re.find('}', i);
      if (i == std::string_view::npos) i = re.size();
      repeat(times);
    } else {
      piece(1);
    }
  }
  // Groups that were never closed are still on the stack, so their contents are added in too.
  std::uint64_t all = 0;
  for (const auto& f : stack) all = std::min(kCap, all + f.total);
  return all;
}

// Only checks the pattern: the compiled form is thrown away and the callers keep the text. The
// size is estimated before regcomp is called, since compiling is the step that takes the memory.
// Exactly 10000 pieces still pass, as with (a{1,100}){1,100}.
Result<void> regex(std::string_view option, std::string_view v) {
  constexpr std::uint64_t kMaxPieces = 10000;
  if (spelledOut(v) > kMaxPieces)
    return Error{"Option --" + std::string(option) + ": regular expression " + std::string(v) +
                 " repeats too much (more than " + std::to_string(kMaxPieces) + " pieces spelt out)"};
  regex_t re;
  // The copy into a std::string gives regcomp the closing NUL that a string_view need not have.
  // REG_NOSUB will do because nothing is matched here.
  const int r = ::regcomp(&re, std::string(v).c_str(), REG_EXTENDED | REG_NOSUB);
  if (r != 0) {
    char why[128];
    ::regerror(r, &re, why, sizeof why);
    return Error{"Option --" + std::string(option) + ": bad regular expression " + std::string(v) + " (" +
                 why + ")"};
  }
  ::regfree(&re);
  return {};
}

// Decides which spellings linuxOption accepts. None refuses =value, Optional takes a value only
// after =, and Required also takes the next argument.
enum class Arg { None, Optional, Required };

// What an option does with its value; the action options only say which they are.
struct Parsed {
  // Both members refer to locals of parseArguments, so a Parsed must not outlive that call.
  ScanSettings& s;
  std::vector<InfectedAction>& actions;
};
using Apply = Result<void> (*)(Parsed&, std::string_view name, Value);

struct Option {
  std::string_view name;
  char letter;  // 0: no short form
  Arg arg;
  // A plain function pointer, so the lambdas in the table cannot capture; all they work on comes
  // in through Parsed.
  Apply apply;
};

// on is what the flag becomes for yes; no gives the opposite. --suppress-ok-results passes false
// for cleanLines, so yes clears the flag and =no sets it. After a bad value the flag keeps what it
// had.
Result<void> setFlag(bool& flag, bool on, std::string_view name, Value v) {
  auto yes = yesNo(name, v);
  if (!yes) return yes.error();
  flag = *yes == on;
  return {};
}

// v must hold a value, which linuxOption makes sure of for Arg::Required. The target is an
// optional, so a limit given as 0 stays distinct from one that was not given.
Result<void> setNumber(std::optional<std::uint64_t>& into, std::string_view name, Value v, bool size) {
  auto n = number(name, *v, size);
  if (!n) return n.error();
  into = *n;
  return {};
}

// Sorted by name: looked up with a binary search, and the order is checked below.
constexpr std::array kOptions{
    Option{"alert-exceeds-max", 0, Arg::Optional,
           [](Parsed& p, auto n, Value v) { return setFlag(p.s.alertExceedsMax, true, n, v); }},
    Option{"allmatch", 'z', Arg::Optional,
           [](Parsed& p, auto n, Value v) { return setFlag(p.s.allMatches, true, n, v); }},
    Option{"database", 'd', Arg::Required,
           [](Parsed& p, auto, Value v) -> Result<void> {
             p.s.databases.emplace_back(*v);
             return {};
           }},
    Option{"detect-pua", 0, Arg::Optional,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             auto yes = yesNo(n, v);
             if (!yes) return yes.error();
             p.s.detectPua = *yes;
             return {};
           }},
    Option{"exclude", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             // Checked while parsing, so a bad pattern stops the run's setup with a message that
             // names the option. What is stored is the text, one entry for each use of the option.
             if (auto r = regex(n, *v); !r) return r;
             p.s.exclude.emplace_back(*v);
             return {};
           }},
    Option{"exclude-dir", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             if (auto r = regex(n, *v); !r) return r;
             p.s.excludeDirs.emplace_back(*v);
             return {};
           }},
    Option{"follow-dir-symlinks", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             auto r = linkRule(n, *v);
             if (!r) return r.error();
             p.s.followDirLinks = *r;
             return {};
           }},
    Option{"follow-file-symlinks", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             auto r = linkRule(n, *v);
             if (!r) return r.error();
             p.s.followFileLinks = *r;
             return {};
           }},
    Option{"help", 'h', Arg::None,
           [](Parsed& p, auto, Value) -> Result<void> {
             p.s.help = true;
             return {};
           }},
    Option{"infected", 'i', Arg::Optional,
           [](Parsed& p, auto n, Value v) { return setFlag(p.s.infectedOnly, true, n, v); }},
    Option{"log", 'l', Arg::Required,
           [](Parsed& p, auto, Value v) -> Result<void> {
             p.s.logFile = std::string(*v);
             return {};
           }},
    Option{"max-files", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) { return setNumber(p.s.maxFiles, n, v, false); }},
    Option{"max-filesize", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) { return setNumber(p.s.maxFileSize, n, v, true); }},
    Option{"max-recursion", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) { return setNumber(p.s.maxRecursion, n, v, false); }},
    Option{"max-scansize", 0, Arg::Required,
           [](Parsed& p, auto n, Value v) { return setNumber(p.s.maxScanSize, n, v, true); }},
    Option{"move", 0, Arg::Required,
           [](Parsed& p, auto, Value v) -> Result<void> {
             // A missing value is caught in linuxOption already; this is for an empty one, as in
             // --move=.
             if (v->empty()) return Error{"Option --move needs a folder"};
             // A second --move replaces the folder, and the action it pushes again is dropped as a
             // duplicate in parseArguments.
             p.s.moveTo = std::string(*v);
             p.actions.push_back(InfectedAction::Move);
             return {};
           }},
    Option{"no-summary", 0, Arg::None,
           [](Parsed& p, auto, Value) -> Result<void> {
             p.s.summary = false;
             return {};
           }},
    Option{"recursive", 'r', Arg::Optional,
           [](Parsed& p, auto n, Value v) { return setFlag(p.s.subfolders, true, n, v); }},
    Option{"remove", 0, Arg::Optional,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             auto yes = yesNo(n, v);
             if (!yes) return yes.error();
             // With =no nothing is added, and nothing is taken back either: a deletion asked for
             // earlier by /E still stands.
             if (*yes) p.actions.push_back(InfectedAction::Delete);
             return {};
           }},
    Option{"scan-archive", 0, Arg::Optional,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             if (auto r = setFlag(p.s.unpacking.archives, true, n, v); !r) return r;
             // One option for two settings that the DOS side switches apart with /A and /U. It
             // writes both, so --scan-archive=yes after /U turns unpacking of compressed files on
             // again.
             p.s.unpacking.compressed = p.s.unpacking.archives;
             return {};
           }},
    Option{"scan-mail", 0, Arg::Optional,
           [](Parsed& p, auto n, Value v) -> Result<void> {
             if (auto r = setFlag(p.s.unpacking.mailboxes, true, n, v); !r) return r;
             // Works the same way for the pair behind /MD- and /MP-.
             p.s.unpacking.messages = p.s.unpacking.mailboxes;
             return {};
           }},
    Option{"stdout", 0, Arg::None, [](Parsed&, auto, Value) -> Result<void> { return {}; }},
    Option{"suppress-ok-results", 'o', Arg::Optional,
           [](Parsed& p, auto n, Value v) { return setFlag(p.s.cleanLines, false, n, v); }},
    Option{"version", 'V', Arg::None,
           [](Parsed& p, auto, Value) -> Result<void> {
             p.s.version = true;
             return {};
           }},
};
// longOption's binary search would miss entries in an unsorted table, so an option put in the
// wrong place fails the build.
static_assert(std::ranges::is_sorted(kOptions, {}, &Option::name));

// The name must match in full. For rec the search lands on recursive, the comparison fails and the
// result is null, so abbreviations are unknown options.
const Option* longOption(std::string_view name) {
  auto it = std::ranges::lower_bound(kOptions, name, {}, &Option::name);
  return it != kOptions.end() && it->name == name ? &*it : nullptr;
}

// Searches from end to end, as the table is sorted by name and not by letter.
const Option* shortOption(char letter) {
  auto it = std::ranges::find(kOptions, letter, &Option::letter);
  return it != kOptions.end() ? &*it : nullptr;
}

// One Linux option at args[i] ("--name[=value]", "-x", "-xVALUE", "-xyz"); a value may be the
// next argument, which i then steps over.
Result<void> linuxOption(const std::vector<std::string>& args, std::size_t& i, Parsed& p) {
  const std::string& arg = args[i];
  // Takes the following argument whatever it looks like, so --log --help logs to a file named
  // --help. It moves the caller's i, which keeps parseArguments from reading the value again as a
  // path, and records the value behind its option in switches.
  auto next = [&]() -> Value {
    if (i + 1 >= args.size()) return std::nullopt;
    p.s.switches.push_back(args[i + 1]);
    return args[++i];
  };
  if (arg.rfind("--", 0) == 0) {
    const auto eq = arg.find('=');
    // The name ends at the first =, so a value may contain more of them: --exclude=a=b gives the
    // pattern a=b. For --log=x, eq is 5 and the name is the 3 characters from position 2.
    const std::string_view name = std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2);
    const Option* o = longOption(name);
    if (!o) return Error{"Unknown option " + arg.substr(0, eq)};
    Value v;
    if (eq != std::string::npos) v = std::string_view(arg).substr(eq + 1);
    if (o->arg == Arg::None && v) return Error{"Option --" + std::string(name) + " takes no value"};
    // next() has side effects, so it must stay behind the two tests before it. An option with an
    // optional value never reaches it: in --remove yes, the word yes is left to be a path.
    if (o->arg == Arg::Required && !v && !(v = next()))
      return Error{"Option --" + std::string(name) + " needs a value"};
    return o->apply(p, o->name, v);
  }
  // Letters are applied one by one until one needs a value, which then takes the rest of the
  // argument: -rlout.txt is -r and then -l with out.txt. With nothing left, as in -rl, the next
  // argument is the value.
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const Option* o = shortOption(arg[k]);
    if (!o) return Error{"Unknown option -" + std::string(1, arg[k])};
    // An optional value cannot be given in the short form. In -r=no the r is applied as yes, and
    // then = is reported as an unknown option.
    if (o->arg != Arg::Required) {
      if (auto r = o->apply(p, o->name, std::nullopt); !r) return r;
      continue;
    }
    Value v = k + 1 < arg.size() ? Value(std::string_view(arg).substr(k + 1)) : next();
    if (!v) return Error{"Option -" + std::string(1, arg[k]) + " needs a value"};
    return o->apply(p, o->name, v);
  }
  return {};
}

// A DOS switch; false when the argument is a host path after all.
Result<bool> dosSwitch(const std::string& arg, Parsed& p) {
  ScanSettings& s = p.s;
  // Switches are compared in upper case, but file names are cut from arg, since case matters in a
  // host file name.
  const std::string u = dos::upperCase(arg);
  // The length test keeps a longer word such as /RESTORED from passing as the switch. This branch
  // returns early, so a restore is not recorded in switches.
  if (u.rfind("/RESTORE", 0) == 0 && (u.size() == 8 || u[8] == '=')) {
    s.restore = u.size() == 8 ? "" : arg.substr(9);
    return true;
  }
  if (u.rfind("/W=", 0) == 0) {
    if (u.size() == 3) return Error{"Switch /W= needs a file name"};
    s.reportFile = arg.substr(3);
  } else if (u == "/WA") {
    s.appendReport = true;
  } else if (u == "/R") {
    // The opposite of -r, which turns subfolders on.
    s.subfolders = false;
  } else if (u == "/U") {
    s.unpacking.compressed = false;
  } else if (u == "/A") {
    s.unpacking.archives = false;
  } else if (u == "/MD-") {
    s.unpacking.mailboxes = false;
  } else if (u == "/MP-") {
    s.unpacking.messages = false;
  } else if (u == "/V") {
    s.allMatches = true;
  } else if (u == "/O-") {
    s.cleanLines = false;
  } else if (u == "/-") {
    p.actions.push_back(InfectedAction::Quarantine);
  } else if (u == "/E") {
    p.actions.push_back(InfectedAction::Delete);
  } else if (u == "/?") {
    s.help = true;
  } else {
    struct stat st {};
    // A second slash marks a host path at once, so /home/x is passed on even if it does not exist.
    // With a single slash only an existing entry is a path, and a mistyped switch is reported.
    // lstat does not follow links, so a dangling link counts as existing.
    if (arg.find('/', 1) == std::string::npos && ::lstat(arg.c_str(), &st) != 0)
      return Error{"Unknown switch " + arg};
    return false;
  }
  s.switches.push_back(arg);
  return true;
}

}  // namespace

// Lets a setting from elsewhere follow the same rule as --detect-pua. A value is always handed on,
// so yesNo's reading of a missing value as yes cannot apply; what is neither yes nor no gives
// nullopt and the error text is dropped.
std::optional<bool> puaSetting(std::string_view value) {
  auto yes = yesNo("detect-pua", value);
  return yes ? std::optional<bool>(*yes) : std::nullopt;
}

// An empty list of paths is not an error here; it is left to the caller.
Result<ScanSettings> parseArguments(const std::vector<std::string>& args) {
  ScanSettings s;
  std::vector<InfectedAction> actions;
  Parsed p{s, actions};
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    // From here on everything is a path, including names such as -x or /E. Only the first -- has
    // this effect; another one is itself a path.
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // A lone - is not an option and goes on to the paths.
    if (options && arg[0] == '-' && arg.size() > 1) {
      // Recorded before linuxOption runs, so that a value taken from the next argument comes after
      // its option.
      s.switches.push_back(arg);
      if (auto r = linuxOption(args, i, p); !r) return r.error();
      continue;
    }
    if (options && arg[0] == '/') {
      auto r = dosSwitch(arg, p);
      if (!r) return r.error();
      // False means a host path, which falls through to the paths below.
      if (*r) continue;
    }
    s.paths.push_back(arg);
  }
  // unique only removes neighbours, hence the sort. /E together with --remove gives Delete twice
  // and is left as one action; two entries that remain are a real conflict.
  std::sort(actions.begin(), actions.end());
  actions.erase(std::unique(actions.begin(), actions.end()), actions.end());
  // The choice of message looks only at the last entry after the sort, so it relies on Move being
  // declared after the other actions in InfectedAction.
  if (actions.size() > 1)
    return Error{actions.back() == InfectedAction::Move
                     ? "Only one of /-, /E, --remove and --move can be used"
                     : "Switches /- and /E cannot be used together"};
  // With no action asked for, the default in ScanSettings stands.
  if (!actions.empty()) s.action = actions.front();
  return s;
}

std::string usageLine(const std::string& programName) {
  return "Usage: " + programName + " [switches and options] PATH...   (" + programName +
         " --help tells more)";
}

// Nothing ties this text to kOptions or dosSwitch, so a new or changed switch has to be entered
// here too. Neighbouring literals are joined by the compiler, while programName and quarantine
// need a + on both sides.
std::string usageText(const std::string& programName, const std::string& quarantine) {
  return "Usage: " + programName + " [switches and options] PATH...\n"
         "       " + programName + " /RESTORE=name    " + programName + " /RESTORE    (list)\n"
         "  Every path is scanned, each folder with its subfolders. A DOS path (C:\\DATA) goes\n"
         "  through the drive map; a host path (/home/x, docs/a) is scanned as it is; - is\n"
         "  standard input.\n"
         "DOS switches (the front end's):\n"
         "  /W=file  write the report to file      /WA  add to the report instead\n"
         "  /R       do not scan subfolders        /U   do not unpack compressed files\n"
         "  /A       do not look inside archives   /V   report every matching signature\n"
         "  /MD-     do not look inside mailboxes  /MP- do not look inside mail messages\n"
         "  /O-      no line for clean files\n"
         "  /-       move infected files to the quarantine\n"
         "  /E       delete infected files\n"
         "  /RESTORE=name  put a file from the quarantine back where it was\n"
         "Options (as clamscan's):\n"
         "  -r, --recursive[=yes|no]     subfolders (the default; =no as /R)\n"
         "  -i, --infected               lines only for infected files, actions and errors\n"
         "  -o, --suppress-ok-results    no line for clean files (as /O-)\n"
         "  -z, --allmatch               every matching signature (as /V)\n"
         "      --no-summary             neither the head nor the totals on the screen\n"
         "  -d, --database=FILE|DIR      these databases instead of the usual ones (repeatable)\n"
         "  -l, --log=FILE               add every line shown to FILE\n"
         "      --move=DIR               move infected files to DIR (with an index, as /-)\n"
         "      --remove[=yes|no]        delete infected files (as /E)\n"
         "      --detect-pua[=yes|no]    also load the databases of possibly unwanted\n"
         "                               applications (*.hdu ... *.ldu)\n"
         "      --exclude=REGEX          skip files whose path matches (repeatable)\n"
         "      --exclude-dir=REGEX      skip folders whose path matches (repeatable)\n"
         "      --max-filesize=SIZE      skip files and members larger than SIZE (as 100M; 0: none)\n"
         "      --max-scansize=SIZE      unpack at most SIZE from one file\n"
         "      --max-recursion=N        open archives nested at most N deep\n"
         "      --max-files=N            scan at most N packed items of one file\n"
         "      --alert-exceeds-max      a limit reached is an error (exit status 2)\n"
         "      --follow-dir-symlinks=N  0 never, 1 those named here (default), 2 always\n"
         "      --follow-file-symlinks=N the same for links to files\n"
         "      --scan-archive=no, --scan-mail=no   as /A /U and /MD- /MP-\n"
         "      --stdout                 accepted: every line goes to standard output anyway\n"
         "  -h, --help, /?               this text          -V, --version  the version\n"
         "Databases: *.AVC and the open formats beside the scanner and in FENRU_SCAN_DATABASES\n"
         "(never in the current folder). Quarantine: " + quarantine + "\n"
         "Esc, Ctrl-C, SIGTERM and SIGHUP stop the scan; the report says so.\n"
         "Exit status: 0 nothing found and every file read, 1 something found, 2 an error that\n"
         "leaves a verdict in doubt (and nothing found).\n";
}

}  // namespace fenru::scanner
