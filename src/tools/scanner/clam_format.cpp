#include "tools/scanner/clam_format.h"


#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <tuple>

#include "tools/scanner/archive_library.h"
#include "tools/scanner/avc_format.h"
#include "tools/scanner/digest_library.h"
#include "tools/scanner/regex_match.h"

namespace fenru::scanner {

namespace {

// Asked only once archiveLibrary() answered.
const ArchiveLibrary& libarchive() { return *archiveLibrary(); }

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kMaxSubsigs = 64;
constexpr int kMaxExpressionDepth = 512;
constexpr std::uint64_t kAnySizeLevel = 73;
constexpr std::uint64_t kTargetKeysLevel = 51;

const char* const kBodyKinds[] = {".hdb", ".hsb", ".mdb", ".msb", ".ndb", ".db",
                                  ".ldb", ".fp",  ".sfp", ".ign", ".ign2"};
// Kinds that are read for their count only.
const char* const kUnsupportedKinds[] = {
    ".cdb", ".crb", ".pdb", ".wdb", ".gdb", ".ftm", ".idb", ".hdu", ".hsu", ".mdu",
    ".msu", ".ndu", ".ldu", ".imp", ".yar", ".yara", ".cbc", ".pwdb"};
const char* const kContainerKinds[] = {".cvd", ".cld", ".cud"};

// Hex digits into bytes; false on any other character.
bool hexInto(std::string_view hex, std::uint8_t* out) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = std::int8_t(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = std::int8_t(10 + c);
    return t;
  }();
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = table[std::uint8_t(hex[i])], lo = table[std::uint8_t(hex[i + 1])];
    if ((hi | lo) < 0) return false;
    out[i / 2] = std::uint8_t(hi << 4 | lo);
  }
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
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(n++, line);
  }
}

// The engine level fields: false when the line is for another engine level.
Result<bool> levelAllows(const std::vector<std::string_view>& f, std::size_t from) {
  std::optional<std::uint64_t> lo, hi;
  if (f.size() > from && !f[from].empty()) {
    lo = decimal(f[from]);
    if (!lo) return Error{"bad minimum level " + std::string(f[from])};
  }
  if (f.size() > from + 1 && !f[from + 1].empty()) {
    hi = decimal(f[from + 1]);
    if (!hi) return Error{"bad maximum level " + std::string(f[from + 1])};
  }
  return !(lo && *lo > kEngineLevel) && !(hi && *hi < kEngineLevel);
}

// Two fixed bytes and nothing else: the other scanner's plain-string matcher refuses these in
// body lines (its logical subsignatures take them).
bool plainPair(const std::vector<Body>& bodies) {
  if (bodies.size() != 1) return false;
  const auto& b = bodies[0];
  return b.parts.size() == 1 && b.parts[0].size() == 2 && b.choices.empty() &&
         b.parts[0][0].mask == 0xff && b.parts[0][1].mask == 0xff;
}

struct Reader {
  const std::string& file;
  const Ignores& ignores;
  SignatureSet& into;
  int line = 0;

  void bad(std::string message) { into.diagnostics.push_back({file, line, std::move(message)}); }

  bool ignored(const std::string& name, std::string_view text) {
    if (ignores.names.count(name)) return true;
    if (ignores.lines.empty()) return false;
    auto md5 = digestHex(kMd5, text);
    if (!md5) {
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
    auto hash = sizeFirst ? f[1] : f[0];
    auto size = sizeFirst ? f[0] : f[1];
    std::uint8_t digest[32];
    if ((hash.size() != 32 && hash.size() != 40 && hash.size() != 64) || !hexInto(hash, digest))
      return bad("bad hash " + std::string(hash) + " (32, 40 or 64 hex digits)");
    std::optional<std::uint64_t> lo, hi;
    if (nf > 3 && !f[3].empty() && !(lo = decimal(f[3]))) return bad("bad minimum level " + std::string(f[3]));
    if (nf > 4 && !f[4].empty() && !(hi = decimal(f[4]))) return bad("bad maximum level " + std::string(f[4]));
    const bool levelOk = !(lo && *lo > kEngineLevel) && !(hi && *hi < kEngineLevel);
    std::optional<std::uint64_t> bytes;
    if (size == "*") {
      if (!lo || *lo < kAnySizeLevel)
        return bad("size * needs a minimum level of " + std::to_string(kAnySizeLevel) + " or more");
    } else {
      bytes = decimal(size);
      if (!bytes) return bad("bad size " + std::string(size));
    }
    const auto name = f[2];
    if (name.empty()) return bad("empty signature name");
    if (!levelOk || ((!ignores.names.empty() || !ignores.lines.empty()) && ignored(std::string(name), text)))
      return;
    const auto kind = hash.size() == 32   ? HashSignature::Kind::Md5
                      : hash.size() == 40 ? HashSignature::Kind::Sha1
                                          : HashSignature::Kind::Sha256;
    if (!into.hashes.add(scope, kind, {digest, hash.size() / 2}, bytes, name)) bad("size too large");
  }

  // One signature for each body, the rest taken from sig.
  void addBodies(const BodySignature& sig, std::vector<Body>&& bodies,
                 std::vector<BodySignature>& to) {
    for (auto& b : bodies) {
      BodySignature v = withBody(sig, std::move(b));
      v.file = file;
      v.line = line;
      to.push_back(std::move(v));
    }
  }

  void bodyLine(std::string_view text) {
    auto f = splitFields(text, ':');
    if (f.size() < 4 || f.size() > 6) return bad("expected Name:TargetType:Offset:HexSignature");
    auto level = levelAllows(f, 4);
    if (!level) return bad(level.error().message);
    BodySignature sig;
    sig.name = std::string(f[0]);
    if (sig.name.empty()) return bad("empty signature name");
    std::string unsupported;
    bool later = false;
    auto target = parseTargetNumber(f[1], unsupported, later);
    if (!target) return bad(target.error().message);
    sig.target = *target;
    auto offset = parseOffsetRule(f[2], unsupported);
    if (!offset) return bad(offset.error().message);
    sig.offset = *offset;
    if (unsupported.empty())
      if (auto r = checkOffsetTarget(sig.offset, sig.target); !r)
        return bad(r.error().message);
    auto bodies = parseHexBodies(f[3]);
    if (!bodies) return bad(bodies.error().message);
    if (plainPair(*bodies)) return bad("too short: two bytes alone");
    if (later || !*level || ignored(sig.name, text)) return;
    if (!unsupported.empty()) return into.skip(".ndb " + unsupported);
    addBodies(sig, std::move(*bodies), into.bodies);
  }

  void oldBodyLine(std::string_view text) {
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
      if (!n || *n > 0xffffffffu) return false;
      v = std::uint32_t(*n);
      i = j;
      return true;
    }
    bool fail(std::string m) {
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
        used[n.subsig] = true;
        nodes.push_back(n);
        out = std::uint32_t(nodes.size() - 1);
      }
      if (i < s.size() && (s[i] == '=' || s[i] == '>' || s[i] == '<')) {
        // A count condition on what the term matched; it wraps the term in a node of its own
        // unless the term has none yet.
        auto& n = nodes[out];
        if (n.count != LogicNode::Count::None) return fail("two counts on one term");
        n.count = s[i] == '=' ? LogicNode::Count::Equal
                  : s[i] == '>' ? LogicNode::Count::More
                                : LogicNode::Count::Less;
        ++i;
        if (!number(n.x)) return fail("count expected");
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
      struct Leave {
        int& d;
        ~Leave() { --d; }
      } leave{depth};
      if (!term(out)) return false;
      if (i >= s.size() || (s[i] != '&' && s[i] != '|')) return true;
      const char op = s[i++];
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
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto a = decimal(v.substr(0, dash)), b = decimal(v.substr(dash + 1));
    if (!a || !b || *a > *b) return std::nullopt;
    return Range{*a, *b};
  }

  // Applies the "::" modifiers to the bodies of one subsignature.
  static void caseless(Body& b) {
    for (auto& c : b.choices) {
      if (c.length != 1) continue;
      std::vector<std::uint8_t> more = c.strings;
      for (auto v : c.strings)
        if (std::isalpha(v)) more.push_back(std::uint8_t(std::isupper(v) ? std::tolower(v) : std::toupper(v)));
      std::sort(more.begin(), more.end());
      more.erase(std::unique(more.begin(), more.end()), more.end());
      c.strings = std::move(more);
    }
    for (std::uint32_t p = 0; p < b.parts.size(); ++p)
      for (std::uint32_t k = 0; k < b.parts[p].size(); ++k) {
        auto& bp = b.parts[p][k];
        if (bp.mask != 0xff || !std::isalpha(bp.value)) continue;
        Choice c;
        c.part = p;
        c.at = k;
        c.strings = {std::uint8_t(std::toupper(bp.value)), std::uint8_t(std::tolower(bp.value))};
        b.choices.push_back(c);
        bp = {0, 0};
      }
    std::sort(b.choices.begin(), b.choices.end(),
              [](const Choice& x, const Choice& y) { return std::tie(x.part, x.at) < std::tie(y.part, y.at); });
  }
  // A NUL after each byte but a boundary's, which stays the byte next to the text.
  static Body wide(const Body& b) {
    Body w;
    w.atStart = b.atStart;
    w.atEnd = b.atEnd;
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
    w.lead = std::uint8_t(b.lead < at[0].size() ? at[0][b.lead] : w.parts[0].size());
    for (auto g : b.gaps)
      w.gaps.push_back({g.min * 2, g.max == kUnbounded ? kUnbounded : g.max * 2});
    for (auto c : b.choices) {
      Choice d = c;
      d.at = at[c.part][c.at];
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
  // A byte that is neither a letter nor a digit on each side, or the edge of the data: four
  // forms (one already held to an edge keeps it).
  static std::vector<Body> wholeWord(const Body& b) {
    Choice edge;
    edge.negate = true;
    for (int v = 0; v < 256; ++v)
      if (std::isalnum(v)) edge.strings.push_back(std::uint8_t(v));
    std::vector<Body> out;
    for (int front = b.atStart ? 1 : 0; front < 2; ++front)
      for (int back = b.atEnd ? 1 : 0; back < 2; ++back) {
        Body v = b;
        if (front == 0) {
          auto& first = v.parts.front();
          first.insert(first.begin(), BytePattern{0, 0});
          for (auto& c : v.choices)
            if (c.part == 0) ++c.at;
          for (auto& m : v.boundaries)
            if (m.first == 0) ++m.second;
          edge.part = 0;
          edge.at = 0;
          v.choices.insert(v.choices.begin(), edge);
          ++v.lead;
        }
        v.atStart = front == 1;
        if (back == 0) {
          edge.part = std::uint32_t(v.parts.size() - 1);
          edge.at = std::uint32_t(v.parts.back().size());
          v.parts.back().push_back({0, 0});
          v.choices.push_back(edge);
        }
        v.atEnd = back == 1;
        out.push_back(std::move(v));
      }
    return out;
  }

  // "[Offset:]Trigger/Pattern/[Flags]"; the trigger may name earlier subsignatures only.
  Result<RegexSignature> regexSubsig(std::string_view sub, std::uint32_t k, const LogicalSignature& l,
                                     std::string& unsupported, std::vector<bool>& used) {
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
    std::vector<bool> named(l.subsigs, false);
    Expression e{t->trigger, 0, l.subsigs, r.trigger, named, {}, 0};
    std::uint32_t root = 0;
    if (!e.expr(root) || e.i != t->trigger.size())
      return Error{"bad trigger: " + (e.error.empty() ? "junk at position " + std::to_string(e.i + 1) : e.error)};
    for (std::uint32_t j = 0; j < l.subsigs; ++j) {
      if (!named[j]) continue;
      if (j >= k) return Error{j == k ? "the trigger names its own subsignature" : "the trigger names a later subsignature"};
      used[j] = true;
    }
    if (auto fl = applyRegexFlags(t->flags, r); !fl) return fl.error();
    r.pattern = std::string(t->pattern);
    if (auto why = regexCompileError(r.pattern, r.options); !why.empty())
      return Error{"bad regular expression (" + why + ")"};
    return r;
  }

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
    bool haveTarget = false, levelOk = true, later = false;
    std::optional<std::uint64_t> engineMin;
    auto keys = splitFields(f[1], ',');
    for (std::size_t k = 0; k < keys.size(); ++k) {
      auto colon = keys[k].find(':');
      if (colon == std::string_view::npos) return bad("bad target description " + std::string(keys[k]));
      auto key = keys[k].substr(0, colon), value = keys[k].substr(colon + 1);
      if (key == "Engine") {
        if (k != 0) return bad("Engine must come first in the target description");
        auto r = range(value);
        if (!r) return bad("bad Engine range " + std::string(value));
        engineMin = r->min;
        levelOk = r->contains(kEngineLevel);
        continue;
      }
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
      } else if (key == "Container" || key == "Intermediates" || key == "IconGroup1" ||
                 key == "IconGroup2" || key == "HandlerType") {
        if (unsupported.empty()) unsupported = std::string(key);
      } else {
        if (unsupported.empty()) unsupported = "target description key " + std::string(key);
      }
    }
    if (!haveTarget) return bad("no target specified");
    l.subsigs = std::uint32_t(f.size() - 3);
    std::vector<bool> used(l.subsigs, false);
    Expression e{f[2], 0, l.subsigs, l.nodes, used, {}, 0};
    std::uint32_t root = 0;
    if (!e.expr(root) || e.i != f[2].size())
      return bad("bad logical expression: " + (e.error.empty() ? "junk at position " + std::to_string(e.i + 1) : e.error));

    std::vector<BodySignature> subs;
    std::vector<RegexSignature> regexes;
    for (std::uint32_t k = 0; k < l.subsigs; ++k) {
      auto sub = f[3 + k];
      if (sub.empty()) return bad("empty subsignature " + std::to_string(k));
      if (sub.find('/') != std::string_view::npos) {
        auto r = regexSubsig(sub, k, l, unsupported, used);
        if (!r) return bad("signature " + l.name + " not loaded: " + r.error().message +
                           " in subsignature " + std::to_string(k));
        regexes.push_back(std::move(*r));
        continue;
      }
      if (sub.substr(0, 2) == "${" || sub.find("$") != std::string_view::npos) {
        if (unsupported.empty()) unsupported = "macro";
        continue;
      }
      if (sub.substr(0, 10) == "fuzzy_img#") {
        if (unsupported.empty()) unsupported = "fuzzy_img";
        continue;
      }
      auto paren = sub.find('(');
      if (paren != std::string_view::npos && paren > 0 && decimal(sub.substr(0, paren)) &&
          (sub.substr(paren + 1, 2) == ">>" || sub.substr(paren + 1, 2) == "<<")) {
        if (unsupported.empty()) unsupported = "byte compare";
        continue;
      }
      std::string_view mods;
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
      auto bodies = parseHexBodies(sub);
      if (!bodies) return bad(bodies.error().message + " in subsignature " + std::to_string(k));
      std::vector<Body> forms;
      const bool w = mods.find('w') != std::string_view::npos;
      const bool a = mods.find('a') != std::string_view::npos;
      for (auto& parsed : *bodies) {
        if (mods.find('i') != std::string_view::npos) caseless(parsed);
        std::vector<Body> words;
        if (mods.find('f') != std::string_view::npos) words = wholeWord(parsed);
        else words.push_back(std::move(parsed));
        for (auto& b : words) {
          if (w) forms.push_back(wide(b));
          if (!w || a) forms.push_back(std::move(b));
        }
      }
      addBodies(base, std::move(forms), subs);
    }
    // A subsignature only a trigger names is in use too.
    for (std::uint32_t k = 0; k < l.subsigs; ++k)
      if (!used[k]) return bad("subsignature " + std::to_string(k) + " is not in the expression");
    if (later || !levelOk || ignored(l.name, text)) return;
    if (!unsupported.empty()) return into.skip(".ldb " + unsupported);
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

std::string clamKind(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return lower(name.substr(dot));
}

bool isClamContainerName(std::string_view name) { return among(clamKind(name), kContainerKinds); }

std::string clamDatabaseKinds() {
  std::string out;
  auto add = [&](const auto& kinds) {
    for (const char* k : kinds) out += (out.empty() ? "" : " ") + std::string(k);
  };
  add(kBodyKinds);
  add(kContainerKinds);
  return out;
}

bool isClamDatabaseName(std::string_view name) {
  const auto k = clamKind(name);
  return among(k, kBodyKinds) || among(k, kUnsupportedKinds) || among(k, kContainerKinds);
}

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
      into.lines.insert({std::string(f[0]), lower(f[1])});
    } else {
      into.names.insert(std::string(f[0]));
    }
  });
}

bool readClamText(const std::string& file, std::string_view kind, std::string_view bytes,
                  const Ignores& ignores, SignatureSet& into, int firstLine) {
  const std::string k(kind);
  if (k == ".info" || k == ".cfg" || k.empty()) return true;
  // A binary file with a database's name (a Windows Thumbs.db beside the scanner) would give a
  // line of noise for every line it seems to have, or a signature made of noise.
  if (!among(k, kUnsupportedKinds) && isBinary(bytes)) {
    into.diagnostics.push_back(
        {file, 0, firstLine == 1 ? "not a text database (it holds NUL bytes) - not loaded"
                                 : "not a text database (NUL bytes from line " +
                                       std::to_string(firstLine) + " on) - the rest not loaded"});
    return false;
  }
  if (k == ".ign" || k == ".ign2") return true;
  if (among(k, kUnsupportedKinds)) {
    std::uint64_t n = 0;
    if (k == ".cbc") {
      n = 1;  // one program a file
    } else {
      forEachLine(bytes, firstLine, [&](int, std::string_view line) {
        line = trimLine(line);
        if (k == ".yar" || k == ".yara")
          n += line.substr(0, 5) == "rule " || line.find(" rule ") != std::string_view::npos;
        else
          n += !line.empty() && line.front() != '#';
      });
    }
    if (n) into.skip(k, n);
    return true;
  }
  Reader r{file, ignores, into};
  forEachLine(bytes, firstLine, [&](int n, std::string_view line) {
    r.line = n;
    if (line.empty()) return r.bad("empty line");
    if (line.front() == '#') return;
    line = trimLine(line);
    using S = HashSignature::Scope;
    if (k == ".hdb" || k == ".hsb") r.hashLine(line, false, S::File);
    else if (k == ".fp" || k == ".sfp") r.hashLine(line, false, S::Allow);
    else if (k == ".mdb" || k == ".msb") r.hashLine(line, true, S::Section);
    else if (k == ".ndb") r.bodyLine(line);
    else if (k == ".db") r.oldBodyLine(line);
    else if (k == ".ldb") r.logicalLine(line);
  });
  return true;
}

Result<std::vector<ContainerMember>> unpackClamContainer(std::string_view name, std::string_view bytes) {
  const auto kind = clamKind(name);
  if (bytes.size() < kHeaderSize) return Error{"too short for a database container"};
  auto header = trimLine(bytes.substr(0, kHeaderSize));
  auto h = splitFields(header, ':');
  if (h.size() < 8 || h[0] != "ClamAV-VDB") return Error{"not a database container (bad header)"};
  if (!decimal(h[2]) || !decimal(h[3]) || !decimal(h[4]))
    return Error{"bad container header (version, count or level)"};
  const auto payload = bytes.substr(kHeaderSize);
  if (h[5] != "X") {
    if (h[5].size() != 32 || !hexText(h[5])) return Error{"bad container header (checksum)"};
    auto md5 = digestHex(kMd5, payload);
    if (!md5) return Error{kNoDigestLibrary};
    if (lower(h[5]) != *md5) return Error{"damaged: the checksum in its header does not match its contents"};
  } else if (kind != ".cld") {
    return Error{"bad container header (no checksum)"};
  }

  std::vector<ContainerMember> members;
  if (!archiveLibrary()) return Error{"cannot load the archive library"};
  archive* a = libarchive().read_new();
  libarchive().read_support_filter_gzip(a);
  libarchive().read_support_format_tar(a);
  std::string problem;
  if (libarchive().read_open_memory(a, payload.data(), payload.size()) != ARCHIVE_OK) {
    problem = "damaged: its archive cannot be opened";
  } else {
    archive_entry* e = nullptr;
    for (;;) {
      int r = libarchive().read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        const char* why = libarchive().error_string(a);
        problem = std::string("damaged archive (") + (why ? why : "bad header") + ")";
        break;
      }
      if (libarchive().entry_filetype(e) != AE_IFREG) continue;
      ContainerMember m;
      m.name = libarchive().entry_pathname(e) ? libarchive().entry_pathname(e) : "";
      char buf[65536];
      la_ssize_t n;
      while ((n = libarchive().read_data(a, buf, sizeof buf)) > 0) m.bytes.append(buf, std::size_t(n));
      if (n < 0) {
        problem = "damaged archive (member " + m.name + " cut short)";
        break;
      }
      if (m.name.find('/') != std::string::npos) {
        problem = "member " + m.name + " lies in a folder";
        break;
      }
      members.push_back(std::move(m));
    }
  }
  libarchive().read_free(a);
  if (!problem.empty()) return Error{problem};

  // The manifest repeats the header and gives every other member's size and SHA-256.
  auto info = std::find_if(members.begin(), members.end(),
                           [](const ContainerMember& m) { return clamKind(m.name) == ".info"; });
  if (info == members.end()) return Error{"damaged: no .info manifest"};
  std::map<std::string, std::pair<std::uint64_t, std::string>> listed;
  bool first = true;
  std::string infoProblem;
  forEachLine(info->bytes, 1, [&](int, std::string_view line) {
    if (!infoProblem.empty()) return;
    line = trimLine(line);
    if (first) {
      first = false;
      auto f = splitFields(line, ':');
      if (f.size() < 5 || f[0] != h[0] || f[1] != h[1] || f[2] != h[2] || f[3] != h[3] || f[4] != h[4])
        infoProblem = "damaged: the .info manifest does not match the header";
      return;
    }
    if (line.empty() || line.substr(0, 5) == "DSIG:") return;
    auto f = splitFields(line, ':');
    auto size = f.size() == 3 ? decimal(f[1]) : std::nullopt;
    if (!size || f[2].size() != 64) {
      infoProblem = "damaged: bad .info line " + std::string(line);
      return;
    }
    listed[std::string(f[0])] = {*size, lower(f[2])};
  });
  if (!infoProblem.empty()) return Error{infoProblem};
  if (first) return Error{"damaged: empty .info manifest"};
  std::vector<ContainerMember> out;
  for (auto& m : members) {
    if (&m == &*info) continue;
    auto it = listed.find(m.name);
    if (it == listed.end() && m.name == "COPYING") continue;  // builders leave it unlisted
    if (it == listed.end()) return Error{"damaged: member " + m.name + " is not in the .info manifest"};
    if (it->second.first != m.bytes.size()) return Error{"damaged: member " + m.name + " fails its checksum"};
    auto sha256 = digestHex(kSha256, m.bytes);
    if (!sha256) return Error{kNoDigestLibrary};
    if (it->second.second != *sha256) return Error{"damaged: member " + m.name + " fails its checksum"};
    out.push_back(std::move(m));
  }
  return out;
}

SignatureSet readClamDatabase(const std::string& name, std::string_view bytes) {
  SignatureSet set;
  Ignores ignores;
  if (isClamContainerName(name)) {
    auto members = unpackClamContainer(name, bytes);
    if (!members) {
      set.diagnostics.push_back({name, 0, "container refused: " + members.error().message});
      return set;
    }
    for (const auto& m : *members) collectIgnores(m.name, m.bytes, ignores);
    for (const auto& m : *members)
      readClamText(name + "/" + m.name, clamKind(m.name), m.bytes, ignores, set);
  } else {
    collectIgnores(name, bytes, ignores);
    readClamText(name, clamKind(name), bytes, ignores, set);
  }
  ++set.databaseFiles;
  return set;
}

}  // namespace fenru::scanner
