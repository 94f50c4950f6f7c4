/*
 * Matches a stream of bytes, one stream at a time, against a compiled signature database and
 * returns the names found. begin() resets the state, feed() takes the blocks in order, and
 * finish() decides what depends on the end of the stream. The first bytes are held back until
 * look() has told the file type and layout; then process() passes each block to the digests and to
 * matchBlock(), whose hits go through partMatched() to completed(). A body of its own is reported
 * by found(), one that belongs to a logical signature only raises a count that evaluateLogicals()
 * reads in finish(). A failure sets error_ and stopped_, after which feed() refuses more until the
 * next begin().
 */
#include "tools/scanner/stream_matcher.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tools/scanner/anchored_match.h"
#include "tools/scanner/item_scanner.h"
#include "tools/scanner/logic_guard.h"
#include "tools/scanner/pe_imports.h"
#include "tools/scanner/pe_version.h"
#include "tools/scanner/text_forms.h"

namespace fenru::scanner {

namespace {

using Kind = HashSignature::Kind;
using Scope = HashSignature::Scope;
// The loops below use one index k both as Kind(k) and as the algorithm number for
// RunningDigest::start(), so the two numberings must agree or a digest would be looked up under
// the wrong kind.
static_assert(int(Kind::Md5) == kMd5 && int(Kind::Sha256) == kSha256 && int(Kind::Sha1) == kSha1);

// Shared by all matchers of the process, hence atomic; null means no fault. process() asks it for
// each block that is to be matched and takes a nonzero answer as an engine error.
std::atomic<EngineFault> engineFault{nullptr};

bool starts(std::span<const std::uint8_t> b, std::string_view s, std::size_t at = 0) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Gives 0 when fewer than four bytes are left, a value that equals none of the magic numbers
// tested below.
std::uint32_t bigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
  return b.size() < at + 4 ? 0
                           : std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                                 std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

// Returns a set with one bit per target type. Several may be set at once, and the bit of Any is
// set for whatever bytes come in, so a result with that bit alone means no type was recognized.
std::uint32_t targetTypesOf(std::span<const std::uint8_t> h) {
  auto bit = [](TargetType t) { return 1u << unsigned(t); };
  std::uint32_t t = bit(TargetType::Any);
  if (starts(h, "MZ")) t |= bit(TargetType::Executable);  // DOS and PE executables
  if (starts(h, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) t |= bit(TargetType::Ole2);
  const auto kind = detectKind(h);
  if (kind == ItemKind::Mailbox || kind == ItemKind::Message) t |= bit(TargetType::Mail);
  // The two TIFF marks contain a zero byte, so their length is given: as plain literals they would
  // be cut to "II*" and "MM", and the second would fit any file that starts with those letters.
  if (starts(h, "\x89PNG") || starts(h, "GIF8") || starts(h, "\xff\xd8\xff") || starts(h, "BM") ||
      starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4)))
    t |= bit(TargetType::Graphics);
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // is one.
  if (starts(h, "\x7f" "ELF")) t |= bit(TargetType::Elf);
  const auto magic = bigEndian32(h, 0);
  // The 32-bit and 64-bit magic numbers, each in both byte orders.
  if (magic == 0xfeedface || magic == 0xfeedfacf || magic == 0xcefaedfe || magic == 0xcffaedfe)
    t |= bit(TargetType::MachO);
  // A fat file with two parts has 2 in the next four bytes and is Mach-O; a class file for Java 8
  // has minor version 0 and major version 52 there, which reads as 52 and is a class.
  if (magic == 0xcafebabe)  // a fat Mach-O counts its parts here, a class file its version
    t |= bit(bigEndian32(h, 4) < 40 ? TargetType::MachO : TargetType::JavaClass);
  // The PDF mark counts anywhere in the first 1024 bytes, so this bit can join that of another
  // type.
  std::string_view text(reinterpret_cast<const char*>(h.data()), std::min<std::size_t>(h.size(), 1024));
  if (text.find("%PDF-") != std::string_view::npos) t |= bit(TargetType::Pdf);
  if (starts(h, "FWS") || starts(h, "CWS") || starts(h, "ZWS")) t |= bit(TargetType::Flash);
  return t;
}

namespace {
}  // namespace

void setEngineFaultForTest(EngineFault fault) { engineFault.store(fault); }

// Hyperscan forbids two scans at once on the same scratch, so the matcher has its own: a clone of
// the shared one, or one that hs_alloc_scratch grows with each call until it fits every engine.
StreamMatcher::StreamMatcher(const CompiledDatabase& db) : db_(db) {
  const hs_scratch_t* shared = db_.scratch();
  if (shared && hs_clone_scratch(shared, &scratch_) != HS_SUCCESS)
    throw std::runtime_error("cannot set up the signature engine");
  for (auto* e : db_.engines()) {
    hs_stream* s = nullptr;
    if ((!shared && hs_alloc_scratch(e, &scratch_) != HS_SUCCESS) || hs_open_stream(e, 0, &s) != HS_SUCCESS)
      throw std::runtime_error("cannot set up the signature engine");
    streams_.push_back(s);
  }
  bodyFound_.assign(db_.bodyCount(), false);
  if (db_.anyRegexes()) regex_ = std::make_unique<RegexRunner>();
}

// With no callback Hyperscan drops the matches it would report at the end of a stream, and then
// needs no scratch to close it.
StreamMatcher::~StreamMatcher() {
  for (auto* s : streams_) hs_close_stream(s, nullptr, nullptr, nullptr);
  if (scratch_) hs_free_scratch(scratch_);
}

// Only the first error is kept, as later ones tend to follow from it. Setting stopped_ ends the
// matching, and finish() returns no names for it.
void StreamMatcher::engineFailed(const char* what, int code) {
  if (error_.empty()) error_ = std::string("signature engine error (") + what + " " + std::to_string(code) + ")";
  stopped_ = true;
}

void StreamMatcher::digestFailed() {
  if (error_.empty()) error_ = digestLibrary() ? "digest error" : kNoDigestLibrary;
  stopped_ = true;
}

// Has to run before each stream. A known size limits the digests to the kinds that have a hash for
// that size; readAt, when given, allows a second read of the stream.
void StreamMatcher::begin(std::optional<std::uint64_t> size, bool allMatches, ReadAt readAt,
                          std::span<const FileType> containers) {
  readAt_ = std::move(readAt);
  containers_.assign(containers.begin(), containers.end());
  error_.clear();
  for (auto* s : streams_) {
    int r = hs_reset_stream(s, 0, nullptr, nullptr, nullptr);
    if (r != HS_SUCCESS) engineFailed("reset", r);
  }
  allMatches_ = allMatches;
  // Clears a stop left by the last stream but keeps one caused by a failed reset just above.
  stopped_ = !error_.empty();
  // Bodies that wait are left out while the stream goes by and matched in a second read only if
  // something wakes them. Without a way to read again, or with no such bodies, one pass matches
  // everything.
  pass_ = readAt_ && db_.anyWaiting() ? Pass::Going : Pass::All;
  wakeWaiting_ = wakeBodies_ = matchedWaiting_ = false;
  key_ = Key();
  nameKeys_.clear();
  offset_ = 0;
  size_ = size;
  head_.clear();
  hold_ = kHold;
  looked_ = false;
  types_ = 1;
  form_ = false;
  bodiesOff_ = false;
  pe_.reset();
  layout_.reset();
  allowed_ = false;
  names_.clear();
  // Only the flags that were set are cleared, which spares a walk over all bodies for each stream.
  for (auto b : foundBodies_) bodyFound_[b] = false;
  foundBodies_.clear();
  chains_.clear();
  lastEnds_.clear();
  counts_.clear();
  tail_.clear();
  carry_.clear();
  sectionDigests_.clear();
  peParts_.clear();
  authenticode_ = AuthenticodeDigest();
  wantAllow_ = false;
  whole_.reset();
  regexProblem_.clear();
  for (int k = 0; k < 3; ++k) {
    const bool allow = db_.needs(Scope::Allow, Kind(k), size);
    // An allow list needs the digest of the whole file, so wantAllow_ makes feed() ask for more
    // bytes even after a signature was found.
    wantAllow_ = wantAllow_ || allow;
    want_[k] = allow || db_.needs(Scope::File, Kind(k), size);
    // With the size unknown, a digest runs until the stream outgrows the largest size any hash of
    // its kind names: if that is 1000, it is dropped by the block that reaches 1024. A hash for
    // any size lifts the limit.
    digestUpTo_[k] = size ? ~std::uint64_t(0) : db_.largestHashedSize(Kind(k));
    if (digestUpTo_[k] == HashTable::kAnySize) digestUpTo_[k] = ~std::uint64_t(0);
    if (want_[k] && !digest_[k].start(k)) {
      want_[k] = false;
      digestFailed();
    }
  }
}

// Runs once per stream, before the first byte reaches process(): the ranges and digests set up
// here are filled as blocks go by, and bytes that have passed are not offered again.
void StreamMatcher::look(std::span<const std::uint8_t> head) {
  looked_ = true;
  pe_ = parsePe(head, size_, readAt_);
  types_ = form_ ? types_ : targetTypesOf(head);
  // An HTML file is matched on its normalized forms alone, as the other scanner matches it,
  // where they are made.
  bodiesOff_ = !form_ && types_ == 1 && db_.matchesForms() && detectKind(head) == ItemKind::Plain &&
               textKind(head) == TextKind::Html;
  // One layout at most is kept, that of a PE before the others. Offset rules and logical
  // signatures that ask for an entry point or sections fail without it.
  if (pe_) layout_ = layoutOf(*pe_);
  else if (targetFits(TargetType::Elf)) layout_ = parseElf(head, readAt_);
  else if (targetFits(TargetType::MachO)) layout_ = parseMachO(head, readAt_);
  if (pe_ && db_.hashes().count(Scope::Imports)) keepImportParts(*pe_, peParts_);
  if (pe_ && !db_.versionInfoBodies().empty()) keepVersionParts(*pe_, peParts_);
  // A signed file meets the certificate rules; one that may be trusted is read to its end.
  if (pe_ && pe_->valid && !db_.certRules().empty() && authenticode_.start(*pe_)) {
    // The table's place comes from the file itself; the limit bounds how much of it is held in
    // memory.
    peParts_.keep(authenticode_.tableFrom(), std::min(authenticode_.tableTo(), authenticode_.tableFrom() + PeParts::kMaxPart));
    for (const auto& r : db_.certRules()) wantAllow_ = wantAllow_ || r.trusted;
  }
  // A broken PE has no sections to hash.
  if (!pe_ || !pe_->valid || !db_.anySectionHashes()) return;
  // Each section gets digests of its own, so sections that overlap in the file do not disturb each
  // other.
  for (const auto& s : pe_->sections) {
    if (s.size == 0) continue;
    for (int k = 0; k < 3; ++k) {
      // Without the stream's size the section may yet be cut at its end.
      if (!db_.needs(Scope::Section, Kind(k), size_ ? std::optional<std::uint64_t>(s.size) : std::nullopt)) continue;
      SectionDigest d{s.offset, s.offset + s.size, Kind(k), RunningDigest()};
      if (!d.digest.start(k)) return digestFailed();
      sectionDigests_.push_back(std::move(d));
    }
  }
}

// Turns a rule about the entry point or a section into a file offset, with a size where the rule
// covers a whole section. Nothing is returned when the file lacks what the rule names, and the
// body then does not match.
std::optional<StreamMatcher::Place> StreamMatcher::executablePlace(const OffsetRule& r) const {
  using K = OffsetRule::Kind;
  if (!layout_) return std::nullopt;
  if (r.kind == K::EntryPoint) {
    const auto entry = layout_->entryOffset;
    // Counting back 0x10 from an entry at 0x400 gives 0x3f0; counting back past the start of the
    // file would wrap around, so it is refused.
    if (!layout_->entryKnown || (r.back && r.at > entry)) return std::nullopt;
    return Place{r.back ? entry - r.at : entry + r.at, 0};
  }
  if (layout_->sections.empty()) return std::nullopt;
  // The test for an empty list above keeps the subtraction from wrapping.
  const std::size_t i = r.kind == K::LastSection ? layout_->sections.size() - 1 : r.section;
  if (i >= layout_->sections.size()) return std::nullopt;
  const auto& s = layout_->sections[i];
  if (r.kind == K::InSection) return Place{s.offset, s.size};
  if (s.offset > UINT64_MAX - r.at) return std::nullopt;
  return Place{s.offset + r.at, 0};
}

// Whether a body starting at this offset satisfies its rule. Rules counted from the end are
// refused because the size may not be known yet; finish() checks them against the kept tail.
bool StreamMatcher::startFits(const OffsetRule& r, std::uint64_t start) const {
  using K = OffsetRule::Kind;
  std::uint64_t from = 0;
  std::uint64_t spread = r.spread;
  switch (r.kind) {
    case K::Any: return true;
    case K::FromEnd: return false;  // checked at the end
    case K::VersionInfo: return false;  // matched against the version information
    case K::FromStart: from = r.at; break;
    case K::EntryPoint:
    case K::Section:
    case K::LastSection:
    case K::InSection: {
      const auto place = executablePlace(r);
      if (!place) return false;
      from = place->from;
      // From the section's first byte to the one just after it, as the other scanner reads "SE".
      if (r.kind == K::InSection)
        spread = place->size > UINT64_MAX - r.spread ? UINT64_MAX : place->size + r.spread;
      break;
    }
  }
  // With from 100 and spread 20 the starts 100 to 120 fit. Subtracting after the first test avoids
  // the overflow that from + spread could cause.
  return start >= from && start - from <= spread;
}

// Records a name once, with the key of the hit that gave it; names_ and nameKeys_ stay in step
// because findWaiting() pairs them by index. kUnbounded as the body means the name comes from
// something other than a body of its own.
void StreamMatcher::found(std::string name, std::uint32_t body) {
  if (body != kUnbounded) {
    bodyFound_[body] = true;
    foundBodies_.push_back(body);
    // partMatched() may hold a reference into this chain when it gets here, so it must return
    // without touching it again.
    chains_.erase(body);
  }
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
    names_.push_back(std::move(name));
    nameKeys_.push_back(key_);
  }
  if (!allMatches_) stopped_ = true;
}

// Must come after begin(), which clears form_, and before the head is looked at: look() keeps
// types_ as set here instead of judging the bytes.
void StreamMatcher::setForm(TargetType form) {
  form_ = true;
  types_ = 1u | 1u << unsigned(form);
}

// Takes a body whose parts have all matched. An entry in counts_ exists only once a subsignature
// was hit, which is how evaluateLogicals() tells touched signatures from the rest.
void StreamMatcher::completed(std::uint32_t body) {
  if (bodiesOff_) return;
  const auto& b = db_.body(body);
  if (!targetFits(b.target)) return;
  if (b.logical == kUnbounded) return found(b.name, body);
  // A hit in a guarded signature means its waiting subsignatures now matter, so finish() matches
  // them before the expression is evaluated.
  if (pass_ == Pass::Going && db_.guarded(b.logical)) wakeWaiting_ = true;
  auto& c = counts_[b.logical];
  if (c.empty()) c.resize(db_.logicals()[b.logical].subsigs);
  ++c[b.subsig];
}

void StreamMatcher::reached(const BodySignature& b, std::uint32_t body, std::uint64_t end) {
  if (!b.atEnd) return completed(body);
  lastEnds_[body] = end;  // it counts if nothing follows: decided at the end
}

// Advances a body by one part that ends at `end`. For each part but the last, chains_ holds the
// ends from which the next part may still follow; the last part completes the body.
void StreamMatcher::partMatched(PartUse use, std::uint64_t end) {
  if (bodyFound_[use.body]) return;
  const auto& b = db_.body(use.body);
  const auto& part = b.parts[use.part];
  const std::uint64_t start = end - part.size();
  const std::size_t last = b.parts.size() - 1;
  if (use.part == 0) {
    // The offset rule speaks of the place after the lead: a first part starting at 7 with a lead
    // of 3 is tested as 10.
    if (!startFits(b.offset, start + b.lead) || (b.atStart && start != 0)) return;
    if (last == 0) return reached(b, use.body, end);
  } else {
    auto it = chains_.find(use.body);
    if (it == chains_.end()) return;
    auto& before = it->second[use.part - 1];
    // With a gap of 2 to 5 bytes, a part starting at 100 needs the part before it to have ended
    // between 95 and 98.
    const Gap g = b.gaps[use.part - 1];
    if (start < g.min) return;
    const std::uint64_t hi = start - g.min;
    if (g.max != kUnbounded) {
      // Starts only grow, so ends too far back never fit again.
      const std::uint64_t lo = start > g.max ? start - g.max : 0;
      while (!before.empty() && before.front() < lo) before.pop_front();
    }
    // The ends are in rising order, so if the first one left is too near, all are.
    if (before.empty() || before.front() > hi) return;
    if (use.part == last) return reached(b, use.body, end);
  }
  auto& chain = chains_[use.body];
  if (chain.empty()) chain.resize(last);
  auto& ends = chain[use.part];
  const Gap next = b.gaps[use.part];
  if (next.max == kUnbounded) {
    if (ends.empty()) ends.push_back(end);  // the earliest end serves every later part
    return;
  }
  // Keeps the ends strictly rising, which the search from the front relies on. The trimming below
  // bounds the list: with a gap of at most 5 and a next part of 4 bytes, reach is 9, so at end 100
  // the ends before 91 are dropped, since a next part ending at 100 starts at 96 and reaches back
  // to 91.
  if (!ends.empty() && ends.back() >= end) return;
  // A later match of the next part ends at or after `end`, so it starts no earlier than this.
  const std::uint64_t reach = next.max + b.parts[use.part + 1].size();
  while (!ends.empty() && end > reach && ends.front() < end - reach) ends.pop_front();
  ends.push_back(end);
}

// Whether a hit from a source that serves `s` counts for this body. Engines built for one half of
// the bodies answer only for that half; a source that serves every body is narrowed to the half
// the current pass is matching.
bool StreamMatcher::applies(std::uint32_t body, Serves s) const {
  const bool waits = db_.waits(body);
  switch (s) {
    case Serves::Going: return !waits;
    case Serves::Waiting: return waits;
    case Serves::Every: break;
  }
  return pass_ == Pass::All || waits == (pass_ == Pass::Waiting);
}

// Acts on hits directly, for the case of a single engine. A nonzero return makes Hyperscan end the
// scan with HS_SCAN_TERMINATED, which matchBlock() does not treat as an error.
int StreamMatcher::onMatch(unsigned id, unsigned long long, unsigned long long to, unsigned,
                           void* self) {
  auto* m = static_cast<StreamMatcher*>(self);
  for (auto use : m->db_.uses(id)) {
    m->partMatched(use, to);
    if (m->stopped_) return 1;
  }
  return 0;
}

// The whole-file digests, the Authenticode digest and the kept PE parts come before the test of
// stopped_, since an allow list or a trusted signer can still overrule a find and needs the
// remaining bytes.
void StreamMatcher::process(std::span<const std::uint8_t> block) {
  if (block.empty()) return;
  const std::uint64_t from = offset_, to = offset_ + block.size();
  for (int k = 0; k < 3; ++k) {
    if (want_[k] && to > digestUpTo_[k]) want_[k] = false;  // no hash is for a size like this
    if (want_[k] && !digest_[k].add(block.data(), block.size())) {
      want_[k] = false;
      digestFailed();
    }
  }
  offset_ = to;
  if (authenticode_.active()) authenticode_.add(from, block);
  if (!peParts_.empty()) peParts_.add(from, block);
  if (stopped_) return;  // only an allow list's digests still run
  if (auto fault = engineFault.load(std::memory_order_relaxed); fault && (!streams_.empty() || db_.filtered()))
    if (int r = fault(block)) return engineFailed("scan", r);
  if (!matchBlock(block, from)) return;
  for (auto& s : sectionDigests_) {
    // Only the overlap is hashed: for a section from 1000 to 1500 and a block from 512 to 1024,
    // the 24 bytes at 488 in the block.
    const auto a = std::max(from, s.from), e = std::min(to, s.to);
    if (a < e && !s.digest.add(block.data() + (a - from), std::size_t(e - a))) return digestFailed();
  }
  // Keeps at least the last `keep` bytes for the bodies anchored to the end. Small blocks may pile
  // up to twice that before the front is cut, so the bytes are not moved for each block.
  if (const auto keep = db_.tailBytes()) {
    if (block.size() >= keep) {
      tail_.assign(block.end() - std::ptrdiff_t(keep), block.end());
    } else {
      tail_.insert(tail_.end(), block.begin(), block.end());
      if (tail_.size() > 2 * keep) tail_.erase(tail_.begin(), tail_.end() - std::ptrdiff_t(keep));
    }
  }
}

// Returns false only on an engine error; a search that ended because something was found returns
// true with stopped_ set.
bool StreamMatcher::matchBlock(std::span<const std::uint8_t> block, std::uint64_t from) {
  if (streams_.size() == 1 && !db_.filtered() && !db_.anyWaiting()) {
    int r = hs_scan_stream(streams_[0], reinterpret_cast<const char*>(block.data()),
                           unsigned(block.size()), 0, scratch_, &StreamMatcher::onMatch, this);
    if (r != HS_SUCCESS && r != HS_SCAN_TERMINATED) return engineFailed("scan", r), false;
    return true;
  }
  if (streams_.empty() && !db_.filtered()) return true;
  // Parts must be seen in the order they end, whichever database holds them.
  hits_.clear();
  for (std::size_t k = 0; k < streams_.size(); ++k) {
    // collect() stores this with each hit, so that applies() can later tell which bodies the
    // engine answers for.
    collecting_ = db_.engineServes()[k];
    if (!runs(collecting_)) continue;
    int r = hs_scan_stream(streams_[k], reinterpret_cast<const char*>(block.data()), unsigned(block.size()),
                           0, scratch_, &StreamMatcher::collect, this);
    if (r != HS_SUCCESS) return engineFailed("scan", r), false;
  }
  if (db_.filtered()) filterBlock(block, from);
  std::sort(hits_.begin(), hits_.end(),
            [](const Hit& a, const Hit& b) { return a.end < b.end || (a.end == b.end && a.id < b.id); });
  // A pattern found for both halves of the bodies is one hit: its uses go in their order.
  for (std::size_t i = 0, j; i < hits_.size(); i = j) {
    const Hit& h = hits_[i];
    for (j = i + 1; j < hits_.size() && hits_[j].end == h.end && hits_[j].id == h.id;) ++j;
    const auto uses = db_.uses(h.id);
    // A strong part (the filter's) of a body that waits: what it waits for has come.
    const bool strong = pass_ == Pass::Going && h.serves == Serves::Every;
    // A use is applied once even when several sources reported the same hit.
    for (std::uint32_t k = 0; k < uses.size(); ++k) {
      bool apply = false;
      for (std::size_t x = i; x < j && !apply; ++x) apply = applies(uses[k].body, hits_[x].serves);
      if (!apply) {
        // What was woken decides when the second read comes: bodies waiting for a strong part are
        // matched first thing in finish(), those waiting for a guard only after the other counts
        // are in.
        if (strong) (db_.waitsFor(uses[k].body) == kWaitsForPart ? wakeBodies_ : wakeWaiting_) = true;
        continue;
      }
      // End, pattern and use place a find in the order one pass would have met it; findWaiting()
      // merges the two passes by this key.
      key_ = {h.end, h.id, k};
      partMatched(uses[k], h.end);
      if (stopped_) return true;
    }
  }
  key_ = Key();
  return true;
}

// The filters keep no state between blocks, so parts that cross a border are sought in a joined
// buffer. Callers check db_.filtered() first; longest must be at least 1 here.
void StreamMatcher::filterBlock(std::span<const std::uint8_t> block, std::uint64_t from) {
  auto hitsIn = [this](std::span<const std::uint8_t> data, std::uint64_t base) {
    return [this, data, base](std::uint32_t id, std::size_t start, std::size_t end, bool exact) {
      // Such a hit is only a candidate until the part's bytes are compared; one use is enough,
      // since the uses of an id share the pattern.
      if (exact) {
        const PartUse u = db_.uses(id)[0];
        if (!partMatchesAt(db_.body(u.body), u.part, data, start)) return;
      }
      hits_.push_back({id, base + end, Serves::Every});
    };
  };
  std::size_t longest = 0;
  for (const auto& f : db_.filters()) longest = std::max(longest, f.longest());
  // Parts begun in earlier blocks that end in this one, from the bytes kept of those.
  const std::size_t keep = longest - 1;
  if (!carry_.empty()) {
    // If the longest part has 8 bytes, 7 are carried over and at most 7 of this block are added,
    // which covers any part across the border. The joined bytes begin c before the block, hence
    // the base from - c.
    const std::size_t c = carry_.size();
    joined_.assign(carry_.begin(), carry_.end());
    joined_.insert(joined_.end(), block.begin(), block.begin() + std::ptrdiff_t(std::min(keep, block.size())));
    for (const auto& f : db_.filters()) f.scan(joined_, c, c, hitsIn(joined_, from - c));
  }
  for (const auto& f : db_.filters()) f.scan(block, block.size(), 0, hitsIn(block, from));
  if (keep == 0) return;
  if (block.size() >= keep) {
    carry_.assign(block.end() - std::ptrdiff_t(keep), block.end());
  } else {
    carry_.insert(carry_.end(), block.begin(), block.end());
    if (carry_.size() > keep) carry_.erase(carry_.begin(), carry_.end() - std::ptrdiff_t(keep));
  }
}

// Reads the first upTo bytes again and matches only the bodies that wait. It needs readAt_, which
// begin() has checked before choosing two passes. With atEnd set, waiting bodies that must end
// with the stream are settled here as well.
bool StreamMatcher::matchWaiting(std::uint64_t upTo, bool atEnd) {
  matchedWaiting_ = true;
  pass_ = Pass::Waiting;
  // The carried bytes come from the end of the first pass and do not precede offset 0.
  carry_.clear();
  for (std::size_t k = 0; k < streams_.size(); ++k)
    if (runs(db_.engineServes()[k]))
      if (int r = hs_reset_stream(streams_[k], 0, nullptr, nullptr, nullptr); r != HS_SUCCESS)
        return engineFailed("reset", r), false;
  constexpr std::size_t kBlock = 1 << 20;
  again_.resize(std::size_t(std::min<std::uint64_t>(upTo, kBlock)));
  for (std::uint64_t at = 0; at < upTo && !stopped_;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(upTo - at, kBlock));
    std::span<std::uint8_t> into(again_.data(), n);
    if (!readAt_(at, into)) {
      if (error_.empty()) error_ = "read error (the file changed while it was scanned)";
      stopped_ = true;
      return false;
    }
    if (!matchBlock(into, at)) return false;
    at += n;
  }
  if (again_.capacity() > kBlock) std::vector<std::uint8_t>().swap(again_);
  if (!atEnd || stopped_) return true;
  std::vector<std::uint32_t> held;
  for (const auto& [body, end] : lastEnds_)
    if (end == offset_ && db_.waits(body)) held.push_back(body);
  // Sorting by body number makes the order of the names independent of the map's.
  std::sort(held.begin(), held.end());
  for (auto i : held) {
    completed(i);
    if (stopped_) break;
  }
  return true;
}

// Matches the woken bodies in a second read and merges their names with those of the first pass.
// Bodies held for the end of the stream are left to finish(), which looks at them right after.
bool StreamMatcher::findWaiting() {
  // The first body found as the stream went ends the search unless all are wanted: only one
  // that waits and ends before it can come first.
  const bool first = stopped_;
  // If the first find ended at 5000 in a stream of a million bytes, only 5000 bytes are read
  // again.
  const std::uint64_t upTo = first ? std::min(offset_, nameKeys_.front().end) : offset_;
  // The lists are set aside so that found() starts empty; otherwise a name met again at an earlier
  // place would be taken for a duplicate and lose its earlier key.
  auto going = std::move(names_);
  auto goingKeys = std::move(nameKeys_);
  names_.clear();
  nameKeys_.clear();
  stopped_ = false;
  if (!matchWaiting(upTo, false)) return false;
  std::vector<std::size_t> order(going.size() + names_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto keyOf = [&](std::size_t i) { return i < going.size() ? goingKeys[i] : nameKeys_[i - going.size()]; };
  // Stable, so that on equal keys a name from the first pass stays ahead.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });
  std::vector<std::string> names;
  std::vector<Key> keys;
  for (auto i : order) {
    auto& name = i < going.size() ? going[i] : names_[i - going.size()];
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
    keys.push_back(keyOf(i));
    if (!allMatches_) break;
  }
  names_ = std::move(names);
  nameKeys_ = std::move(keys);
  stopped_ = !allMatches_ && !names_.empty();
  pass_ = Pass::Going;  // a guard still to match at the end wakes the subsignatures
  return true;
}

// Only gathers, and never ends the scan: a hit from another engine may end earlier, so nothing can
// be decided before all are sorted.
int StreamMatcher::collect(unsigned id, unsigned long long, unsigned long long to, unsigned,
                           void* self) {
  auto* m = static_cast<StreamMatcher*>(self);
  m->hits_.push_back({id, to, m->collecting_});
  return 0;
}

// Returns whether more bytes are wanted. After a find they are wanted only while an allow list or
// a trusted signer could still clear the file.
bool StreamMatcher::feed(std::span<const std::uint8_t> block) {
  if (!error_.empty()) return false;
  if (block.empty()) return !stopped_ || wantAllow_;
  if (!looked_) {
    if (head_.size() + block.size() < hold_) {
      head_.insert(head_.end(), block.begin(), block.end());
      return true;
    }
    const std::uint8_t firstByte = head_.empty() ? block[0] : head_[0];
    // Without random access, ELF tables beyond the usual head can be read only if more is held
    // back. The hold is raised once, up to kMaxHold, and the first byte alone rules out most other
    // files cheaply.
    if (hold_ == kHold && !readAt_ && firstByte == 0x7f) {
      std::vector<std::uint8_t> first(head_);
      first.insert(first.end(), block.begin(),
                   block.begin() + std::ptrdiff_t(std::min(block.size(), kHold - std::min(kHold, head_.size()))));
      if (const auto end = elfTablesEnd(first); end > kHold) {
        hold_ = std::size_t(std::min<std::uint64_t>(end, kMaxHold));
        if (head_.size() + block.size() < hold_) {
          head_.insert(head_.end(), block.begin(), block.end());
          return true;
        }
      }
    }
    // The inner minimum keeps the subtraction from wrapping. With hold_ at 4096, 3000 bytes held
    // and a block of 2000, take is 1096; the block itself is still processed whole below, after
    // the held bytes.
    const std::size_t take = std::min(block.size(), hold_ - std::min(hold_, head_.size()));
    std::vector<std::uint8_t> head(head_);
    head.insert(head.end(), block.begin(), block.begin() + std::ptrdiff_t(take));
    look(head);
    process(head_);
    head_.clear();
  }
  process(block);
  if (!error_.empty()) return false;
  return !stopped_ || wantAllow_;
}

// Compares each body with the start of every pair; one fitting pair completes it, and further ones
// do not raise its count. Runs before evaluateLogicals(), which may need that count.
void StreamMatcher::matchVersionInfo() {
  const auto pairs = versionInfo(*pe_, peParts_);
  if (pairs.empty()) return;
  for (auto i : db_.versionInfoBodies()) {
    const auto& b = db_.body(i);
    // Only byte wildcards and alternatives: a body with a gap matches no pair.
    if (!targetFits(b.target) || b.parts.size() != 1) continue;
    for (const auto& p : pairs)
      if (partMatchesAt(b, 0, p, 0)) {
        completed(i);
        break;
      }
    if (stopped_) return;
  }
}

// Runs even when a name was already found, because a trusted signer clears it. A table that was
// not kept whole gives no verdict, and a problem sets error_ but leaves the names alone.
void StreamMatcher::checkCertificates() {
  const auto from = authenticode_.tableFrom(), to = authenticode_.tableTo();
  const auto table = to > from ? peParts_.at(from, to - from) : std::nullopt;
  if (!table) return;
  auto verdict = checkAuthenticode(*table, authenticode_, db_.certRules());
  if (!verdict.problem.empty()) {
    if (error_.empty()) error_ = verdict.problem;
    return;
  }
  // A trusted signer makes the file clean, as an allow list does.
  if (verdict.trusted) allowed_ = true;
  for (auto& name : verdict.blocked) {
    if (stopped_) break;
    found(std::move(name), kUnbounded);
  }
}

// Needs the whole file in memory, fetched into whole_ unless it is already there. Failures go to
// regexProblem_ rather than error_, so what the other signatures found still stands.
void StreamMatcher::runYara() {
  auto problem = [&](std::string message) {
    if (regexProblem_.empty()) regexProblem_ = std::move(message);
  };
  std::string why;
  const auto* rules = db_.yaraRules(why);
  if (!rules) return problem(why + " (YARA rules not run)");
  if (!fetch_ || !*fetch_) return problem("YARA rules not run: the bytes cannot be read again");
  if (!whole_) whole_ = (*fetch_)(0, offset_);
  if (!*whole_) return problem(whole_->error().message + " (YARA rules not run)");
  auto names = rules->scan(**whole_);
  if (!names) return problem(names.error().message);
  for (auto& n : *names) {
    found(std::move(n), kUnbounded);
    if (stopped_) return;
  }
}

void StreamMatcher::evaluateLogicals() {
  // The cheap conditions come first, since running the regexes is the costly step. Their counts go
  // into a copy, which leaves counts_ as it was.
  auto check = [&](std::uint32_t i, std::span<const std::uint32_t> counts) {
    const auto& l = db_.logicals()[i];
    if (!targetFits(l.target)) return;
    if (l.fileSize && !l.fileSize->contains(offset_)) return;
    if (l.entryPoint &&
        !(layout_ && layout_->entryKnown && l.entryPoint->contains(layout_->entryOffset)))
      return;
    if (l.sections && !(layout_ && l.sections->contains(layout_->sections.size()))) return;
    if (l.container && !inContainer(*l.container, containers_)) return;
    if (!l.intermediates.empty() && !intermediatesHold(l.intermediates, containers_)) return;
    std::vector<std::uint32_t> withRegexes;
    if (const auto [first, last] = db_.regexRange(i); first < last) {
      withRegexes.assign(counts.begin(), counts.end());
      runRegexes(first, last, withRegexes);
      counts = withRegexes;
    }
    if (evaluateLogical(l, counts)) found(l.name, kUnbounded);
  };
  std::vector<std::uint32_t> touched;
  for (const auto& [i, c] : counts_) touched.push_back(i);
  std::sort(touched.begin(), touched.end());
  for (auto i : touched) {
    check(i, counts_[i]);
    if (stopped_) return;
  }
  const std::vector<std::uint32_t> none;
  // An expression can hold with no hit at all, for example one that asks for something to be
  // absent. Such signatures have no entry in counts_ and are tried with zeros; those with an entry
  // were judged above.
  for (auto i : db_.logicalsTrueWhenEmpty()) {
    if (counts_.count(i)) continue;
    std::vector<std::uint32_t> zero(db_.logicals()[i].subsigs, 0);
    check(i, zero);
    if (stopped_) return;
  }
}

// Settles what needs the stream's end, in an order that matters: bodies and version information
// raise the counts, the guards they wake are matched next, and only then are the logical
// signatures evaluated. Hashes follow, and allow lists and certificates come last since they can
// void all names.
std::vector<std::string> StreamMatcher::finish(const ByteFetch& bytes) {
  // A stream shorter than the hold was never looked at, so its bytes are classified and matched
  // now.
  if (!looked_) {
    look(head_);
    process(head_);
    head_.clear();
  }
  const std::uint64_t size = offset_;
  if (!error_.empty() || (wakeBodies_ && !findWaiting())) {
    names_.clear();
    return {};
  }
  key_ = Key();
  if (!stopped_ && !lastEnds_.empty()) {
    std::vector<std::uint32_t> atEnd;
    for (const auto& [body, end] : lastEnds_)
      if (end == size) atEnd.push_back(body);
    std::sort(atEnd.begin(), atEnd.end());
    for (auto i : atEnd) {
      completed(i);
      if (stopped_) break;
    }
  }
  if (!stopped_ && !db_.endAnchored().empty()) {
    const std::uint64_t tailStart = size - tail_.size();  // the tail is the stream's last bytes
    std::span<const std::uint8_t> tail(tail_);
    for (auto i : db_.endAnchored()) {
      const auto& b = db_.body(i);
      if (b.offset.at > size || !targetFits(b.target)) continue;
      // Where the body may start: a lead stands before the place the offset names.
      std::uint64_t from = size - b.offset.at, spread = b.offset.spread;
      if (from < b.lead) {
        if (spread < b.lead - from) continue;
        spread -= b.lead - from;
        from = 0;
      } else {
        from -= b.lead;
      }
      // The only start allowed is 0, so the window must begin there and shrinks to that one place.
      if (b.atStart) {
        if (from != 0) continue;
        spread = 0;
      }
      if (from < tailStart) continue;  // the tail holds the last at + lead bytes
      if (matchesFrom(b, tail, from - tailStart, from - tailStart + spread, b.atEnd)) {
        completed(i);
        if (stopped_) break;
      }
    }
  }
  if (!stopped_ && pe_ && !peParts_.empty() && !db_.versionInfoBodies().empty()) matchVersionInfo();
  if (!stopped_ && wakeWaiting_ && !matchedWaiting_ && !matchWaiting(offset_, true)) {
    names_.clear();
    return {};
  }
  // Borrowed from the caller for the regexes and YARA rules, and cleared below so it is not used
  // after this call.
  fetch_ = &bytes;
  if (!stopped_ && !bodiesOff_) evaluateLogicals();
  if (!stopped_ && !bodiesOff_ && db_.anyYara()) runYara();
  fetch_ = nullptr;
  whole_.reset();
  std::string digests[3];
  for (int k = 0; k < 3; ++k) {
    if (!want_[k]) continue;
    auto d = digest_[k].done();
    if (!d) {
      digestFailed();
      return {};
    }
    digests[k] = std::move(*d);
  }
  // For an allow list, true means the file is listed. For the other scopes the names are reported,
  // and true only says that the search has stopped.
  auto lookUp = [&](Scope scope, Kind kind, const std::string& digest, std::uint64_t length) {
    const std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size());
    for (auto name : db_.hashes().find(scope, kind, d, length)) {
      if (scope == Scope::Allow) return true;
      found(std::string(name), kUnbounded);
      if (stopped_) return true;
    }
    return false;
  };
  for (int k = 0; k < 3 && !stopped_; ++k)
    if (want_[k]) lookUp(Scope::File, Kind(k), digests[k], size);
  // process() stops feeding these digests once stopped_ is set, so they are looked up only while
  // it is not. For a section from 1000 to 1500 in a file of 1200 bytes, the length looked up is
  // 200.
  for (auto& s : sectionDigests_) {
    auto d = s.digest.done();
    if (!d) {
      digestFailed();
      return {};
    }
    // A section cut short by the end of the file is hashed as far as it goes.
    if (!stopped_ && s.from < size) lookUp(Scope::Section, s.kind, *d, std::min(s.to, size) - s.from);
  }
  if (!stopped_ && !peParts_.empty())
    if (auto text = importHashText(*pe_, peParts_))
      for (int k = 0; k < 3 && !stopped_; ++k) {
        if (!db_.needs(Scope::Imports, Kind(k), text->size())) continue;
        RunningDigest d;
        std::optional<std::string> digest;
        if (d.start(k) && d.add(text->data(), text->size())) digest = d.done();
        if (!digest) {
          digestFailed();
          return {};
        }
        lookUp(Scope::Imports, Kind(k), *digest, text->size());
      }
  // Not tied to stopped_, because a listed file is clean whatever was found in it.
  for (int k = 0; k < 3 && !allowed_; ++k)
    if (want_[k] && lookUp(Scope::Allow, Kind(k), digests[k], size)) allowed_ = true;
  if (authenticode_.active()) checkCertificates();
  if (allowed_) names_.clear();
  return std::move(names_);
}

}  // namespace fenru::scanner
