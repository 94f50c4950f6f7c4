#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/scanner/signature.h"

struct hs_database;

namespace fenru::scanner {

// One part of one body that an engine pattern stands for.
struct PartUse {
  std::uint32_t body = 0;
  std::uint32_t part = 0;
};

// The signatures with their multi-pattern engine database. Every part of every body that is not
// anchored to the end of the data is one engine pattern (identical parts share one); gaps and
// offsets are checked when the parts match. Bodies anchored to the end are matched on the last
// bytes of the data instead.
class CompiledDatabase {
 public:
  CompiledDatabase();
  CompiledDatabase(CompiledDatabase&&) noexcept;
  CompiledDatabase& operator=(CompiledDatabase&&) noexcept;
  ~CompiledDatabase();

  // A body the engine refuses becomes a diagnostic and is left out.
  static CompiledDatabase build(SignatureSet set);
  // nullopt when the bytes are not a database this build wrote.
  static std::optional<CompiledDatabase> deserialize(std::span<const std::uint8_t> payload);
  std::vector<std::uint8_t> serialize() const;

  const SignatureSet& signatures() const { return set_; }
  const hs_database* engine() const { return db_; }
  std::span<const PartUse> uses(unsigned pattern) const;
  const std::vector<std::uint32_t>& endAnchored() const { return endAnchored_; }
  std::uint64_t tailBytes() const { return tailBytes_; }
  // Which digests a stream of this size needs (unknown size: every kind in use).
  bool needsMd5(std::optional<std::uint64_t> size) const;
  bool needsSha256(std::optional<std::uint64_t> size) const;
  // Hash signatures with this digest (raw bytes as a string key).
  std::vector<std::uint32_t> hashesFor(const std::string& digest) const;
  std::size_t signatureCount() const { return set_.bodies.size() + set_.hashes.size(); }

  // The engine expression of one part (exposed for tests).
  static std::string expression(const Part& part);

 private:
  void index();  // derives the pattern uses and hash tables from set_

  SignatureSet set_;
  hs_database* db_ = nullptr;
  std::vector<std::uint32_t> useBegin_;  // pattern id -> first entry in uses_; one extra at end
  std::vector<PartUse> uses_;
  std::vector<unsigned> flags_;  // engine flags per pattern id
  std::vector<std::uint32_t> endAnchored_;
  std::uint64_t tailBytes_ = 0;
  struct HashNeeds {
    bool any = false, anySize = false;
    std::vector<std::uint64_t> sizes;  // sorted
    bool wants(std::optional<std::uint64_t> size) const;
  } md5_, sha256_;
  std::unordered_multimap<std::string, std::uint32_t> hashIndex_;
};

}  // namespace fenru::scanner
