#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/scanner/piece_filter.h"
#include "tools/scanner/signature.h"

struct hs_database;
struct hs_scratch;

namespace fenru::scanner {

class ByteReader;
class RegexBank;
class ByteWriter;

// A set's diagnostics and unsupported-kind counts as the cache stores them: in the database
// itself and again in the summary its header carries.
void writeNotes(ByteWriter& w, const std::vector<Diagnostic>& diagnostics,
                const std::vector<Unsupported>& unsupported);
void readNotes(ByteReader& r, std::vector<Diagnostic>& diagnostics,
               std::vector<Unsupported>& unsupported);

// One part of one body that an engine pattern stands for.
struct PartUse {
  std::uint32_t body = 0;
  std::uint32_t part = 0;
};

// The signatures with what finds their parts. Every part of every body that is not anchored to
// the end of the data is one pattern (identical parts share one): the piece filter finds those
// with a run of fixed bytes it can know them by, the multi-pattern engine the rest; gaps and
// offsets are checked when the parts match. Bodies anchored to the end are matched on the last
// bytes of the data instead. Where a stream can be read again, the bodies that cannot match
// until a part the filter finds has matched (a strong part of their own, or a guard of
// their logical signature: logic_guard.h) wait: they are looked for only once that has happened.
class CompiledDatabase {
 public:
  CompiledDatabase();
  CompiledDatabase(CompiledDatabase&&) noexcept;
  CompiledDatabase& operator=(CompiledDatabase&&) noexcept;
  ~CompiledDatabase();

  // Patterns per engine database. Every stream passes through each database, so a set of up to
  // kOnePass patterns is one; a larger one is split, as its compile's memory and time grow faster
  // than its size, and the pieces are compiled side by side. Only parts the piece filter cannot
  // take go to the engine, so this is rare.
  static constexpr std::size_t kOnePass = 65536;
  static constexpr std::size_t kShardPatterns = 20000;
  // A body the engine refuses becomes a diagnostic and is left out.
  // shardPatterns: patterns per engine database; 0 for the rule above.
  static CompiledDatabase build(SignatureSet set, std::size_t shardPatterns = 0);
  // nullopt when the bytes are not a database this build wrote. The hash tables are used where
  // they lie when `keep` holds the bytes alive (a mapped file); else they are copied.
  static std::optional<CompiledDatabase> deserialize(std::span<const std::uint8_t> payload,
                                                     std::shared_ptr<const void> keep = nullptr);
  // The bytes in pieces, so that millions of hashes need no second copy in memory.
  void serialize(const std::function<void(std::span<const std::uint8_t>)>& sink) const;
  // All of serialize() before the hash tables, which the caller then writes as
  // HashTable::write would at the returned offset.
  std::size_t serializeAllButHashes(const std::function<void(std::span<const std::uint8_t>)>& sink) const;
  std::vector<std::uint8_t> serialize() const;

  // Takes the hash signatures, diagnostics and counts of a set that holds nothing else.
  // keep: what more's tables lie in, when they are a view.
  void addHashes(SignatureSet more, std::shared_ptr<const void> keep = {});

  // Every signature; from the cache this builds every body, which a scan never needs: it asks
  // for the few whose parts matched through body().
  const SignatureSet& signatures() const;
  // A database read from the cache builds each body when first asked for, from any thread.
  std::size_t bodyCount() const;
  const BodySignature& body(std::uint32_t i) const;
  const std::vector<LogicalSignature>& logicals() const { return set_.logicals; }
  const std::vector<RegexSignature>& regexes() const { return set_.regexes; }
  const HashTable& hashes() const { return set_.hashes; }
  const std::vector<Diagnostic>& diagnostics() const { return set_.diagnostics; }
  const std::vector<Unsupported>& unsupported() const { return set_.unsupported; }
  int databaseFiles() const { return set_.databaseFiles; }
  // Which bodies an engine database's patterns are looked for: all, those matched as the stream
  // goes, or those that wait. The filter serves all.
  enum class Serves : std::uint8_t { Every, Going, Waiting };
  // The engine databases: each holds some of the patterns, under their pattern ids.
  const std::vector<hs_database*>& engines() const { return dbs_; }
  const std::vector<Serves>& engineServes() const { return engineServes_; }
  // The patterns the engine does not hold, under their pattern ids: those with the longer runs
  // in a filter that looks at fewer bytes.
  const std::vector<PieceFilter>& filters() const { return filters_; }
  std::size_t filtered() const;
  // Whether a body waits, and for what (a Wait of logic_guard.h); whether some subsignature of
  // a logical signature does.
  bool waits(std::uint32_t body) const { return body < waits_.size() && waits_[body]; }
  std::uint8_t waitsFor(std::uint32_t body) const { return body < waits_.size() ? waits_[body] : 0; }
  bool guarded(std::uint32_t logical) const { return logical < guarded_.size() && guarded_[logical]; }
  bool anyWaiting() const { return anyWaiting_; }
  // Scratch for every engine database, for a matcher to clone (allocating it anew checks each
  // engine database whole again); nullptr when there is none.
  const hs_scratch* scratch() const { return scratch_; }
  std::span<const PartUse> uses(unsigned pattern) const;
  const std::vector<std::uint32_t>& endAnchored() const { return endAnchored_; }
  // Bodies matched against a PE file's version information rather than the stream.
  const std::vector<std::uint32_t>& versionInfoBodies() const { return versionInfo_; }
  // Whether the normalized forms of text and HTML files are made: for a database with bodies
  // of targets 3 or 7, or YARA rules (the other scanner's sets have them; without any, target 0
  // is matched on the files' own bytes alone).
  bool matchesForms() const { return forms_ || anyYara(); }
  bool anyYara() const { return !set_.yara.empty(); }
  const std::vector<CertRule>& certRules() const { return set_.certs; }
  // The YARA rules compiled, at the first ask; nullptr and why when they cannot be.
  const YaraRules* yaraRules(std::string& why) const;
  std::uint64_t tailBytes() const { return tailBytes_; }
  // Whether hashes of this scope and kind are wanted for data of this size (unknown size:
  // whenever any are in use).
  bool needs(HashSignature::Scope scope, HashSignature::Kind kind,
             std::optional<std::uint64_t> size) const;
  bool anySectionHashes() const { return sectionHashes_; }
  // The largest size a file hash (or allow-list entry) of this kind names; kAnySize for any.
  std::uint64_t largestHashedSize(HashSignature::Kind kind) const;
  // Signatures that can alert (allow-list entries and subsignatures are not counted).
  std::size_t signatureCount() const;
  // Logical signatures that hold with no subsignature matched, or have a regular expression
  // whose trigger does.
  const std::vector<std::uint32_t>& logicalsTrueWhenEmpty() const { return emptyTrue_; }
  // The regular-expression subsignatures of a logical signature: indexes [first, last) into
  // signatures().regexes, in the order of their subsignatures.
  std::pair<std::uint32_t, std::uint32_t> regexRange(std::uint32_t logical) const;
  bool anyRegexes() const { return !set_.regexes.empty(); }
  const RegexBank& regexBank() const { return *regexBank_; }

  // The engine expression of one part (exposed for tests).
  static std::string expression(const Part& part);
  static std::string expression(const BodySignature& body, std::uint32_t part);

 private:
  void index();  // derives the pattern uses and hash tables from set_
  struct Engine;
  void freeEngines();
  bool makeScratch(const std::vector<hs_database*>& dbs);
  // All of a warm load but the engine databases.
  bool readRest(ByteReader& r, std::span<const std::uint8_t> payload);
  void indexRegexes();

  mutable SignatureSet set_;  // bodies filled in by signatures() when read lazily
  struct LazyBodies;
  std::unique_ptr<LazyBodies> lazy_;  // none: set_.bodies holds every body
  std::size_t lazyLines_ = 0;         // signatureCount's share of the bodies not yet built
  std::vector<hs_database*> dbs_;
  std::vector<Serves> engineServes_;
  std::vector<PieceFilter> filters_;
  std::vector<std::uint8_t> waits_;    // per body, a Wait
  std::vector<std::uint8_t> guarded_;  // per logical signature
  bool anyWaiting_ = false;
  std::vector<std::pair<hs_database*, std::size_t>> mapped_;  // those in memory of our own
  hs_scratch* scratch_ = nullptr;
  std::vector<std::uint32_t> useBegin_;  // pattern id -> first entry in uses_; one extra at end
  std::vector<PartUse> uses_;
  std::vector<unsigned> flags_;  // engine flags per pattern id
  std::vector<std::uint32_t> endAnchored_;
  std::vector<std::uint32_t> versionInfo_;
  bool forms_ = false;
  struct YaraOnce {
    std::once_flag once;
    std::unique_ptr<YaraRules> rules;
    std::string why;
  };
  std::unique_ptr<YaraOnce> yaraOnce_ = std::make_unique<YaraOnce>();
  std::uint64_t tailBytes_ = 0;
  std::shared_ptr<const void> keep_;  // what the hash tables lie in, when not their own
  bool sectionHashes_ = false;
  std::vector<std::uint32_t> emptyTrue_;
  std::vector<std::uint32_t> regexBegin_;  // per logical, one extra at the end; empty: none
  std::unique_ptr<RegexBank> regexBank_;
};

// Whether a logical signature holds with these match counts per subsignature.
bool evaluateLogical(const LogicalSignature& l, std::span<const std::uint32_t> counts);
// The same for an expression's nodes alone (a trigger).
bool evaluateNodes(std::span<const LogicNode> nodes, std::span<const std::uint32_t> counts);

}  // namespace fenru::scanner
