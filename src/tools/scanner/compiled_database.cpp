#include "tools/scanner/compiled_database.h"

#include <hs/hs.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "tools/scanner/byte_codec.h"
#include "tools/scanner/logic_guard.h"
#include "tools/scanner/regex_match.h"
#include "tools/scanner/side_by_side.h"

namespace fenru::scanner {

namespace {

constexpr std::uint32_t kPayloadVersion = 12;

// Whether a body is one of the normalized forms of text and HTML files. Those forms are made
// only for a database with such bodies (or YARA rules); target 0 is then matched there too.
bool bodyMatchesForms(const BodySignature& b) { return b.target == TargetType::Html || b.target == TargetType::Text; }

bool wantsFirstOnly(const BodySignature& b, std::uint32_t part) {
  if (b.offset.kind != OffsetRule::Kind::Any || b.logical != kUnbounded || b.atStart || b.atEnd)
    return false;
  if (b.parts.size() == 1) return true;
  // Before an open gap only the earliest end of the first part matters.
  return part == 0 && b.gaps[0].max == kUnbounded;
}

void writeNodes(ByteWriter& w, const std::vector<LogicNode>& nodes) {
  w.u64(nodes.size());
  for (const auto& n : nodes) {
    w.u8(std::uint8_t(n.op));
    w.u32(n.subsig);
    w.u32(n.left);
    w.u32(n.right);
    w.u8(std::uint8_t(n.count));
    w.u32(n.x);
    w.u32(n.distinct);
  }
}

// False when a node is out of range: an operator names only earlier nodes.
bool readNodes(ByteReader& r, std::vector<LogicNode>& nodes, std::uint32_t subsigs) {
  nodes.resize(r.count(22));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto& n = nodes[i];
    auto op = r.u8();
    n.subsig = r.u32();
    n.left = r.u32();
    n.right = r.u32();
    auto count = r.u8();
    n.x = r.u32();
    n.distinct = r.u32();
    if (op > 2 || count > 3) return false;
    n.op = LogicNode::Op(op);
    n.count = LogicNode::Count(count);
    if (n.op == LogicNode::Op::Subsig ? n.subsig >= subsigs : (n.left >= i || n.right >= i))
      return false;
  }
  return !nodes.empty() && r.ok();
}

void writeOffset(ByteWriter& w, const OffsetRule& o) {
  w.u8(std::uint8_t(o.kind));
  w.u64(o.at);
  w.u64(o.spread);
  w.u8(o.back);
  w.u32(o.section);
}

bool readOffset(ByteReader& r, OffsetRule& o) {
  auto kind = r.u8();
  if (kind > std::uint8_t(OffsetRule::Kind::VersionInfo)) return false;
  o.kind = OffsetRule::Kind(kind);
  o.at = r.u64();
  o.spread = r.u64();
  o.back = r.u8();
  o.section = r.u32();
  return true;
}

void writeBody(ByteWriter& w, const BodySignature& b) {
  w.str(b.name);
  w.u8(std::uint8_t(b.target));
  writeOffset(w, b.offset);
  w.u64(b.parts.size());
  for (const auto& p : b.parts) {
    w.u64(p.size());
    for (auto bp : p) {
      w.u8(bp.value);
      w.u8(bp.mask);
    }
  }
  for (const auto& g : b.gaps) {
    w.u32(g.min);
    w.u32(g.max);
  }
  w.u64(b.choices.size());
  for (const auto& c : b.choices) {
    w.u32(c.part);
    w.u32(c.at);
    w.u32(c.length);
    w.u8(c.negate);
    w.bytes(c.strings);
  }
  w.u8(std::uint8_t(b.atStart | b.atEnd << 1));
  w.u8(b.lead);
  w.u32(b.logical);
  w.u32(b.subsig);
  w.str(b.file);
  w.u32(std::uint32_t(b.line));
}

// A logical signature's Container and Intermediates keys.
void writeContainers(ByteWriter& w, const LogicalSignature& l) {
  w.u8(l.container ? std::uint8_t(*l.container) + 1 : 0);
  w.u8(std::uint8_t(l.intermediates.size()));
  for (auto t : l.intermediates) w.u8(std::uint8_t(t));
}

bool readContainers(ByteReader& r, LogicalSignature& l) {
  const std::uint8_t c = r.u8();
  if (c) l.container = FileType(c - 1);
  l.intermediates.resize(r.u8());
  for (auto& t : l.intermediates) t = FileType(r.u8());
  auto valid = [](FileType t) { return t <= kLastFileType; };
  return r.ok() && (!l.container || valid(*l.container)) &&
         std::all_of(l.intermediates.begin(), l.intermediates.end(), valid);
}

// Bodies in chunks of this many, each chunk's start written before them: a warm load looks the
// chunks over side by side.
constexpr std::size_t kBodyChunk = 2048;

// spill: called between records, so that a writer can hand on what it holds.
void writeSet(ByteWriter& w, const SignatureSet& s, const std::function<void()>& spill = [] {}) {
  w.u64(s.bodies.size());
  // Where each chunk starts, from the first body, and where the last ends.
  w.u64((s.bodies.size() + kBodyChunk - 1) / kBodyChunk + 1);
  ByteWriter probe;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < s.bodies.size(); ++i) {
    if (i % kBodyChunk == 0) w.u64(at);
    probe.data().clear();
    writeBody(probe, s.bodies[i]);
    at += probe.data().size();
  }
  w.u64(at);
  for (const auto& b : s.bodies) {
    spill();
    writeBody(w, b);
  }
  w.u64(s.logicals.size());
  auto range = [&](const std::optional<Range>& r) {
    w.u8(r.has_value());
    w.u64(r ? r->min : 0);
    w.u64(r ? r->max : 0);
  };
  for (const auto& l : s.logicals) {
    spill();
    w.str(l.name);
    w.u8(std::uint8_t(l.target));
    range(l.fileSize);
    range(l.entryPoint);
    range(l.sections);
    writeContainers(w, l);
    w.u32(l.subsigs);
    writeNodes(w, l.nodes);
  }
  w.u64(s.regexes.size());
  for (const auto& x : s.regexes) {
    w.u32(x.logical);
    w.u32(x.subsig);
    writeNodes(w, x.trigger);
    writeOffset(w, x.offset);
    w.str(x.pattern);
    w.u32(x.options);
    w.u8(std::uint8_t(x.global | x.rolling << 1 | x.encompass << 2));
    w.str(x.file);
    w.u32(std::uint32_t(x.line));
  }
  writeNotes(w, s.diagnostics, s.unsupported);
  w.u32(std::uint32_t(s.databaseFiles));
  w.u64(s.yara.size());
  for (const auto& y : s.yara) {
    w.str(y.file);
    w.str(y.text);
    w.u32(y.rules);
    w.u64(y.disabled.size());
    for (const auto& d : y.disabled) w.str(d);
  }
  w.u64(s.certs.size());
  for (const auto& c : s.certs) {
    w.str(c.name);
    w.u8(std::uint8_t(c.trusted | c.serialGiven << 1 | c.codeSign << 2 | c.timeSign << 3 | c.certSign << 4));
    w.bytes(c.subject);
    w.bytes(c.serial);
    w.bytes(c.modulus);
  }
}

bool readBody(ByteReader& r, BodySignature& b) {
  b.name = r.str();
  b.target = TargetType(r.u8());
  if (!readOffset(r, b.offset)) return false;
  auto parts = r.count(10);
  if (parts == 0) return false;
  b.parts.resize(parts);
  for (auto& p : b.parts) {
    p.resize(r.count(2));
    if (p.empty()) return false;
    for (auto& bp : p) {
      bp.value = r.u8();
      bp.mask = r.u8();
    }
  }
  b.gaps.resize(parts - 1);
  for (auto& g : b.gaps) {
    g.min = r.u32();
    g.max = r.u32();
  }
  b.choices.resize(r.count(13));
  for (auto& c : b.choices) {
    c.part = r.u32();
    c.at = r.u32();
    c.length = r.u32();
    c.negate = r.u8();
    auto bytes = r.bytes();
    c.strings.assign(bytes.begin(), bytes.end());
    if (c.part >= parts || c.length == 0 || c.strings.size() % c.length ||
        c.at + std::uint64_t(c.length) > b.parts[c.part].size())
      return false;
  }
  const auto edges = r.u8();
  b.atStart = edges & 1;
  b.atEnd = edges & 2;
  b.lead = r.u8();
  b.logical = r.u32();
  b.subsig = r.u32();
  b.file = r.str();
  b.line = int(r.u32());
  return r.ok();
}

// What a warm load keeps of a body before it is needed: where it lies, and the little that the
// load itself checks against it.
struct BodyMark {
  std::uint64_t at = 0;
  std::uint32_t parts = 0;
  std::uint32_t logical = kUnbounded, subsig = 0;
};

// readBody's checks without building anything; `file` and `line` for the signature count.
// sizes: room for the parts' sizes, reused from body to body.
bool skipBody(ByteReader& r, std::size_t base, BodyMark& m, std::span<const std::uint8_t>& file,
              std::uint32_t& line, std::vector<std::uint64_t>& sizes) {
  m.at = base + r.position();
  r.bytes();
  r.u8();
  OffsetRule offset;
  if (!readOffset(r, offset)) return false;
  const auto parts = r.count(10);
  if (parts == 0 || parts > kUnbounded) return false;
  m.parts = std::uint32_t(parts);
  sizes.clear();
  for (std::uint64_t i = 0; i < parts; ++i) {
    const auto n = r.count(2);
    if (n == 0) return false;
    r.skip(2 * n);
    sizes.push_back(n);
  }
  r.skip(8 * (parts - 1));
  const auto choices = r.count(13);
  for (std::uint64_t i = 0; i < choices; ++i) {
    const auto part = r.u32();
    const auto at = r.u32();
    const auto length = r.u32();
    r.u8();
    const auto strings = r.bytes().size();
    if (part >= parts || length == 0 || strings % length || at + std::uint64_t(length) > sizes[part])
      return false;
  }
  r.u8();
  r.u8();
  m.logical = r.u32();
  m.subsig = r.u32();
  file = r.bytes();
  line = r.u32();
  return r.ok();
}

// The bodies of one chunk looked over, with what the signature count needs from its ends.
struct ChunkLook {
  bool ok = false, any = false;
  std::size_t lines = 0;
  std::span<const std::uint8_t> firstFile, lastFile;
  std::uint32_t firstLine = 0, lastLine = 0;
};

ChunkLook lookOver(std::span<const std::uint8_t> bytes, std::size_t base, std::span<BodyMark> marks) {
  ChunkLook c;
  ByteReader r(bytes);
  std::vector<std::uint64_t> sizes;
  std::span<const std::uint8_t> file;
  std::uint32_t line = 0;
  for (auto& m : marks) {
    if (!skipBody(r, base, m, file, line, sizes)) return c;
    // As signatureCount counts them: the variants of one line follow one another.
    if (m.logical != kUnbounded) continue;
    if (!c.any) {
      c.firstFile = file;
      c.firstLine = line;
      ++c.lines;
    } else if (line == 0 || line != c.lastLine ||
               !std::equal(file.begin(), file.end(), c.lastFile.begin(), c.lastFile.end())) {
      ++c.lines;
    }
    c.any = true;
    c.lastFile = file;
    c.lastLine = line;
  }
  c.ok = r.ok() && r.atEnd();
  return c;
}

// marks: when given, the bodies are only looked over and marked there, and left unbuilt.
bool readSet(ByteReader& r, SignatureSet& s, std::vector<BodyMark>* marks = nullptr,
             std::size_t* lineCount = nullptr) {
  auto bodies = r.count(40);
  const auto chunks = (bodies + kBodyChunk - 1) / kBodyChunk;
  if (r.count(8) != chunks + 1) return false;
  std::vector<std::uint64_t> starts(chunks + 1);
  for (auto& at : starts) at = r.u64();
  if (!r.ok() || starts[0] != 0 || !std::is_sorted(starts.begin(), starts.end())) return false;
  const std::size_t base = r.position();
  const auto all = r.take(starts.back());
  if (!r.ok()) return false;
  if (marks) {
    marks->resize(bodies);
    std::vector<ChunkLook> looks(chunks);
    sideBySide(chunks, coresUpTo(8), [&](std::size_t k) {
      const std::size_t first = k * kBodyChunk, n = std::min<std::size_t>(kBodyChunk, bodies - first);
      looks[k] = lookOver(all.subspan(starts[k], starts[k + 1] - starts[k]), base + starts[k],
                          std::span<BodyMark>(marks->data() + first, n));
    });
    std::size_t lines = 0;
    bool any = false;
    std::span<const std::uint8_t> lastFile;
    std::uint32_t lastLine = 0;
    for (const auto& c : looks) {
      if (!c.ok) return false;
      if (!c.any) continue;
      lines += c.lines;
      // One line's variants across the edge of two chunks count once.
      if (any && c.firstLine != 0 && c.firstLine == lastLine &&
          std::equal(c.firstFile.begin(), c.firstFile.end(), lastFile.begin(), lastFile.end()))
        --lines;
      any = true;
      lastFile = c.lastFile;
      lastLine = c.lastLine;
    }
    if (lineCount) *lineCount = lines;
  } else {
    ByteReader b(all);
    s.bodies.resize(bodies);
    for (auto& body : s.bodies)
      if (!readBody(b, body)) return false;
    if (!b.atEnd()) return false;
  }
  s.logicals.resize(r.count(30));
  auto range = [&](std::optional<Range>& out) {
    bool has = r.u8();
    Range v{r.u64(), r.u64()};
    if (has) out = v;
  };
  for (auto& l : s.logicals) {
    l.name = r.str();
    l.target = TargetType(r.u8());
    range(l.fileSize);
    range(l.entryPoint);
    range(l.sections);
    if (!readContainers(r, l)) return false;
    l.subsigs = r.u32();
    if (!readNodes(r, l.nodes, l.subsigs)) return false;
  }
  s.regexes.resize(r.count(40));
  for (std::size_t i = 0; i < s.regexes.size(); ++i) {
    auto& x = s.regexes[i];
    x.logical = r.u32();
    x.subsig = r.u32();
    if (x.logical >= s.logicals.size() || x.subsig >= s.logicals[x.logical].subsigs) return false;
    // In order of logical and subsignature; a trigger names earlier subsignatures only.
    if (i && std::pair(x.logical, x.subsig) <= std::pair(s.regexes[i - 1].logical, s.regexes[i - 1].subsig))
      return false;
    if (!readNodes(r, x.trigger, x.subsig)) return false;
    if (!readOffset(r, x.offset)) return false;
    x.pattern = r.str();
    x.options = r.u32();
    if (!regexOptionsValid(x.options)) return false;
    auto switches = r.u8();
    x.global = switches & 1;
    x.rolling = switches & 2;
    x.encompass = switches & 4;
    x.file = r.str();
    x.line = int(r.u32());
    if (!r.ok()) return false;
  }
  readNotes(r, s.diagnostics, s.unsupported);
  s.databaseFiles = int(r.u32());
  s.yara.resize(r.count(20));
  for (auto& y : s.yara) {
    y.file = r.str();
    y.text = r.str();
    y.rules = r.u32();
    y.disabled.resize(r.count(8));
    for (auto& d : y.disabled) d = r.str();
  }
  s.certs.resize(r.count(60));
  for (auto& c : s.certs) {
    c.name = r.str();
    const auto bits = r.u8();
    c.trusted = bits & 1;
    c.serialGiven = bits & 2;
    c.codeSign = bits & 4;
    c.timeSign = bits & 8;
    c.certSign = bits & 16;
    const auto subject = r.bytes(), serial = r.bytes(), modulus = r.bytes();
    if (subject.size() != 20 || serial.size() != 20) return false;
    std::copy(subject.begin(), subject.end(), c.subject.begin());
    std::copy(serial.begin(), serial.end(), c.serial.begin());
    c.modulus.assign(modulus.begin(), modulus.end());
  }
  auto fits = [&](std::uint32_t logical, std::uint32_t subsig) {
    return logical == kUnbounded || (logical < s.logicals.size() && subsig < s.logicals[logical].subsigs);
  };
  for (const auto& b : s.bodies)
    if (!fits(b.logical, b.subsig)) return false;
  if (marks)
    for (const auto& m : *marks)
      if (!fits(m.logical, m.subsig)) return false;
  return r.ok();
}

}  // namespace

void writeNotes(ByteWriter& w, const std::vector<Diagnostic>& diagnostics,
                const std::vector<Unsupported>& unsupported) {
  w.u64(diagnostics.size());
  for (const auto& d : diagnostics) {
    w.str(d.file);
    w.u32(std::uint32_t(d.line));
    w.str(d.message);
  }
  w.u64(unsupported.size());
  for (const auto& u : unsupported) {
    w.str(u.kind);
    w.u64(u.count);
  }
}

void readNotes(ByteReader& r, std::vector<Diagnostic>& diagnostics,
               std::vector<Unsupported>& unsupported) {
  diagnostics.resize(r.count(20));  // two lengths and a line number at least
  for (auto& d : diagnostics) {
    d.file = r.str();
    d.line = int(r.u32());
    d.message = r.str();
  }
  unsupported.resize(r.count(16));
  for (auto& u : unsupported) {
    u.kind = r.str();
    u.count = r.u64();
  }
}

struct CompiledDatabase::LazyBodies {
  std::span<const std::uint8_t> bytes;  // the payload, alive as long as keep_
  std::vector<BodyMark> marks;
  std::unique_ptr<std::atomic<BodySignature*>[]> made;  // null until first asked for
  std::once_flag all;                                    // signatures() built every one
  ~LazyBodies() {
    for (std::size_t i = 0; i < marks.size(); ++i) delete made[i].load(std::memory_order_relaxed);
  }
};

namespace {

constexpr std::size_t kHugePage = 2u << 20;

// Fresh memory is slow to come by where the host hands pages over only at the first touch (a
// huge page took 2 ms of one core): the pages of a large mapping are faulted in side by side
// before the copy into them.
void faultIn(std::uint8_t* at, std::size_t length) {
  const std::size_t pieces = length / kHugePage;
  sideBySide(pieces, coresUpTo(8), [&](std::size_t k) {
    // Touched, not populated with madvise, which would hold the address space's lock against
    // the allocations of the threads reading the rest.
    auto* piece = reinterpret_cast<volatile std::uint8_t*>(at + k * kHugePage);
    for (std::size_t i = 0; i < kHugePage; i += 4096) piece[i] = 0;
  });
}

// Anonymous memory on huge-page boundaries, asked to be backed by huge pages; nullptr when it
// cannot be had.
void* hugeMemory(std::size_t size, std::size_t& mapped) {
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* m = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(m);
  const auto aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > at) ::munmap(m, aligned - at);
  ::munmap(reinterpret_cast<void*>(aligned + length), at + kHugePage - aligned);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  mapped = length;
  faultIn(reinterpret_cast<std::uint8_t*>(aligned), length);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

// One engine database as a warm load makes it. A large one goes to huge pages: a scan reaches
// all over it, and the copy would otherwise fault it in a page at a time.
struct CompiledDatabase::Engine {
  hs_database_t* db = nullptr;
  std::size_t mapped = 0;  // bytes mapped for it; 0: the engine allocated it
  bool load(std::span<const std::uint8_t> bytes) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    std::size_t size = 0;
    if (hs_serialized_database_size(p, bytes.size(), &size) != HS_SUCCESS) return false;
    if (size >= kHugePage)
      if (void* m = hugeMemory(size, mapped)) {
        if (hs_deserialize_database_at(p, bytes.size(), static_cast<hs_database_t*>(m)) == HS_SUCCESS) {
          db = static_cast<hs_database_t*>(m);
          return true;
        }
        ::munmap(m, mapped);
        mapped = 0;
        return false;
      }
    return hs_deserialize_database(p, bytes.size(), &db) == HS_SUCCESS;
  }
};

void CompiledDatabase::freeEngines() {
  for (auto* db : dbs_) {
    auto own = std::find_if(mapped_.begin(), mapped_.end(), [db](const auto& m) { return m.first == db; });
    if (own != mapped_.end())
      ::munmap(db, own->second);
    else
      hs_free_database(db);
  }
  dbs_.clear();
  engineServes_.clear();
  mapped_.clear();
  if (scratch_) hs_free_scratch(scratch_);
  scratch_ = nullptr;
}

bool CompiledDatabase::makeScratch(const std::vector<hs_database*>& dbs) {
  hs_scratch_t* s = nullptr;
  for (auto* db : dbs)
    if (hs_alloc_scratch(db, &s) != HS_SUCCESS) {
      if (s) hs_free_scratch(s);
      return false;
    }
  scratch_ = s;
  return true;
}

CompiledDatabase::CompiledDatabase() = default;
CompiledDatabase::CompiledDatabase(CompiledDatabase&& o) noexcept { *this = std::move(o); }
CompiledDatabase& CompiledDatabase::operator=(CompiledDatabase&& o) noexcept {
  if (this == &o) return *this;
  freeEngines();
  set_ = std::move(o.set_);
  dbs_ = std::exchange(o.dbs_, {});
  engineServes_ = std::move(o.engineServes_);
  filters_ = std::move(o.filters_);
  waits_ = std::move(o.waits_);
  guarded_ = std::move(o.guarded_);
  anyWaiting_ = o.anyWaiting_;
  mapped_ = std::exchange(o.mapped_, {});
  scratch_ = std::exchange(o.scratch_, nullptr);
  useBegin_ = std::move(o.useBegin_);
  uses_ = std::move(o.uses_);
  flags_ = std::move(o.flags_);
  endAnchored_ = std::move(o.endAnchored_);
  versionInfo_ = std::move(o.versionInfo_);
  forms_ = o.forms_;
  std::swap(yaraOnce_, o.yaraOnce_);
  tailBytes_ = o.tailBytes_;
  keep_ = std::move(o.keep_);
  sectionHashes_ = o.sectionHashes_;
  emptyTrue_ = std::move(o.emptyTrue_);
  regexBegin_ = std::move(o.regexBegin_);
  regexBank_ = std::move(o.regexBank_);
  lazy_ = std::move(o.lazy_);
  lazyLines_ = o.lazyLines_;
  return *this;
}
CompiledDatabase::~CompiledDatabase() { freeEngines(); }

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void byteText(std::string& e, unsigned v) {
  e += "\\x";
  e += kHexDigits[v >> 4];
  e += kHexDigits[v & 15];
}

void maskedByte(std::string& e, BytePattern b) {
  if (b.mask == 0xff) {
    byteText(e, b.value);
  } else if (b.mask == 0) {
    e += '.';
  } else if (b.mask == 0xf0) {
    e += '[';
    byteText(e, b.value & 0xf0);
    e += '-';
    byteText(e, (b.value & 0xf0) | 0x0f);
    e += ']';
  } else {
    e += '[';
    for (unsigned hi = 0; hi < 16; ++hi) byteText(e, hi << 4 | (b.value & 0x0f));
    e += ']';
  }
}

// A byte class of the bytes in (or, negated, not in) the set.
void byteClass(std::string& e, const std::vector<bool>& in, bool negate) {
  e += '[';
  if (negate) e += '^';
  for (unsigned b = 0; b < 256; ++b)
    if (in[b]) byteText(e, b);
  e += ']';
}

// Any `length` bytes except the given strings (sorted), as a regex: at each step either a
// byte that leaves every string, or one that follows some of them further.
void notAnyOf(std::string& e, const std::vector<std::vector<std::uint8_t>>& strings,
              std::size_t depth, std::size_t length) {
  std::vector<bool> next(256, false);
  for (const auto& str : strings) next[str[depth]] = true;
  e += "(?:";
  byteClass(e, next, true);
  if (length - depth > 1) e += ".{" + std::to_string(length - depth - 1) + "}";
  if (depth + 1 < length) {
    for (unsigned b = 0; b < 256; ++b) {
      if (!next[b]) continue;
      std::vector<std::vector<std::uint8_t>> follow;
      for (const auto& str : strings)
        if (str[depth] == b) follow.push_back(str);
      e += '|';
      byteText(e, b);
      notAnyOf(e, follow, depth + 1, length);
    }
  }
  e += ')';
}

void choiceText(std::string& e, const Choice& c) {
  std::vector<std::vector<std::uint8_t>> strings;
  for (std::size_t i = 0; i + c.length <= c.strings.size(); i += c.length)
    strings.emplace_back(c.strings.begin() + std::ptrdiff_t(i),
                         c.strings.begin() + std::ptrdiff_t(i + c.length));
  if (c.length == 1) {
    std::vector<bool> in(256, false);
    for (auto& s : strings) in[s[0]] = true;
    byteClass(e, in, c.negate);
    return;
  }
  if (c.negate) {
    notAnyOf(e, strings, 0, c.length);
    return;
  }
  e += "(?:";
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i) e += '|';
    for (auto b : strings[i]) byteText(e, b);
  }
  e += ')';
}

}  // namespace

std::string CompiledDatabase::expression(const Part& part) {
  std::string e;
  e.reserve(part.size() * 4);
  for (auto b : part) maskedByte(e, b);
  return e;
}

std::string CompiledDatabase::expression(const BodySignature& body, std::uint32_t part) {
  const auto& p = body.parts[part];
  std::string e;
  e.reserve(p.size() * 4);
  std::size_t i = 0;
  for (const auto& c : body.choices) {
    if (c.part != part) continue;
    for (; i < c.at; ++i) maskedByte(e, p[i]);
    choiceText(e, c);
    i = c.at + c.length;
  }
  for (; i < p.size(); ++i) maskedByte(e, p[i]);
  return e;
}

void CompiledDatabase::index() {
  useBegin_.clear();
  uses_.clear();
  flags_.clear();
  endAnchored_.clear();
  versionInfo_.clear();
  forms_ = false;
  tailBytes_ = 0;
  std::unordered_map<std::string, std::uint32_t> ids;
  ids.reserve(set_.bodies.size());
  std::vector<std::vector<PartUse>> perPattern;
  std::vector<bool> firstOnly;
  for (std::uint32_t i = 0; i < set_.bodies.size(); ++i) {
    const auto& b = set_.bodies[i];
    forms_ = forms_ || bodyMatchesForms(b);
    if (b.offset.kind == OffsetRule::Kind::VersionInfo) {
      versionInfo_.push_back(i);
      continue;
    }
    if (b.offset.kind == OffsetRule::Kind::FromEnd) {
      endAnchored_.push_back(i);
      tailBytes_ = std::max(tailBytes_, b.offset.at + b.lead);
      continue;
    }
    for (std::uint32_t j = 0; j < b.parts.size(); ++j) {
      // Identical parts share one pattern.
      auto [it, fresh] = ids.try_emplace(expression(b, j), std::uint32_t(ids.size()));
      if (fresh) {
        perPattern.emplace_back();
        firstOnly.push_back(true);
      }
      perPattern[it->second].push_back({i, j});
      if (!wantsFirstOnly(b, j)) firstOnly[it->second] = false;
    }
  }
  for (std::size_t id = 0; id < perPattern.size(); ++id) {
    useBegin_.push_back(std::uint32_t(uses_.size()));
    uses_.insert(uses_.end(), perPattern[id].begin(), perPattern[id].end());
    flags_.push_back(HS_FLAG_DOTALL | (firstOnly[id] ? HS_FLAG_SINGLEMATCH : 0));
  }
  useBegin_.push_back(std::uint32_t(uses_.size()));

  if (!set_.hashes.sorted()) set_.hashes.sort();
  sectionHashes_ = set_.hashes.count(HashSignature::Scope::Section) > 0;
  indexRegexes();
  emptyTrue_.clear();
  for (std::uint32_t i = 0; i < set_.logicals.size(); ++i) {
    std::vector<std::uint32_t> none(set_.logicals[i].subsigs, 0);
    bool check = evaluateLogical(set_.logicals[i], none);
    // A trigger that holds on nothing runs its pattern on every stream.
    const auto [first, last] = regexRange(i);
    for (auto k = first; k < last; ++k) check = check || evaluateNodes(set_.regexes[k].trigger, none);
    if (check) emptyTrue_.push_back(i);
  }
}

void CompiledDatabase::indexRegexes() {
  regexBegin_.clear();
  if (!set_.regexes.empty()) {
    regexBegin_.assign(set_.logicals.size() + 1, 0);
    for (const auto& x : set_.regexes) ++regexBegin_[x.logical + 1];
    for (std::size_t i = 1; i < regexBegin_.size(); ++i) regexBegin_[i] += regexBegin_[i - 1];
  }
  regexBank_ = std::make_unique<RegexBank>(set_.regexes.size());
}

std::pair<std::uint32_t, std::uint32_t> CompiledDatabase::regexRange(std::uint32_t logical) const {
  if (std::size_t(logical) + 1 >= regexBegin_.size()) return {0, 0};
  return {regexBegin_[logical], regexBegin_[logical + 1]};
}

std::size_t CompiledDatabase::bodyCount() const {
  return lazy_ ? lazy_->marks.size() : set_.bodies.size();
}

const BodySignature& CompiledDatabase::body(std::uint32_t i) const {
  if (!lazy_) return set_.bodies[i];
  auto& slot = lazy_->made[i];
  if (auto* b = slot.load(std::memory_order_acquire)) return *b;
  auto made = std::make_unique<BodySignature>();
  ByteReader r(lazy_->bytes.subspan(lazy_->marks[i].at));
  readBody(r, *made);  // cannot fail: the load looked it over
  BodySignature* first = nullptr;
  if (slot.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *first;  // another thread built it meanwhile
}

const SignatureSet& CompiledDatabase::signatures() const {
  if (lazy_)
    std::call_once(lazy_->all, [&] {
      std::vector<BodySignature> all(lazy_->marks.size());
      for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = body(i);
      set_.bodies = std::move(all);
    });
  return set_;
}

const YaraRules* CompiledDatabase::yaraRules(std::string& why) const {
  std::call_once(yaraOnce_->once, [&] {
    auto r = YaraRules::compile(set_.yara);
    if (r) yaraOnce_->rules = std::move(*r);
    else yaraOnce_->why = r.error().message;
  });
  why = yaraOnce_->why;
  return yaraOnce_->rules.get();
}

std::size_t CompiledDatabase::signatureCount() const {
  std::size_t yara = 0;
  for (const auto& y : set_.yara) yara += y.rules;
  const std::size_t hashes =
      set_.hashes.size() - set_.hashes.count(HashSignature::Scope::Allow) + yara + set_.certs.size();
  if (lazy_) return set_.logicals.size() + lazyLines_ + hashes;  // counted as they were read
  std::size_t n = set_.logicals.size();
  std::string last;
  for (const auto& b : set_.bodies) {
    if (b.logical != kUnbounded) continue;
    // The variants of one line follow one another.
    std::string key = b.file + ":" + std::to_string(b.line);
    if (key != last || b.line == 0) ++n;
    last = std::move(key);
  }
  return n + hashes;
}

bool evaluateLogical(const LogicalSignature& l, std::span<const std::uint32_t> counts) {
  return evaluateNodes(l.nodes, counts);
}

bool evaluateNodes(std::span<const LogicNode> nodes, std::span<const std::uint32_t> counts) {
  struct Value {
    bool holds;
    std::uint64_t total, distinct;
  };
  std::vector<Value> v(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    Value x{};
    if (n.op == LogicNode::Op::Subsig) {
      const auto c = n.subsig < counts.size() ? counts[n.subsig] : 0;
      x = {c > 0, c, c > 0 ? 1u : 0u};
    } else {
      const auto &a = v[n.left], &b = v[n.right];
      x = {n.op == LogicNode::Op::And ? a.holds && b.holds : a.holds || b.holds, a.total + b.total,
           a.distinct + b.distinct};
    }
    // What does not hold counts no matches upwards: "(0&1)=0" holds unless both matched, and
    // "(0=1|1)=2" holds with two of subsignature 0 and two of 1.
    if (!x.holds) x.total = x.distinct = 0;
    if (n.count != LogicNode::Count::None) {
      switch (n.count) {
        case LogicNode::Count::None: break;
        case LogicNode::Count::Equal: x.holds = x.total == n.x; break;
        case LogicNode::Count::More: x.holds = x.total > n.x; break;
        case LogicNode::Count::Less: x.holds = x.total < n.x; break;
      }
      if (n.distinct && x.distinct < n.distinct) x.holds = false;
      if (!x.holds) x.total = x.distinct = 0;
    }
    v[i] = x;
  }
  return !v.empty() && v.back().holds;
}

// The filter looks at every fourth byte: a part needs seven fixed bytes in a row for it. The
// shorter parts go to the engine, which finds them in one pass however many there are (a filter
// at every other byte for those of five or six cost more than the engine's pass grew by them).
constexpr std::size_t kFilterStride = 4;

std::size_t CompiledDatabase::filtered() const {
  std::size_t n = 0;
  for (const auto& f : filters_) n += f.size();
  return n;
}

// Each compile needs memory of its own; a few at a time keep the peak down.
constexpr std::size_t kCompileThreads = 4;

CompiledDatabase CompiledDatabase::build(SignatureSet set, std::size_t shardPatterns) {
  CompiledDatabase d;
  d.set_ = std::move(set);
  for (;;) {
    d.index();
    if (d.flags_.empty()) return d;
    // The parts the filter can know are its own; the engine takes the rest.
    std::vector<std::optional<std::uint32_t>> anchors(d.flags_.size());
    for (unsigned id = 0; id < d.flags_.size(); ++id) {
      const PartUse u = d.uses(id)[0];
      anchors[id] = PieceFilter::anchor(d.set_.bodies[u.body].parts[u.part], kFilterStride);
    }
    // A body whose parts the filter finds all is had at little cost on every stream and guards
    // the subsignatures beside it; one with such a part needs its others looked for only once
    // that has been seen.
    std::vector<bool> strong(d.set_.bodies.size(), false), strongPart(d.set_.bodies.size(), false);
    for (std::uint32_t i = 0; i < d.set_.bodies.size(); ++i)
      strong[i] = patternsFind(d.set_.bodies[i]);
    for (unsigned id = 0; id < d.flags_.size(); ++id)
      for (auto u : d.uses(id)) {
        if (!anchors[id]) strong[u.body] = false;
        else strongPart[u.body] = true;
      }
    d.waits_ = waitingBodies(d.set_, strong, strongPart, d.guarded_);
    d.anyWaiting_ = std::any_of(d.waits_.begin(), d.waits_.end(), [](std::uint8_t w) { return w != kGoes; });
    // The filter serves every body (it is run again for those that wait); the engine's patterns
    // are split by whom they serve, a pattern that serves both in both.
    std::vector<PieceFilter::Pattern> filtered;
    std::vector<unsigned> engineIds[2];
    for (unsigned id = 0; id < d.flags_.size(); ++id) {
      const PartUse u = d.uses(id)[0];
      const auto& b = d.set_.bodies[u.body];
      if (anchors[id]) {
        const bool exact = std::any_of(b.choices.begin(), b.choices.end(),
                                       [&](const Choice& c) { return c.part == u.part; });
        filtered.push_back({id, &b.parts[u.part], *anchors[id], exact});
        continue;
      }
      bool serves[2] = {false, false};
      for (auto use : d.uses(id)) serves[d.waits_[use.body] != kGoes] = true;
      for (int h = 0; h < 2; ++h)
        if (serves[h]) engineIds[h].push_back(id);
    }
    d.filters_.clear();
    if (!filtered.empty()) d.filters_.push_back(PieceFilter::build(filtered, kFilterStride));
    if (engineIds[0].empty() && engineIds[1].empty()) return d;
    struct Shard {
      const std::vector<unsigned>* ids = nullptr;
      Serves serves = Serves::Every;
      std::size_t from = 0, to = 0;
      hs_database_t* db = nullptr;
      std::string message;
      int bad = -1;
      bool failed = false;
    };
    std::vector<Shard> work;
    for (int h = 0; h < 2; ++h) {
      const std::size_t total = engineIds[h].size();
      if (!total) continue;
      const std::size_t perShard = shardPatterns ? shardPatterns : total <= kOnePass ? total : kShardPatterns;
      const std::size_t shards = (total + perShard - 1) / perShard;
      for (std::size_t k = 0; k < shards; ++k)
        work.push_back({&engineIds[h], !d.anyWaiting_ ? Serves::Every : h ? Serves::Waiting : Serves::Going,
                        total * k / shards, total * (k + 1) / shards});
    }
    auto compile = [&d](Shard& w) {
      std::vector<std::string> expressions;
      std::vector<const char*> exprs;
      std::vector<unsigned> ids, flags;
      for (std::size_t i = w.from; i < w.to; ++i) {
        const unsigned id = (*w.ids)[i];
        const PartUse u = d.uses(id)[0];
        expressions.push_back(expression(d.set_.bodies[u.body], u.part));
        ids.push_back(id);  // engine ids are the global pattern ids
        flags.push_back(d.flags_[id]);
      }
      for (const auto& e : expressions) exprs.push_back(e.c_str());
      hs_compile_error_t* err = nullptr;
      if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), unsigned(exprs.size()),
                           HS_MODE_STREAM, nullptr, &w.db, &err) != HS_SUCCESS) {
        w.failed = true;
        w.message = err ? err->message : "unknown error";
        w.bad = err && err->expression >= 0 ? int(ids[std::size_t(err->expression)]) : -1;
        hs_free_compile_error(err);
      }
    };
    sideBySide(work.size(), coresUpTo(kCompileThreads), [&](std::size_t k) { compile(work[k]); });
    const Shard* failed = nullptr;
    for (const auto& w : work)
      if (w.failed && !failed) failed = &w;
    if (!failed) {
      for (const auto& w : work) {
        d.dbs_.push_back(w.db);
        d.engineServes_.push_back(w.serves);
      }
      d.makeScratch(d.dbs_);  // else each matcher allocates its own
      return d;
    }
    for (const auto& w : work)
      if (w.db) hs_free_database(w.db);
    const std::string message = failed->message;
    const int bad = failed->bad;
    // Drop the bodies behind the refused pattern (or all that the engine matches) and try again.
    std::set<std::uint32_t> drop;
    if (bad >= 0) {
      for (auto u : d.uses(unsigned(bad))) drop.insert(u.body);
    } else {
      for (const auto& ids : engineIds)
        for (auto id : ids)
          for (auto u : d.uses(id)) drop.insert(u.body);
    }
    std::vector<BodySignature> kept;
    for (std::uint32_t i = 0; i < d.set_.bodies.size(); ++i) {
      auto& b = d.set_.bodies[i];
      if (drop.count(i))
        d.set_.diagnostics.push_back({b.file, b.line, "signature " + b.name +
                                                          " refused by the engine: " + message});
      else
        kept.push_back(std::move(b));
    }
    d.set_.bodies = std::move(kept);
  }
}

void CompiledDatabase::addHashes(SignatureSet more, std::shared_ptr<const void> keep) {
  auto& mine = set_.hashes;
  auto& theirs = more.hashes;
  if (mine.empty()) {
    mine = std::move(theirs);
    if (keep) keep_ = std::move(keep);  // the tables may lie in it
  } else if (!theirs.empty()) {
    // The smaller table goes into the larger one; a view (of a file) cannot be added to, so
    // both then go into a table of their own, in the same order.
    const bool mineFirst = mine.size() > theirs.size();
    auto& into = mineFirst ? mine : theirs;
    auto& from = mineFirst ? theirs : mine;
    if (into.owned()) {
      into.addAll(from);
    } else {
      HashTable both;
      both.addAll(into);
      both.addAll(from);
      into = std::move(both);
    }
    if (!mineFirst) mine = std::move(theirs);
  }
  if (!set_.hashes.sorted()) set_.hashes.sort();
  sectionHashes_ = set_.hashes.count(HashSignature::Scope::Section) > 0;
  for (auto& d : more.diagnostics) set_.diagnostics.push_back(std::move(d));
  for (const auto& u : more.unsupported) set_.skip(u.kind, u.count);
  std::sort(set_.unsupported.begin(), set_.unsupported.end(),
            [](const Unsupported& x, const Unsupported& y) { return x.kind < y.kind; });
  set_.databaseFiles += more.databaseFiles;
}

std::span<const PartUse> CompiledDatabase::uses(unsigned pattern) const {
  if (pattern + 1 >= useBegin_.size()) return {};
  return {uses_.data() + useBegin_[pattern], uses_.data() + useBegin_[pattern + 1]};
}

bool CompiledDatabase::needs(HashSignature::Scope scope, HashSignature::Kind kind,
                             std::optional<std::uint64_t> size) const {
  return set_.hashes.wants(scope, kind, size);
}

std::uint64_t CompiledDatabase::largestHashedSize(HashSignature::Kind kind) const {
  return std::max(set_.hashes.largestSize(HashSignature::Scope::File, kind),
                  set_.hashes.largestSize(HashSignature::Scope::Allow, kind));
}

void CompiledDatabase::serialize(const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  std::size_t offset = serializeAllButHashes(sink);
  set_.hashes.write(sink, offset);
}

std::size_t CompiledDatabase::serializeAllButHashes(
    const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  ByteWriter w;
  std::size_t offset = 0;
  // Handed on a piece at a time: a full-size set is tens of megabytes.
  auto spill = [&] {
    if (w.data().size() < (1u << 20)) return;
    sink(w.data());
    offset += w.data().size();
    w.data().clear();
  };
  w.u32(kPayloadVersion);
  // The engine databases first, so that a warm load can hand them to a thread of their own at
  // once; each straight to the sink, one copy at a time.
  w.u32(std::uint32_t(dbs_.size()));
  for (auto* db : dbs_) {
    char* bytes = nullptr;
    std::size_t length = 0;
    if (hs_serialize_database(db, &bytes, &length) != HS_SUCCESS) {
      w.u8(0);
      continue;
    }
    w.u8(1);
    w.u64(length);
    offset += w.data().size();
    sink(w.data());
    w.data().clear();
    sink({reinterpret_cast<const std::uint8_t*>(bytes), length});
    offset += length;
    std::free(bytes);
  }
  // Each filter as one block, so that a warm load can read them beside the rest.
  w.u32(std::uint32_t(filters_.size()));
  for (const auto& filter : filters_) {
    ByteWriter f;
    filter.write(f);
    w.u64(f.data().size());
    offset += w.data().size();
    sink(w.data());
    w.data().clear();
    sink(f.data());
    offset += f.data().size();
  }
  for (auto s : engineServes_) w.u8(std::uint8_t(s));
  writeSet(w, signatures(), spill);
  // The index, so that a warm start need not derive it again.
  auto u32s = [&](const std::vector<std::uint32_t>& v) {
    w.u64(v.size());
    for (auto x : v) w.u32(x);
  };
  u32s(useBegin_);
  w.u64(uses_.size());
  for (const auto& u : uses_) {
    w.u32(u.body);
    w.u32(u.part);
  }
  u32s(std::vector<std::uint32_t>(flags_.begin(), flags_.end()));
  u32s(endAnchored_);
  u32s(emptyTrue_);
  u32s(versionInfo_);
  w.u8(forms_);
  w.u64(tailBytes_);
  w.bytes(waits_);
  w.bytes(guarded_);
  offset += w.data().size();
  sink(w.data());
  return offset;
}

std::vector<std::uint8_t> CompiledDatabase::serialize() const {
  std::vector<std::uint8_t> out;
  serialize([&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

std::optional<CompiledDatabase> CompiledDatabase::deserialize(std::span<const std::uint8_t> payload,
                                                              std::shared_ptr<const void> keep) {
  if (!keep) {
    // The tables and the bodies not yet built must lie in memory that lives as long as the
    // database.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(payload.begin(), payload.end());
    payload = *copy;
    keep = std::move(copy);
  }
  ByteReader r(payload);
  if (r.u32() != kPayloadVersion) return std::nullopt;
  CompiledDatabase d;
  const std::uint32_t count = r.u32();
  if (count > payload.size()) return std::nullopt;
  std::vector<std::span<const std::uint8_t>> engines(count);
  for (auto& e : engines) {
    if (!r.u8()) return std::nullopt;  // a part that could not be written
    e = r.bytes();
  }
  const std::uint32_t filters = r.u32();
  if (filters > 1) return std::nullopt;
  std::vector<std::span<const std::uint8_t>> filterBytes(filters);
  for (auto& f : filterBytes) f = r.bytes();
  auto serves = [&](std::vector<Serves>& v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = r.u8();
      if (s > std::uint8_t(Serves::Waiting)) return false;
      v.push_back(Serves(s));
    }
    return true;
  };
  if (!serves(d.engineServes_, count) || !r.ok()) return std::nullopt;
  // The engine databases and the filters are copied out and checked, each on a thread of its
  // own, while the rest is read here.
  std::vector<Engine> made(engines.size());
  bool enginesOk = true, filtersOk = true, restOk = false;
  d.filters_.resize(filterBytes.size());
  sideBySide(3, 3, [&](std::size_t k) {
    if (k == 0) {
      for (std::size_t i = 0; i < engines.size() && enginesOk; ++i)
        enginesOk = made[i].load(engines[i]);
      std::vector<hs_database*> dbs;
      for (const auto& e : made) dbs.push_back(e.db);
      if (enginesOk && !made.empty()) enginesOk = d.makeScratch(dbs);
    } else if (k == 1) {
      for (std::size_t i = 0; i < filterBytes.size() && filtersOk; ++i) {
        ByteReader f(filterBytes[i]);
        filtersOk = d.filters_[i].read(f) && f.atEnd();
      }
    } else {
      restOk = d.readRest(r, payload);
    }
  });
  for (auto& e : made) {
    if (e.db) d.dbs_.push_back(e.db);
    if (e.mapped) d.mapped_.push_back({e.db, e.mapped});
    e = Engine();
  }
  // Something finds every pattern, and nothing reports one that is not.
  if (!enginesOk || !filtersOk || !restOk || (engines.empty() && d.filters_.empty() && !d.flags_.empty()) ||
      !std::all_of(d.filters_.begin(), d.filters_.end(),
                   [&](const PieceFilter& f) { return f.idsBelow(d.flags_.size()); }))
    return std::nullopt;
  d.keep_ = std::move(keep);
  return d;
}

bool CompiledDatabase::readRest(ByteReader& r, std::span<const std::uint8_t> payload) {
  auto& d = *this;
  // A scan needs only the bodies whose parts match: each is built when first asked for.
  auto lazy = std::make_unique<LazyBodies>();
  if (!readSet(r, d.set_, &lazy->marks, &d.lazyLines_)) return false;
  lazy->bytes = payload;
  lazy->made = std::make_unique<std::atomic<BodySignature*>[]>(lazy->marks.size());
  const auto& marks = lazy->marks;
  d.lazy_ = std::move(lazy);
  d.indexRegexes();
  // Arrays of 32-bit values, copied as they lie (they were written in this machine's order).
  auto u32s = [&](auto& v) {
    const auto n = r.count(4);
    const auto bytes = r.take(4 * n);
    v.resize(r.ok() ? n : 0);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), bytes.size());
  };
  u32s(d.useBegin_);
  const auto uses = r.count(8);
  const auto useBytes = r.take(8 * uses);
  d.uses_.resize(r.ok() ? uses : 0);
  for (std::size_t i = 0; i < d.uses_.size(); ++i) {
    auto& u = d.uses_[i];
    std::memcpy(&u.body, useBytes.data() + 8 * i, 4);
    std::memcpy(&u.part, useBytes.data() + 8 * i + 4, 4);
    if (u.body >= marks.size() || u.part >= marks[u.body].parts) return false;
  }
  u32s(d.flags_);
  u32s(d.endAnchored_);
  u32s(d.emptyTrue_);
  u32s(d.versionInfo_);
  d.forms_ = r.u8();
  d.tailBytes_ = r.u64();
  const auto waits = r.bytes(), guarded = r.bytes();
  d.waits_.assign(waits.begin(), waits.end());
  d.guarded_.assign(guarded.begin(), guarded.end());
  d.anyWaiting_ = std::any_of(d.waits_.begin(), d.waits_.end(), [](std::uint8_t w) { return w != kGoes; });
  if (std::any_of(d.waits_.begin(), d.waits_.end(), [](std::uint8_t w) { return w > kWaitsForPart; })) return false;
  if (!r.ok() || d.flags_.size() + 1 != d.useBegin_.size()) return false;
  if ((!d.waits_.empty() && d.waits_.size() != marks.size()) ||
      (!d.guarded_.empty() && d.guarded_.size() != d.set_.logicals.size()))
    return false;
  for (std::size_t i = 0; i < d.useBegin_.size(); ++i)
    if (d.useBegin_[i] > d.uses_.size() || (i && d.useBegin_[i] < d.useBegin_[i - 1])) return false;
  if (!d.useBegin_.empty() && d.useBegin_.back() != d.uses_.size()) return false;
  for (auto i : d.endAnchored_)
    if (i >= marks.size()) return false;
  for (auto i : d.versionInfo_)
    if (i >= marks.size()) return false;
  for (auto i : d.emptyTrue_)
    if (i >= d.set_.logicals.size()) return false;
  std::size_t used = r.position();
  auto hashes = HashTable::read(payload, used);
  if (!hashes || used != payload.size()) return false;
  d.set_.hashes = std::move(*hashes);
  d.sectionHashes_ = d.set_.hashes.count(HashSignature::Scope::Section) > 0;
  return true;
}

}  // namespace fenru::scanner
