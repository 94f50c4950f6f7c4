/*
 * Turns signature database text into the entries of a SignatureSet, choosing the line parser by
 * the file name's extension. readClamDatabase takes a single file or a container; a container's
 * members pass through readContainerInto, and both ways end in readClamText, which settles
 * whole-file cases and gives the remaining lines to a Reader. Each line ends in one of three ways:
 * signatures added, a diagnostic for a malformed line, or a skip count for a line that is well
 * formed but not run here. Ignore lists have to be collected before the signatures they act on are
 * read, because a Reader consults them as it parses.
 */
#include "tools/scanner/clam_format.h"


#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <tuple>

#include "tools/scanner/avc_format.h"
#include "tools/scanner/digest_library.h"
#include "tools/scanner/regex_match.h"
#include "tools/scanner/yara_rules.h"

namespace fenru::scanner {

namespace {

constexpr std::size_t kMaxSubsigs = 64;
constexpr int kMaxExpressionDepth = 512;
// A hash line with size * must state a minimum level of at least this. A line without the field
// counts as level 0 and is refused too.
constexpr std::uint64_t kAnySizeLevel = 73;
// The lowest Engine minimum that lets a logical signature use description keys other than Target.
constexpr std::uint64_t kTargetKeysLevel = 51;

// Spelled as clamKind returns them, in lower case with the dot. A kind added here also needs a
// branch in readClamText: the chain of line parsers there has no final else, so its lines would be
// dropped without a word.
const char* const kBodyKinds[] = {".hdb", ".hsb", ".mdb", ".msb", ".imp", ".ndb",  ".db",   ".ldb",
                                  ".fp",  ".sfp", ".ign", ".ign2", ".yar", ".yara", ".crb"};
// Kinds that are read for their count only.
const char* const kUnsupportedKinds[] = {".cdb", ".pdb", ".wdb", ".gdb", ".ftm", ".idb", ".cbc", ".pwdb"};
// Possibly unwanted applications, each in the form of the kind beside it; loaded only when
// asked for.
const std::pair<const char*, const char*> kPuaKinds[] = {{".hdu", ".hdb"}, {".hsu", ".hsb"}, {".mdu", ".mdb"},
                                                         {".msu", ".msb"}, {".ndu", ".ndb"}, {".ldu", ".ldb"}};
const char* const kContainerKinds[] = {".cvd", ".cld", ".cud"};

// Hex digits into bytes; false on any other character.
bool hexInto(std::string_view hex, std::uint8_t* out) {
  // Built once, on the first call; every character that is no hex digit maps to -1.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = std::int8_t(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = std::int8_t(10 + c);
    return t;
  }();
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = table[std::uint8_t(hex[i])], lo = table[std::uint8_t(hex[i + 1])];
    // The OR of two ints is negative when either is, so one test covers both digits: "4g" gives 4
    // | -1 = -1.
    if ((hi | lo) < 0) return false;
    out[i / 2] = std::uint8_t(hi << 4 | lo);
  }
  // An odd length fails only after its full pairs were written. The caller provides hex.size() / 2
  // bytes at out, and what they hold after a failure is not to be used.
  return hex.size() % 2 == 0;
}

bool isBinary(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

template <std::size_t N>
bool among(const std::string& kind, const char* const (&list)[N]) {
  return std::find_if(std::begin(list), std::end(list), [&](const char* k) { return kind == k; }) !=
         std::end(list);
}

// Calls f(lineNumber, line) for every line; a final line without its end counts too.
template <typename F>
void forEachLine(std::string_view text, int firstLine, F&& f) {
  int n = firstLine;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Takes off the one carriage return of a CRLF line end. Empty lines are passed to f as well,
    // so the numbers stay those of the file.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(n++, line);
  }
}

// The engine level fields of a body line: false when the line is for another engine level.
// They are read before anything else on the line, so that a line meant only for older or
// newer engines (an end-of-life notice that is no hex at all) is left out, never refused. An
// empty maximum counts as 0, as the other scanner reads it.
Result<bool> levelAllows(const std::vector<std::string_view>& f, std::size_t from) {
  // `from` is the index of the minimum level, the maximum following it; a line that ends before
  // `from` has no limits. At level 216, "200:255" is allowed, while "217" and "100:200" are not.
  std::optional<std::uint64_t> lo, hi;
  if (f.size() > from && !f[from].empty()) {
    lo = decimal(f[from]);
    if (!lo) return Error{"bad minimum level " + std::string(f[from])};
  } else if (f.size() == from + 1) {
    // An empty minimum is an error only as the last field. With a maximum after it, the minimum
    // just sets no limit.
    return Error{"empty minimum level"};
  }
  if (f.size() > from + 1) {
    // "200:" therefore has the maximum 0, which is below the engine level, and the line is left
    // out.
    hi = f[from + 1].empty() ? std::optional<std::uint64_t>(0) : decimal(f[from + 1]);
    if (!hi) return Error{"bad maximum level " + std::string(f[from + 1])};
  }
  return !(lo && *lo > kEngineLevel) && !(hi && *hi < kEngineLevel);
}

// A hash line's level field as the other scanner reads it: its leading digits, 0 without any.
std::uint64_t leadingNumber(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Stops at the largest value instead of wrapping, so a very long number still counts as a
    // level far above this engine's. Otherwise "12a" gives 12.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Two fixed bytes and nothing else: the other scanner's plain-string matcher refuses these in
// body lines (its logical subsignatures take them).
bool plainPair(const std::vector<Body>& bodies) {
  // More than one body means that the hex had alternatives, so it was not a plain string.
  if (bodies.size() != 1) return false;
  const auto& b = bodies[0];
  return b.parts.size() == 1 && b.parts[0].size() == 2 && b.choices.empty() &&
         b.parts[0][0].mask == 0xff && b.parts[0][1].mask == 0xff;
}

// Holds references only, so the file name, ignore lists and set must outlive it. `line` is set
// before each parser runs, as diagnostics and signatures take their position from it. The parsers
// add to the set only after their checks, so a refused line leaves no partial signature behind.
struct Reader {
  const std::string& file;
  const Ignores& ignores;
  SignatureSet& into;
  int line = 0;

  void bad(std::string message) { into.diagnostics.push_back({file, line, std::move(message)}); }

  bool ignored(const std::string& name, std::string_view text) {
    if (ignores.names.count(name)) return true;
    // The digest is worked out only when some list names lines by digest; names are tried first
    // because that costs no hashing.
    if (ignores.lines.empty()) return false;
    auto md5 = digestHex(kMd5, text);
    if (!md5) {
      // Reported once for each Reader rather than for every line. Without the digest the signature
      // counts as not ignored and is loaded.
      if (!digestMissing) bad(std::string(kNoDigestLibrary) + ": the ignore list's line digests are not checked");
      digestMissing = true;
      return false;
    }
    return ignores.lines.count({name, *md5}) > 0;
  }
  bool digestMissing = false;

  // hash:size:name (sizeFirst: size:hash:name), with the level fields after. Millions of
  // these are read, so without a single allocation.
  void hashLine(std::string_view text, bool sizeFirst, HashSignature::Scope scope) {
    // One slot more than the five fields allowed. Six fields fit and are refused after the loop;
    // the test inside it stops a seventh from being written past the array.
    std::string_view f[6];
    std::size_t nf = 0;
    for (std::string_view rest = text;;) {
      auto c = rest.find(':');
      if (nf == 6) return bad("expected " + std::string(sizeFirst ? "Size:Hash:Name" : "Hash:Size:Name"));
      f[nf++] = rest.substr(0, c);
      if (c == std::string_view::npos) break;
      rest.remove_prefix(c + 1);
    }
    if (nf < 3 || nf > 5) return bad("expected " + std::string(sizeFirst ? "Size:Hash:Name" : "Hash:Size:Name"));
    // The levels first: a line for another engine is left out whatever else it holds.
    const std::uint64_t lo = nf > 3 ? leadingNumber(f[3]) : 0;
    // Without a maximum field there is no upper limit, but an empty one reads as 0 and leaves the
    // line out.
    if (lo > kEngineLevel || (nf > 4 && leadingNumber(f[4]) < kEngineLevel)) return into.skip(kOtherLevels);
    auto hash = sizeFirst ? f[1] : f[0];
    auto size = sizeFirst ? f[0] : f[1];
    std::uint8_t digest[32];
    // The length is tested before hexInto writes, as that has no bound of its own; 64 digits just
    // fill the 32 bytes.
    if ((hash.size() != 32 && hash.size() != 40 && hash.size() != 64) || !hexInto(hash, digest))
      return bad("bad hash " + std::string(hash) + " (32, 40 or 64 hex digits)");
    std::optional<std::uint64_t> bytes;
    if (size == "*") {
      if (lo < kAnySizeLevel)
        return bad("size * needs a minimum level of " + std::to_string(kAnySizeLevel) + " or more");
    } else {
      bytes = decimal(size);
      if (!bytes || *bytes == 0) return bad("bad size " + std::string(size));
    }
    const auto name = f[2];
    if (name.empty()) return bad("empty signature name");
    // The name becomes a string only when there is something to ignore, which keeps the usual line
    // free of allocations.
    if ((!ignores.names.empty() || !ignores.lines.empty()) && ignored(std::string(name), text)) return;
    const auto kind = hash.size() == 32   ? HashSignature::Kind::Md5
                      : hash.size() == 40 ? HashSignature::Kind::Sha1
                                          : HashSignature::Kind::Sha256;
    if (!into.hashes.add(scope, kind, {digest, hash.size() / 2}, bytes, name)) bad("size too large");
  }

  // One signature for each body, the rest taken from sig.
  void addBodies(const BodySignature& sig, std::vector<Body>&& bodies,
                 std::vector<BodySignature>& to) {
    // A body with alternatives of several lengths arrives as several bodies. All get the same
    // name, file and line, and inside a logical signature the same subsignature number, so a match
    // of any of them stands for the one line.
    for (auto& b : bodies) {
      BodySignature v = withBody(sig, std::move(b));
      v.file = file;
      v.line = line;
      to.push_back(std::move(v));
    }
  }

  // The order of the checks decides how a line is counted. The levels come first, so a line for
  // another engine is never called bad. An unsupported target or offset is only noted, and the
  // line is counted as unsupported at the end, after the hex has parsed and the ignore lists were
  // asked; a malformed body is still reported.
  void bodyLine(std::string_view text) {
    auto f = splitFields(text, ':');
    if (f.size() < 4 || f.size() > 6) return bad("expected Name:TargetType:Offset:HexSignature");
    auto level = levelAllows(f, 4);
    if (!level) return bad(level.error().message);
    if (!*level) return into.skip(kOtherLevels);
    BodySignature sig;
    sig.name = std::string(f[0]);
    if (sig.name.empty()) return bad("empty signature name");
    std::string unsupported;
    bool later = false;
    auto target = parseTargetNumber(f[1], unsupported, later);
    if (!target) return bad(target.error().message);
    if (later) return into.skip(kOtherLevels);  // a target of a later engine
    sig.target = *target;
    auto offset = parseOffsetRule(f[2], unsupported);
    if (!offset) return bad(offset.error().message);
    sig.offset = *offset;
    // With an unsupported target or offset noted, the pair is not compared: the line will not be
    // loaded anyway.
    if (unsupported.empty())
      if (auto r = checkOffsetTarget(sig.offset, sig.target); !r)
        return bad(r.error().message);
    const bool versionInfo = sig.offset.kind == OffsetRule::Kind::VersionInfo;
    // A version information body is matched against short strings, so pieces of fewer than two
    // fixed bytes are allowed, and the refusal of a lone pair does not apply to it either.
    auto bodies = parseHexBodies(f[3], versionInfo);
    if (!bodies) return bad(bodies.error().message);
    if (plainPair(*bodies) && !versionInfo) return bad("too short: two bytes alone");
    if (ignored(sig.name, text)) return;
    if (!unsupported.empty()) return into.skip(".ndb " + unsupported);
    addBodies(sig, std::move(*bodies), into.bodies);
  }

  // Name;Trusted;Subject;Serial;Pubkey;Exponent;CodeSign;TimeSign;CertSign;NotBefore;Comment
  // [;MinLevel[;MaxLevel]]; the levels first, as ever. The exponent is taken as 65537 and the
  // time is not looked at, as by the other scanner.
  void certLine(std::string_view text) {
    auto f = splitFields(text, ';');
    // Eleven fields are required; the two level fields may follow.
    if (f.size() < 11 || f.size() > 13)
      return bad("expected Name;Trusted;Subject;Serial;Pubkey;Exponent;CodeSign;TimeSign;CertSign;NotBefore;Comment");
    auto level = levelAllows(f, 11);
    if (!level) return bad(level.error().message);
    if (!*level) return into.skip(kOtherLevels);
    CertRule c;
    c.name = std::string(f[0]);
    if (c.name.empty()) return bad("empty signature name");
    // Accepts exactly "0" or "1". Anything else, an empty field included, gives no value and the
    // line is refused.
    auto bit = [](std::string_view v) -> std::optional<bool> {
      if (v == "0") return false;
      if (v == "1") return true;
      return std::nullopt;
    };
    const auto trusted = bit(f[1]), code = bit(f[6]), time = bit(f[7]), cert = bit(f[8]);
    if (!trusted || !code || !time || !cert) return bad("a field of 0 or 1 holds something else");
    c.trusted = *trusted;
    c.codeSign = *code;
    c.timeSign = *time;
    c.certSign = *cert;
    if (f[2].size() != 40 || !hexInto(f[2], c.subject.data())) return bad("bad subject " + std::string(f[2]) + " (40 hex digits)");
    // The serial is optional; serialGiven tells an empty field apart from a serial that is all
    // zeros.
    if (!f[3].empty()) {
      if (f[3].size() != 40 || !hexInto(f[3], c.serial.data())) return bad("bad serial " + std::string(f[3]) + " (40 hex digits)");
      c.serialGiven = true;
    }
    // Tested for an even length before the modulus is sized, as half the digits is the room
    // hexInto needs.
    if (f[4].empty() || f[4].size() % 2) return bad("bad public key");
    c.modulus.resize(f[4].size() / 2);
    if (!hexInto(f[4], c.modulus.data())) return bad("bad public key");
    // Without its leading zeros, as a certificate's modulus is read.
    c.modulus.erase(c.modulus.begin(), std::find_if(c.modulus.begin(), c.modulus.end(), [](std::uint8_t b) { return b != 0; }));
    // Checked to be a number when given, but not stored in the rule.
    if (!f[9].empty() && !decimal(f[9])) return bad("bad NotBefore " + std::string(f[9]));
    if (ignored(c.name, text)) return;
    into.certs.push_back(std::move(c));
  }

  void oldBodyLine(std::string_view text) {
    // This form has no target, offset or level fields, so the signature keeps the defaults for
    // them. The first '=' ends the name, and a line that starts with one has no name and is
    // refused.
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad("expected Name=HexSignature");
    BodySignature sig;
    sig.name = std::string(text.substr(0, eq));
    auto bodies = parseHexBodies(text.substr(eq + 1));
    if (!bodies) return bad(bodies.error().message);
    if (plainPair(*bodies)) return bad("too short: two bytes alone");
    if (ignored(sig.name, text)) return;
    addBodies(sig, std::move(*bodies), into.bodies);
  }

  // The logical expression, as nodes in evaluation order.
  struct Expression {
    // A recursive descent parser over s. The callers fill these fields by position, so their order
    // matters, and `used` must have an entry for each subsignature, as term() writes to it by
    // number. After a successful parse the caller still compares i with the length of s to notice
    // text left over.
    std::string_view s;
    std::size_t i = 0;
    std::uint32_t subsigs;
    std::vector<LogicNode>& nodes;
    std::vector<bool>& used;
    std::string error;
    int depth = 0;

    bool number(std::uint32_t& v) {
      std::size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      auto n = decimal(s.substr(i, j - i));
      // Refuses what does not fit the 32-bit fields; i moves only on success, so an error points
      // at the start of the number.
      if (!n || *n > 0xffffffffu) return false;
      v = std::uint32_t(*n);
      i = j;
      return true;
    }
    bool fail(std::string m) {
      // Keeps the first error, the innermost one, while the calls above it return. Positions are
      // counted from 1, and false is returned so that a caller can pass it straight on.
      if (error.empty()) error = std::move(m) + " at position " + std::to_string(i + 1);
      return false;
    }
    bool term(std::uint32_t& out) {
      if (i < s.size() && s[i] == '(') {
        ++i;
        if (!expr(out)) return false;
        if (i >= s.size() || s[i] != ')') return fail("')' expected");
        ++i;
      } else {
        LogicNode n;
        if (!number(n.subsig)) return fail("subsignature number expected");
        if (n.subsig >= subsigs) return fail("no subsignature " + std::to_string(n.subsig));
        // Marks the subsignature as named; logicalLine refuses a signature with one that is named
        // nowhere.
        used[n.subsig] = true;
        nodes.push_back(n);
        out = std::uint32_t(nodes.size() - 1);
      }
      if (i < s.size() && (s[i] == '=' || s[i] == '>' || s[i] == '<')) {
        // A count condition on what the term matched; it wraps the term in a node of its own
        // unless the term has none yet.
        auto& n = nodes[out];
        // The count goes on the node the term ended in: the leaf for "0>2", the Or node for
        // "(0|1)>2". Brackets add no node, so "(0>1)=0" meets the count already set on the leaf
        // and is refused.
        if (n.count != LogicNode::Count::None) return fail("two counts on one term");
        n.count = s[i] == '=' ? LogicNode::Count::Equal
                  : s[i] == '>' ? LogicNode::Count::More
                                : LogicNode::Count::Less;
        ++i;
        if (!number(n.x)) return fail("count expected");
        // The optional second number goes into `distinct`: "0>5,2" sets x to 5 and distinct to 2.
        if (i < s.size() && s[i] == ',') {
          ++i;
          if (!number(n.distinct)) return fail("count expected");
        }
      }
      return true;
    }
    // '&' and '|' bind alike and group from the right ("0&1|2" is "0&(1|2)"), as the
    // signatures were written for.
    bool expr(std::uint32_t& out) {
      // Each operator and group nests one level deeper; hostile lines must not use up the stack.
      if (++depth > kMaxExpressionDepth) return fail("expression nested too deeply");
      // Lowers the depth on each return below. The right side of an operator is a nested call, so
      // "0&1&2" reaches depth 3 without a single bracket.
      struct Leave {
        int& d;
        ~Leave() { --d; }
      } leave{depth};
      if (!term(out)) return false;
      if (i >= s.size() || (s[i] != '&' && s[i] != '|')) return true;
      const char op = s[i++];
      // For "0&1|2" the nodes come out as 0, 1 and 2 for the leaves, 3 for Or(1,2) and 4 for
      // And(0,3). Operands thus always stand before the node that uses them, and the root is the
      // last node. The callers rely on that order and drop the root index they get back.
      std::uint32_t right = 0;
      if (!expr(right)) return false;
      LogicNode n;
      n.op = op == '&' ? LogicNode::Op::And : LogicNode::Op::Or;
      n.left = out;
      n.right = right;
      nodes.push_back(n);
      out = std::uint32_t(nodes.size() - 1);
      return true;
    }
  };

  // Range "a-b" of a target description key.
  std::optional<Range> range(std::string_view v) {
    // "51-255" gives the range 51 to 255. A number without a dash and a range whose first end is
    // the larger are refused.
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto a = decimal(v.substr(0, dash)), b = decimal(v.substr(dash + 1));
    if (!a || !b || *a > *b) return std::nullopt;
    return Range{*a, *b};
  }

  // Applies the "::" modifiers to the bodies of one subsignature.
  static void caseless(Body& b) {
    for (auto& c : b.choices) {
      // The strings of a choice lie end to end, so only with length 1 is each byte a string of its
      // own; longer alternatives stay as they are written.
      if (c.length != 1) continue;
      std::vector<std::uint8_t> more = c.strings;
      for (auto v : c.strings)
        if (std::isalpha(v)) more.push_back(std::uint8_t(std::isupper(v) ? std::tolower(v) : std::toupper(v)));
      // Both cases may have been given already. The set (41|62) grows to 41 62 61 42 and ends
      // sorted as 41 42 61 62, without repeats.
      std::sort(more.begin(), more.end());
      more.erase(std::unique(more.begin(), more.end()), more.end());
      c.strings = std::move(more);
    }
    for (std::uint32_t p = 0; p < b.parts.size(); ++p)
      for (std::uint32_t k = 0; k < b.parts[p].size(); ++k) {
        auto& bp = b.parts[p][k];
        // Only fully fixed letters change. The byte 41 becomes a wildcard in the part with a
        // choice of 41 or 61 laid over it; a half-wild byte such as "4?" stays.
        if (bp.mask != 0xff || !std::isalpha(bp.value)) continue;
        Choice c;
        c.part = p;
        c.at = k;
        c.strings = {std::uint8_t(std::toupper(bp.value)), std::uint8_t(std::tolower(bp.value))};
        b.choices.push_back(c);
        bp = {0, 0};
      }
    // The new choices were appended after the parsed ones, so they are put back in the order of
    // the body.
    std::sort(b.choices.begin(), b.choices.end(),
              [](const Choice& x, const Choice& y) { return std::tie(x.part, x.at) < std::tie(y.part, y.at); });
  }
  // A NUL after each byte but a boundary's, which stays the byte next to the text.
  static Body wide(const Body& b) {
    Body w;
    w.atStart = b.atStart;
    w.atEnd = b.atEnd;
    // Needed because the new position is not simply twice the old one: "ab" puts its bytes at 0
    // and 2, but a boundary byte in front of "a" puts them at 0 and 1.
    std::vector<std::vector<std::uint32_t>> at;  // where each byte went
    for (std::uint32_t p = 0; p < b.parts.size(); ++p) {
      Part q;
      auto& to = at.emplace_back();
      for (std::uint32_t k = 0; k < b.parts[p].size(); ++k) {
        to.push_back(std::uint32_t(q.size()));
        q.push_back(b.parts[p][k]);
        const bool single = std::find(b.boundaries.begin(), b.boundaries.end(), std::pair{p, k}) !=
                            b.boundaries.end();
        if (single) w.boundaries.push_back({p, to.back()});
        else q.push_back({0, 0xff});
      }
      w.parts.push_back(std::move(q));
    }
    // A lead as long as the whole first part has no entry in the map and becomes the widened
    // length of that part.
    w.lead = std::uint8_t(b.lead < at[0].size() ? at[0][b.lead] : w.parts[0].size());
    // Distances double with the text, so a gap of 3 to 5 bytes becomes 6 to 10; an unbounded gap
    // must keep its marker and not be doubled.
    for (auto g : b.gaps)
      w.gaps.push_back({g.min * 2, g.max == kUnbounded ? kUnbounded : g.max * 2});
    for (auto c : b.choices) {
      Choice d = c;
      d.at = at[c.part][c.at];
      // A single byte keeps its length, as the NUL after it already stands in the part. Longer
      // alternatives get the NULs written into each string: 61 62 becomes 61 00 62 00 and the
      // length goes from 2 to 4.
      d.length = c.length == 1 ? 1 : c.length * 2;
      if (c.length > 1) {
        d.strings.clear();
        for (auto v : c.strings) {
          d.strings.push_back(v);
          d.strings.push_back(0);
        }
      }
      w.choices.push_back(std::move(d));
    }
    return w;
  }
  // One byte beside a whole word: a pattern, or one of (or none of) a set.
  struct EdgeByte {
    // Mask 0 accepts any byte, so a byte with a set is limited by the set alone.
    BytePattern pattern{0, 0};
    bool inSet = false;
    Choice set;
  };
  // What may stand on one side of a whole word: bytes, and whether the edge of the data then
  // follows (or comes first).
  struct Edge {
    std::vector<EdgeByte> bytes;
    bool atEdge = false;
  };
  static EdgeByte nonAlphanumeric() {
    EdgeByte e;
    e.inSet = true;
    e.set.negate = true;
    // The set lists letters and digits and is negated, so it accepts every other byte value.
    for (int v = 0; v < 256; ++v)
      if (std::isalnum(v)) e.set.strings.push_back(std::uint8_t(v));
    return e;
  }
  // The forms of b with each front edge before it and each back edge after it; a body already
  // held to an edge keeps only that edge.
  static std::vector<Body> edged(const Body& b, const std::vector<Edge>& fronts, const std::vector<Edge>& backs) {
    // No bytes and the edge of the data: for a body already held to that side this leaves one form
    // there, however many edges were passed in.
    const std::vector<Edge> none{Edge{{}, true}};
    std::vector<Body> out;
    for (const auto& front : b.atStart ? none : fronts)
      for (const auto& back : b.atEnd ? none : backs) {
        Body v = b;
        const auto n = std::uint32_t(front.bytes.size());
        auto& first = v.parts.front();
        // Bytes put in front move all of part 0, so its choices, its boundaries and the lead have
        // to shift by the same n below; later parts keep their positions.
        first.insert(first.begin(), n, BytePattern{0, 0});
        for (auto& c : v.choices)
          if (c.part == 0) c.at += n;
        for (auto& m : v.boundaries)
          if (m.first == 0) m.second += n;
        std::vector<Choice> before;
        for (std::uint32_t k = 0; k < n; ++k) {
          const auto& e = front.bytes[k];
          first[k] = e.pattern;
          if (!e.inSet) continue;
          Choice c = e.set;
          c.part = 0;
          c.at = k;
          before.push_back(std::move(c));
        }
        // The front bytes hold the lowest positions, so their choices go first and the list stays
        // in the order of the body.
        v.choices.insert(v.choices.begin(), before.begin(), before.end());
        v.lead = std::uint8_t(v.lead + n);
        v.atStart = front.atEdge;
        // With a single part this is the same vector as `first`, so the front must be finished
        // before anything is appended.
        auto& last = v.parts.back();
        for (const auto& e : back.bytes) {
          if (e.inSet) {
            Choice c = e.set;
            c.part = std::uint32_t(v.parts.size() - 1);
            // Taken before the push below, so it is the index the new byte is about to get.
            c.at = std::uint32_t(last.size());
            v.choices.push_back(std::move(c));
          }
          last.push_back(e.pattern);
        }
        v.atEnd = back.atEdge;
        out.push_back(std::move(v));
      }
    return out;
  }
  // A byte that is neither a letter nor a digit on each side, or the edge of the data.
  static std::vector<Body> wholeWord(const Body& b) {
    // Two fronts by two backs make four forms for a body that is not held to either edge.
    const std::vector<Edge> sides{Edge{{nonAlphanumeric()}, false}, Edge{{}, true}};
    return edged(b, sides, sides);
  }
  // The same for wide text, as the other scanner reads its neighbours: two bytes are a word's
  // letter only as a letter or digit and a NUL, so a single byte of anything borders it; at the
  // start one byte alone does, at the end one that is no letter or digit.
  static std::vector<Body> wideWholeWord(const Body& b) {
    EdgeByte nonZero;
    nonZero.inSet = true;
    nonZero.set.negate = true;
    nonZero.set.strings = {0};
    // `any` is the default wildcard and `zero` a fixed NUL. Before a word, 62 01 fits the front
    // {any, nonZero} and 20 00 the one with a non-alphanumeric byte and NUL, while 62 00 fits
    // neither because it is a wide letter.
    const EdgeByte any, zero{BytePattern{0, 0xff}};
    const std::vector<Edge> fronts{Edge{{}, true}, Edge{{any}, true}, Edge{{any, nonZero}, false},
                                   Edge{{nonAlphanumeric(), zero}, false}};
    const std::vector<Edge> backs{Edge{{}, true}, Edge{{nonAlphanumeric()}, true},
                                  Edge{{any, nonZero}, false}, Edge{{nonAlphanumeric(), zero}, false}};
    // Four fronts by four backs make sixteen forms for each body that is free on both sides.
    return edged(b, fronts, backs);
  }

  // "[Offset:]Trigger/Pattern/[Flags]"; the trigger may name earlier subsignatures only.
  Result<RegexSignature> regexSubsig(std::string_view sub, std::uint32_t k, const LogicalSignature& l,
                                     std::string& unsupported, std::vector<bool>& used) {
    // Relies on l.target and l.subsigs being set: logicalLine reads the description keys before it
    // comes to the subsignatures.
    auto t = splitRegexSubsig(sub);
    if (!t) return t.error();
    RegexSignature r;
    r.subsig = k;
    r.file = file;
    r.line = line;
    if (!t->offset.empty()) {
      auto offset = parseOffsetRule(t->offset, unsupported);
      if (!offset) return offset.error();
      r.offset = *offset;
      if (auto c = checkOffsetTarget(r.offset, l.target); !c) return c.error();
    }
    // The names are gathered apart from `used`, because they must first be checked against k.
    std::vector<bool> named(l.subsigs, false);
    Expression e{t->trigger, 0, l.subsigs, r.trigger, named, {}, 0};
    std::uint32_t root = 0;
    if (!e.expr(root) || e.i != t->trigger.size())
      return Error{"bad trigger: " + (e.error.empty() ? "junk at position " + std::to_string(e.i + 1) : e.error)};
    for (std::uint32_t j = 0; j < l.subsigs; ++j) {
      if (!named[j]) continue;
      // Only earlier subsignatures may be named, so triggers cannot depend on each other in a
      // circle.
      if (j >= k) return Error{j == k ? "the trigger names its own subsignature" : "the trigger names a later subsignature"};
      used[j] = true;
    }
    if (auto fl = applyRegexFlags(t->flags, r); !fl) return fl.error();
    r.pattern = std::string(t->pattern);
    // The flags have to be applied before this, since the pattern is compiled with the options
    // they set. A pattern that does not compile refuses the whole signature.
    if (auto why = regexCompileError(r.pattern, r.options); !why.empty())
      return Error{"bad regular expression (" + why + ")"};
    return r;
  }

  // Works in stages: field count, engine level, expression, the other description keys, then each
  // subsignature. Bodies and expressions are gathered in local lists and enter the set together at
  // the end, so an error in the last subsignature leaves nothing of the first ones loaded.
  // Features that are not run are noted in `unsupported`, which keeps the first reason, while
  // checking goes on.
  void logicalLine(std::string_view text) {
    auto f = splitFields(text, ';');
    if (f.size() < 4) return bad("expected Name;TargetDescription;Expression;Subsignatures");
    if (f.size() - 3 > kMaxSubsigs) return bad("more than 64 subsignatures");
    for (std::size_t k = 3; k < f.size(); ++k)
      if (f[k].empty()) return bad("empty subsignature " + std::to_string(k - 3));
    LogicalSignature l;
    l.name = std::string(f[0]);
    if (l.name.empty()) return bad("empty signature name");
    std::string unsupported;
    bool haveTarget = false, later = false;
    std::optional<std::uint64_t> engineMin;
    auto keys = splitFields(f[1], ',');
    // The engine level first, and the expression: a line for another engine is left out
    // whatever its other keys and its subsignatures hold.
    bool levelOk = true;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].substr(0, 7) != "Engine:") continue;
      // The check that other keys need a high enough Engine minimum reads engineMin, so that key
      // has to stand in front of them.
      if (k != 0) return bad("Engine must come first in the target description");
      auto r = range(keys[k].substr(7));
      if (!r) return bad("bad Engine range " + std::string(keys[k].substr(7)));
      engineMin = r->min;
      levelOk = r->contains(kEngineLevel);
    }
    l.subsigs = std::uint32_t(f.size() - 3);
    std::vector<bool> used(l.subsigs, false);
    Expression e{f[2], 0, l.subsigs, l.nodes, used, {}, 0};
    std::uint32_t root = 0;
    if (!e.expr(root) || e.i != f[2].size())
      return bad("bad logical expression: " + (e.error.empty() ? "junk at position " + std::to_string(e.i + 1) : e.error));
    // Comes after the expression, so a malformed expression is reported even on a line for another
    // engine, while its other keys and its subsignatures are not looked at.
    if (!levelOk) return into.skip(kOtherLevels);
    // Starts past the Engine key when there was one, as it has been dealt with above.
    for (std::size_t k = engineMin ? 1 : 0; k < keys.size(); ++k) {
      auto colon = keys[k].find(':');
      if (colon == std::string_view::npos) return bad("bad target description " + std::string(keys[k]));
      auto key = keys[k].substr(0, colon), value = keys[k].substr(colon + 1);
      // "Engine:51-255,FileSize:0-1000,Target:0" passes this test; with "Engine:40-255", or no
      // Engine key, FileSize is refused. Target needs no level.
      if (key != "Target" && !(engineMin && *engineMin >= kTargetKeysLevel))
        return bad("target description key " + std::string(key) + " needs Engine:51- or later first");
      if (key == "Target") {
        auto t = parseTargetNumber(value, unsupported, later);
        if (!t) return bad(t.error().message);
        l.target = *t;
        haveTarget = true;
      } else if (key == "FileSize" || key == "EntryPoint" || key == "NumberOfSections") {
        auto r = range(value);
        if (!r) return bad(std::string(key) + " must be a range a-b");
        (key == "FileSize" ? l.fileSize : key == "EntryPoint" ? l.entryPoint : l.sections) = *r;
      } else if (key == "Container") {
        l.container = fileTypeNamed(value);
        if (!l.container && unsupported.empty()) unsupported = "Container of an unknown file type";
      } else if (key == "Intermediates") {
        l.intermediates.clear();
        // The types are kept in the order written, split at each '>'. An unknown one ends the
        // list, as the signature will not be loaded.
        for (auto t : splitFields(value, '>')) {
          auto type = fileTypeNamed(t);
          if (!type) {
            if (unsupported.empty()) unsupported = "Intermediates of an unknown file type";
            break;
          }
          l.intermediates.push_back(*type);
        }
        if (l.intermediates.size() > kMaxIntermediates && unsupported.empty())
          unsupported = "Intermediates of more than " + std::to_string(kMaxIntermediates) + " levels";
      } else if (key == "IconGroup1" || key == "IconGroup2" || key == "HandlerType") {
        if (unsupported.empty()) unsupported = std::string(key);
      } else {
        if (unsupported.empty()) unsupported = "target description key " + std::string(key);
      }
    }
    if (!haveTarget) return bad("no target specified");
    if (later) return into.skip(kOtherLevels);  // a target of a later engine

    // Kept apart from the set until the last check, and without their logical index, which is
    // known only then.
    std::vector<BodySignature> subs;
    std::vector<RegexSignature> regexes;
    for (std::uint32_t k = 0; k < l.subsigs; ++k) {
      auto sub = f[3 + k];
      if (sub.empty()) return bad("empty subsignature " + std::to_string(k));
      // Must be tested first: a regular expression may itself contain "$", "(" or "::", which the
      // tests below would take for something else.
      if (sub.find('/') != std::string_view::npos) {
        auto r = regexSubsig(sub, k, l, unsupported, used);
        if (!r) return bad("signature " + l.name + " not loaded: " + r.error().message +
                           " in subsignature " + std::to_string(k));
        regexes.push_back(std::move(*r));
        continue;
      }
      // Skipping to the next subsignature instead of returning keeps the rest of the line checked,
      // so an error there is still reported as one.
      if (sub.substr(0, 2) == "${" || sub.find("$") != std::string_view::npos) {
        if (unsupported.empty()) unsupported = "macro";
        continue;
      }
      if (sub.substr(0, 10) == "fuzzy_img#") {
        if (unsupported.empty()) unsupported = "fuzzy_img";
        continue;
      }
      auto paren = sub.find('(');
      // Recognised by a number directly in front of the bracket and a shift right after it, as in
      // "0(>>". Alternatives in a hex body have no shift there.
      if (paren != std::string_view::npos && paren > 0 && decimal(sub.substr(0, paren)) &&
          (sub.substr(paren + 1, 2) == ">>" || sub.substr(paren + 1, 2) == "<<")) {
        if (unsupported.empty()) unsupported = "byte compare";
        continue;
      }
      std::string_view mods;
      // Cut off before the offset is looked for, because the search for ':' below would otherwise
      // stop at the "::".
      if (auto m = sub.find("::"); m != std::string_view::npos) {
        mods = sub.substr(m + 2);
        sub = sub.substr(0, m);
        for (char c : mods)
          if (c != 'i' && c != 'w' && c != 'a' && c != 'f')
            return bad(std::string("unknown modifier '") + c + "' in subsignature " + std::to_string(k));
      }
      BodySignature base;
      base.name = l.name;
      base.target = l.target;
      base.subsig = k;
      if (auto colon = sub.find(':'); colon != std::string_view::npos) {
        auto offset = parseOffsetRule(sub.substr(0, colon), unsupported);
        if (!offset) return bad(offset.error().message + " in subsignature " + std::to_string(k));
        base.offset = *offset;
        if (auto r = checkOffsetTarget(base.offset, l.target); !r)
          return bad(r.error().message);
        sub = sub.substr(colon + 1);
      }
      auto bodies = parseHexBodies(sub, base.offset.kind == OffsetRule::Kind::VersionInfo);
      if (!bodies) return bad(bodies.error().message + " in subsignature " + std::to_string(k));
      std::vector<Body> forms;
      // Here w asks for the wide form, a for the plain form beside it, and f for whole words.
      // Without w the plain form is always made, so a alone changes nothing. A free body with
      // "waf" gives 16 wide forms and 4 plain ones.
      const bool w = mods.find('w') != std::string_view::npos;
      const bool a = mods.find('a') != std::string_view::npos;
      const bool whole = mods.find('f') != std::string_view::npos;
      for (auto& parsed : *bodies) {
        // Changes the parsed body in place and has to come before the copies are made, so that the
        // wide and the plain forms both get it.
        if (mods.find('i') != std::string_view::npos) caseless(parsed);
        auto add = [&](std::vector<Body>&& more) {
          for (auto& b : more) forms.push_back(std::move(b));
        };
        if (w) add(whole ? wideWholeWord(wide(parsed)) : std::vector<Body>{wide(parsed)});
        if (!w || a) add(whole ? wholeWord(parsed) : std::vector<Body>{parsed});
      }
      // All forms carry the number of the one subsignature, so any of them counts as a match of
      // it.
      addBodies(base, std::move(forms), subs);
    }
    // A subsignature only a trigger names is in use too.
    for (std::uint32_t k = 0; k < l.subsigs; ++k)
      if (!used[k]) return bad("subsignature " + std::to_string(k) + " is not in the expression");
    // Asked only after the checks, so an ignored signature that is malformed still gets its
    // diagnostic.
    if (ignored(l.name, text)) return;
    if (!unsupported.empty()) return into.skip(".ldb " + unsupported);
    // The position the logical signature takes when it is pushed below. Nothing else may be added
    // to the logicals in between, as the bodies and expressions point to it by this index.
    const auto index = std::uint32_t(into.logicals.size());
    for (auto& s : subs) {
      s.logical = index;
      into.bodies.push_back(std::move(s));
    }
    for (auto& r : regexes) {
      r.logical = index;
      into.regexes.push_back(std::move(r));
    }
    into.logicals.push_back(std::move(l));
  }
};

}  // namespace

// The extension with its dot in lower case: "daily.LDB" gives ".ldb", and a name without a dot
// gives an empty string. The lists above are compared with this form.
std::string clamKind(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return lower(name.substr(dot));
}

bool isClamContainerName(std::string_view name) { return among(clamKind(name), kContainerKinds); }

// The kinds separated by single spaces. Those that are only counted and the potentially unwanted
// ones are left out of it.
std::string clamDatabaseKinds() {
  std::string out;
  auto add = [&](const auto& kinds) {
    for (const char* k : kinds) out += (out.empty() ? "" : " ") + std::string(k);
  };
  add(kBodyKinds);
  add(kContainerKinds);
  return out;
}

// Wider than the list clamDatabaseKinds gives: files that are only counted are accepted too, so
// that their lines show up in the skip counts.
bool isClamDatabaseName(std::string_view name) {
  const auto k = clamKind(name);
  return among(k, kBodyKinds) || among(k, kUnsupportedKinds) || among(k, kContainerKinds) ||
         !puaForm(k).empty();
}

// Adds to what `into` already holds, so several lists can be collected one after another. Files of
// other kinds and binary ones add nothing.
void collectIgnores(std::string_view name, std::string_view bytes, Ignores& into) {
  const auto kind = clamKind(name);
  if ((kind != ".ign" && kind != ".ign2") || isBinary(bytes)) return;
  forEachLine(bytes, 1, [&](int, std::string_view line) {
    line = trimLine(line);
    if (line.empty() || line.front() == '#') return;
    auto f = splitFields(line, ':');
    if (kind == ".ign") {
      // dbfile:line:Name, or the name alone
      into.names.insert(std::string(f.size() >= 3 ? f[2] : f[0]));
    } else if (f.size() >= 2 && f[1].size() == 32 && hexText(f[1])) {
      // A name with a digest ignores only the one line that has both, leaving other signatures of
      // that name loaded. The digest is put in lower case, so a list may write it either way.
      into.lines.insert({std::string(f[0]), lower(f[1])});
    } else {
      into.names.insert(std::string(f[0]));
    }
  });
}

// A rule file whole: compiled to see that it does, its rules outside the other scanner's
// subset left out by name. One that does not compile is left out as it is there, where it
// is no error either.
void readYara(const std::string& file, std::string_view text, SignatureSet& into) {
  auto check = checkYara(text);
  // No result means that the check itself could not be made, which is a diagnostic; rules that do
  // not compile come back as a result with its error set and are handled below.
  if (!check) {
    into.diagnostics.push_back({file, 0, check.error().message + " - not loaded"});
    return;
  }
  if (!check->error.empty()) {
    // The rules before the one that does not compile load, as with the other scanner.
    const auto slash = file.find_last_of('/');
    const std::uint32_t all = std::max<std::uint32_t>(1, countYaraRules(text));
    // Cuts the text before the rule that holds the error and checks the rest again. If that fails
    // too, an empty result stands for no rules at all.
    const auto before = text.substr(0, ruleStartBefore(text, check->errorLine));
    const std::string why = check->error;
    check = checkYara(before);
    if (!check || !check->error.empty()) check = YaraCheck{};
    else text = before;
    // Counts the rules lost to the error. Of 10 rules with the sixth broken, the five before it
    // remain, say 4 loaded and 1 outside the subset, so 10 - 5 = 5 are counted. The min keeps the
    // unsigned subtraction from wrapping.
    into.skip("YARA rules that do not compile (" + file.substr(slash == std::string::npos ? 0 : slash + 1) + " " +
                  why + ")",
              all - std::min(all, check->rules + std::uint32_t(check->outside.size())));
    if (check->rules == 0) return;
  }
  if (!check->outside.empty()) into.skip("YARA rules outside the supported subset", check->outside.size());
  // The text stored is the shortened one if rules were cut off. The names outside the subset go
  // along with it, as the text still contains those rules.
  if (check->rules) into.yara.push_back({file, std::string(text), check->outside, check->rules});
}

// The view points at a string literal and so stays valid after the call. An empty one means that
// the kind is not in the list.
std::string_view puaForm(std::string_view kind) {
  for (const auto& [pua, form] : kPuaKinds)
    if (kind == pua) return form;
  return {};
}

// False means that the bytes were not text and the caller should hand over no more of this member;
// other problems go into the set and still give true. A member may come in several calls, each
// with the number of its first line.
bool readClamText(const std::string& file, std::string_view kind, std::string_view bytes,
                  const Ignores& ignores, SignatureSet& into, int firstLine, bool pua) {
  std::string k(kind);
  if (k == ".info" || k == ".cfg" || k.empty()) return true;
  if (const auto form = puaForm(k); !form.empty()) {
    // Not asked for, the lines are counted but not parsed, so malformed ones among them give no
    // diagnostic.
    if (!pua) {
      std::uint64_t n = 0;
      forEachLine(bytes, firstLine, [&](int, std::string_view line) { n += !line.empty() && line.front() != '#'; });
      if (n) into.skip(kPuaNotAsked, n);
      return true;
    }
    // From here on the file is treated as the ordinary kind with the same line form.
    k = form;
  }
  // A binary file with a database's name (a Windows Thumbs.db beside the scanner) would give a
  // line of noise for every line it seems to have, or a signature made of noise.
  if (!among(k, kUnsupportedKinds) && isBinary(bytes)) {
    into.diagnostics.push_back(
        {file, 0, firstLine == 1 ? "not a text database (it holds NUL bytes) - not loaded"
                                 : "not a text database (NUL bytes from line " +
                                       std::to_string(firstLine) + " on) - the rest not loaded"});
    return false;
  }
  // Nothing is read from these here; collectIgnores is the one that takes their content.
  if (k == ".ign" || k == ".ign2") return true;
  if (k == ".yar" || k == ".yara") {
    readYara(file, bytes, into);
    return true;
  }
  if (among(k, kUnsupportedKinds)) {
    // These kinds passed over the binary test above, since their content is only counted.
    std::uint64_t n = 0;
    if (k == ".cbc") {
      n = 1;  // one program a file
    } else {
      forEachLine(bytes, firstLine, [&](int, std::string_view line) {
        line = trimLine(line);
        n += !line.empty() && line.front() != '#';
      });
    }
    if (n) into.skip(k, n);
    return true;
  }
  Reader r{file, ignores, into};
  forEachLine(bytes, firstLine, [&](int n, std::string_view line) {
    // Set before anything can fail, as every diagnostic takes its position from it.
    r.line = n;
    if (line.empty()) return r.bad("empty line");
    if (line.front() == '#') return;
    // The parsers get the trimmed line, and so does the digest that the ignore lists compare.
    line = trimLine(line);
    using S = HashSignature::Scope;
    if (k == ".hdb" || k == ".hsb") r.hashLine(line, false, S::File);
    else if (k == ".fp" || k == ".sfp") r.hashLine(line, false, S::Allow);
    else if (k == ".mdb" || k == ".msb") r.hashLine(line, true, S::Section);
    else if (k == ".imp") r.hashLine(line, false, S::Imports);
    else if (k == ".crb") r.certLine(line);
    else if (k == ".ndb") r.bodyLine(line);
    else if (k == ".db") r.oldBodyLine(line);
    else if (k == ".ldb") r.logicalLine(line);
  });
  return true;
}

// Members go straight into `into` while the container is still being checked, so after an error it
// may hold part of them and the caller must discard it, along with `later`. `now` decides by kind
// which members are parsed as they stream; the others are kept in `later` with the ignore lists
// that apply to them.
Result<void> readContainerInto(const std::string& name, const ContainerBytes& bytes, const Ignores& base,
                               const std::function<bool(std::string_view kind)>& now, SignatureSet& into,
                               std::vector<HeldMember>& later, bool pua) {
  // The ignore lists act on the members after them, as they do in the other scanner.
  auto ignores = std::make_shared<const Ignores>(base);
  bool text = true;  // of the member being read: once a piece is not text, neither is the rest
  MemberReader reader;
  reader.start = [&](const std::string& member, std::uint64_t) {
    const auto kind = clamKind(member);
    text = true;
    // An ignore list must be complete before the next member is read, and YARA rules are counted
    // over the whole text, so neither can come in pieces.
    if (kind == ".ign" || kind == ".ign2" || kind == ".yar" || kind == ".yara") return MemberReader::Take::Whole;
    if (kind == ".info" || kind == ".cfg" || kind.empty() || !isClamDatabaseName(member) || isClamContainerName(member))
      return MemberReader::Take::Skip;
    return now(kind) ? MemberReader::Take::Lines : MemberReader::Take::Whole;
  };
  reader.lines = [&](const std::string& member, std::string_view lines, int firstLine) {
    // A NUL in one piece stops the parsing of the member; its later pieces are dropped here, so
    // the diagnostic appears once. start sets the flag again for the next member.
    if (text) text = readClamText(name + "/" + member, clamKind(member), lines, *ignores, into, firstLine, pua);
  };
  reader.whole = [&](const std::string& member, std::string&& data) {
    const auto kind = clamKind(member);
    // The other scanner loads no YARA rules from a container.
    if (kind == ".yar" || kind == ".yara") return into.skip("YARA in a container", std::max<std::uint32_t>(1, countYaraRules(data)));
    if (kind == ".ign" || kind == ".ign2") {
      // Copied, not changed in place: members already in `later` share the old list, and a change
      // would make this one act on members before it.
      auto more = std::make_shared<Ignores>(*ignores);
      collectIgnores(member, data, *more);
      ignores = std::move(more);
      return;
    }
    later.push_back({member, std::move(data), ignores});
  };
  return readClamContainer(name, bytes, reader);
}

SignatureSet readClamDatabase(const std::string& name, std::string_view bytes, bool pua) {
  SignatureSet set;
  if (isClamContainerName(name)) {
    std::vector<HeldMember> later;
    auto all = [](std::string_view) { return true; };
    auto r = readContainerInto(name, ContainerBytes{-1, bytes}, Ignores{}, all, set, later, pua);
    if (!r) {
      // Drops everything read before the error, so a refused container leaves only its diagnostic.
      set = SignatureSet();
      set.diagnostics.push_back({name, 0, "container refused: " + r.error().message});
    }
    for (const auto& m : later)
      if (r) readClamText(name + "/" + m.name, clamKind(m.name), m.bytes, *m.ignores, set, 1, pua);
  } else {
    Ignores ignores;
    // Does something only when the file is itself an ignore list, so any other single file is read
    // with nothing ignored.
    collectIgnores(name, bytes, ignores);
    readClamText(name, clamKind(name), bytes, ignores, set, 1, pua);
  }
  // Counts the file as read even when the container was refused.
  ++set.databaseFiles;
  return set;
}

}  // namespace fenru::scanner
