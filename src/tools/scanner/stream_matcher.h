#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>


#include "dos/result.h"
#include "tools/scanner/authenticode.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/digest_library.h"
#include "tools/scanner/exec_layout.h"
#include "tools/scanner/file_type.h"
#include "tools/scanner/pe_layout.h"
#include "tools/scanner/pe_parts.h"
#include "tools/scanner/regex_match.h"

struct hs_scratch;
struct hs_stream;

namespace fenru::scanner {

// Tests only (no switch or setting reaches it): asked before the engine scans each block; a
// value other than 0 is taken as the engine's error code for that block. nullptr: none.
using EngineFault = int (*)(std::span<const std::uint8_t> block);
void setEngineFaultForTest(EngineFault fault);

// The target types (a bit per TargetType) the first bytes of a stream say it is.
std::uint32_t targetTypesOf(std::span<const std::uint8_t> head);

// Matches one stream of bytes at a time against a database, block by block: a body split
// across two blocks is found. One matcher serves every stream of a scan, one after another.
class StreamMatcher {
 public:
  explicit StreamMatcher(const CompiledDatabase& db);
  ~StreamMatcher();
  StreamMatcher(const StreamMatcher&) = delete;
  StreamMatcher& operator=(const StreamMatcher&) = delete;

  // size: the stream's length when known (decides which digests are needed).
  // allMatches false: the first match ends the stream's search. readAt: the stream's bytes at
  // an offset, where it can seek (an executable's tables may lie beyond its first bytes).
  // containers: the kinds of the containers the stream lies in, outermost first (none for a
  // file of its own), for logical signatures' Container and Intermediates keys.
  void begin(std::optional<std::uint64_t> size, bool allMatches, ReadAt readAt = {},
             std::span<const FileType> containers = {});
  // After begin: the stream is a normalized form of a text or HTML file (TargetType::Text or
  // Html), whatever its bytes look like.
  void setForm(TargetType form);
  const CompiledDatabase& database() const { return db_; }
  // The bytes fed so far.
  std::uint64_t streamSize() const { return offset_; }
  // False once nothing more can be learnt from this stream (first match found, or an engine
  // error).
  bool feed(std::span<const std::uint8_t> block);
  // The stream's bytes [from, to), read again for the regular-expression subsignatures; valid
  // until finish returns. An error says why they cannot be had (a limit, a read error).
  using ByteFetch =
      std::function<Result<std::span<const std::uint8_t>>(std::uint64_t from, std::uint64_t to)>;
  // Names of the matching signatures, in the order found, each once. Empty when an allow list
  // names the stream. `bytes` is asked only when a regular expression's trigger holds.
  std::vector<std::string> finish(const ByteFetch& bytes = {});
  // After finish: why a regular expression could not be run to its end ("" when all ran). The
  // stream was matched otherwise, so its findings stand, but it is not known to be clean.
  const std::string& regexProblem() const { return regexProblem_; }
  // Whether finish may ask for the bytes again (the database has regular expressions).
  bool mayReread() const { return regex_ != nullptr || db_.anyYara(); }
  // After finish: the stream is on an allow list (clean, and so is everything inside it).
  bool allowed() const { return allowed_; }
  // The engine failed on this stream: what it said; "" when all went well. The stream was not
  // fully matched, so it is not clean either.
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kHold = 8192;  // headers read before matching starts
  // An ELF stream that cannot seek is held up to its section table (at its end), within this.
  static constexpr std::size_t kMaxHold = 16u << 20;
  using Serves = CompiledDatabase::Serves;
  // What a pass over the stream looks for: the bodies that do not wait (the stream can be read
  // again for the others), those that wait (the stream read again), or all of them.
  enum class Pass : std::uint8_t { Going, Waiting, All };
  static int onMatch(unsigned id, unsigned long long from, unsigned long long to,
                     unsigned flags, void* self);
  static int collect(unsigned id, unsigned long long from, unsigned long long to,
                     unsigned flags, void* self);
  void look(std::span<const std::uint8_t> head);
  void process(std::span<const std::uint8_t> block);
  // The parts of the bodies this pass looks for that end in this block (at offset `from`).
  // False on an engine error.
  bool matchBlock(std::span<const std::uint8_t> block, std::uint64_t from);
  // The filters' hits in this block go to hits_.
  void filterBlock(std::span<const std::uint8_t> block, std::uint64_t from);
  bool runs(Serves s) const {
    return s == Serves::Every || pass_ == Pass::All || (s == Serves::Going) == (pass_ == Pass::Going);
  }
  bool applies(std::uint32_t body, Serves s) const;
  // The stream's first `upTo` bytes read again and matched for the bodies that wait; false when
  // they cannot be read. atEnd: those held to the end are decided here.
  bool matchWaiting(std::uint64_t upTo, bool atEnd);
  // The bodies of their own that wait, matched; what they find joins what was found as the
  // stream went, in the order both would have been found in one pass.
  bool findWaiting();
  void partMatched(PartUse use, std::uint64_t end);
  // Where an entry-point or section rule points in this stream's layout: its first byte, and
  // for a whole section ("SE") the section's size. nullopt: the stream has no such place.
  struct Place {
    std::uint64_t from = 0, size = 0;
  };
  std::optional<Place> executablePlace(const OffsetRule& rule) const;
  bool startFits(const OffsetRule& rule, std::uint64_t start) const;
  bool targetFits(TargetType t) const { return (types_ >> unsigned(t)) & 1u; }
  void completed(std::uint32_t body);
  void reached(const BodySignature& b, std::uint32_t body, std::uint64_t end);
  void found(std::string name, std::uint32_t body);
  void evaluateLogicals();
  void matchVersionInfo();
  void runYara();
  void checkCertificates();
  // Runs the regular expressions [first, last) whose triggers hold, adding to counts.
  void runRegexes(std::uint32_t first, std::uint32_t last, std::vector<std::uint32_t>& counts);
  struct RegexWindow {
    std::uint64_t from = 0, to = 0;  // the subject
    bool anchored = false;
    std::uint64_t lastStart = ~std::uint64_t(0);  // from the subject's start
  };
  std::optional<RegexWindow> regexWindow(const RegexSignature& r) const;
  void digestFailed();  // the digest library missing or failing: an error, never a clean file
  void engineFailed(const char* what, int code);

  const CompiledDatabase& db_;
  hs_scratch* scratch_ = nullptr;  // serves every engine database
  std::vector<hs_stream*> streams_;
  struct Hit {
    unsigned id;
    unsigned long long end;
    Serves serves;
  };
  std::vector<Hit> hits_;  // of one block, from every engine database, in order of their end
  Serves collecting_ = Serves::Every;  // whom the engine database being run serves
  Pass pass_ = Pass::All;
  bool wakeWaiting_ = false;  // a guard of bodies that wait has matched
  bool wakeBodies_ = false;   // a strong part of a body of its own that waits has
  bool matchedWaiting_ = false;
  // Where in one pass a body was found: the end of its last part, the pattern, the use.
  struct Key {
    std::uint64_t end = ~std::uint64_t(0);
    std::uint32_t id = ~0u, use = ~0u;
    bool operator<(const Key& o) const {
      return end != o.end ? end < o.end : id != o.id ? id < o.id : use < o.use;
    }
  };
  Key key_;                     // of the part being matched; the last of all after the passes
  std::vector<Key> nameKeys_;   // beside names_
  std::vector<std::uint8_t> again_;  // a block of the stream read again
  bool allMatches_ = false;
  bool stopped_ = false;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> size_;
  std::vector<std::uint8_t> head_;
  std::size_t hold_ = kHold;
  bool looked_ = false;
  std::uint32_t types_ = 1;  // bit per TargetType that the stream is
  bool form_ = false;        // a normalized form: types_ set by setForm
  bool bodiesOff_ = false;   // an HTML file: bodies are matched on its forms, not here
  std::optional<PeLayout> pe_;
  std::optional<ExecLayout> layout_;  // of a PE, ELF or Mach-O stream
  ReadAt readAt_;
  std::vector<FileType> containers_;
  bool allowed_ = false;
  std::string error_;
  struct SectionDigest {
    std::uint64_t from = 0, to = 0;
    HashSignature::Kind kind;
    RunningDigest digest;
  };
  std::vector<SectionDigest> sectionDigests_;
  PeParts peParts_;  // what import hashes, version information and Authenticode need
  AuthenticodeDigest authenticode_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> counts_;  // per logical
  std::vector<std::string> names_;
  std::vector<std::uint32_t> foundBodies_;
  std::vector<bool> bodyFound_;
  // Valid ends of the first k parts of bodies with gaps, per body; only bodies that have
  // begun to match are here.
  std::unordered_map<std::uint32_t, std::vector<std::deque<std::uint64_t>>> chains_;
  // Bodies held to the end of the stream: where each last ended.
  std::unordered_map<std::uint32_t, std::uint64_t> lastEnds_;
  std::vector<std::uint8_t> tail_;
  // The last bytes before this block, as many as a part that ends in it can begin before it;
  // joined_: those with the block's first bytes.
  std::vector<std::uint8_t> carry_, joined_;
  RunningDigest digest_[3];  // per HashSignature::Kind
  bool want_[3] = {};
  // A stream of unknown size (a packed member) stops its digest once it is longer than any hash
  // of that kind names.
  std::uint64_t digestUpTo_[3] = {};
  bool wantAllow_ = false;
  const ByteFetch* fetch_ = nullptr;  // during finish
  std::optional<Result<std::span<const std::uint8_t>>> whole_;  // the stream, once asked for
  std::string regexProblem_;
  std::unique_ptr<RegexRunner> regex_;
};

}  // namespace fenru::scanner
