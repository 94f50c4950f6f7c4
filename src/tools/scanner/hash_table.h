#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenru::scanner {

struct HashSignature {
  enum class Kind : std::uint8_t { Md5, Sha256, Sha1 };
  // File: the whole stream; Section: the raw bytes of one PE section (size = its raw size);
  // Allow: a whole stream that is clean whatever else matched it; Imports: a PE file's import
  // hash text (size = its length).
  enum class Scope : std::uint8_t { File, Section, Allow, Imports };
  Kind kind = Kind::Md5;
  Scope scope = Scope::File;
  std::vector<std::uint8_t> digest;
  std::optional<std::uint64_t> size;  // nullopt: any size
  std::string name;
  bool operator==(const HashSignature&) const = default;
};


// Every hash signature of a database, millions of them, in flat sorted tables: one per scope
// and kind, each record the digest, the size and where the name lies in one block of names.
// Filled with add() and sort(); or laid over bytes written by write() (a mapped cache file)
// without copying.
class HashTable {
 public:
  static constexpr std::uint32_t kAnySize = 0xffffffffu;
  static constexpr int kTables = 12;  // scope * 3 + kind

  HashTable() = default;
  HashTable(const HashTable& o) { *this = o; }
  HashTable& operator=(const HashTable& o);
  HashTable(HashTable&& o) noexcept { *this = std::move(o); }
  HashTable& operator=(HashTable&& o) noexcept;

  // False (nothing added) for a size of 2^32 - 1 bytes or more, which no table can hold.
  bool add(const HashSignature& h);
  bool add(HashSignature::Scope scope, HashSignature::Kind kind, std::span<const std::uint8_t> digest,
           std::optional<std::uint64_t> size, std::string_view name);
  // Room for this many more records of one table and bytes of names, so that a table of
  // millions is not copied as it grows (room never written to takes no memory).
  void reserve(HashSignature::Scope scope, HashSignature::Kind kind, std::size_t records,
               std::size_t nameBytes);
  // Adds every signature of another table, its own or a view.
  void addAll(const HashTable& o);
  void sort();  // after the last add, before any lookup
  bool sorted() const { return sorted_; }
  // False for a view of bytes given to read(), which cannot be added to.
  bool owned() const { return owned_; }
  std::size_t size() const;
  std::size_t count(HashSignature::Scope scope) const;
  bool empty() const { return size() == 0; }

  // Whether any hash of this table is for data of this size (nullopt: any hash at all).
  bool wants(HashSignature::Scope scope, HashSignature::Kind kind,
             std::optional<std::uint64_t> size) const;
  // Names of the signatures with this digest and size, in table order.
  std::vector<std::string_view> find(HashSignature::Scope scope, HashSignature::Kind kind,
                                     std::span<const std::uint8_t> digest, std::uint64_t size) const;
  // The largest size any hash of this scope and kind is for: data past it needs no digest.
  // kAnySize when one is for any size, 0 when there are none.
  std::uint64_t largestSize(HashSignature::Scope scope, HashSignature::Kind kind) const;
  // Every signature, for tests and comparisons.
  std::vector<HashSignature> all() const;
  bool operator==(const HashTable& o) const { return all() == o.all(); }

  // The tables as bytes, each part 8-byte aligned; read() takes them back as views into
  // `bytes`, which must outlive the table. nullopt when they do not hold together.
  // offset: where the sink stands in its output (kept 8-byte aligned).
  void write(const std::function<void(std::span<const std::uint8_t>)>& sink, std::size_t& offset) const;
  static std::optional<HashTable> read(std::span<const std::uint8_t> bytes, std::size_t& used);

 private:
  static std::size_t digestSize(int table) { return table % 3 == 0 ? 16 : table % 3 == 1 ? 32 : 20; }
  static std::size_t recordSize(int table) { return digestSize(table) + 8; }
  std::span<const std::uint8_t> records(int t) const { return records_[t]; }
  std::span<const std::uint32_t> sizes(int t) const { return sizes_[t]; }

  std::vector<std::uint8_t> ownRecords_[kTables];
  std::vector<std::uint32_t> ownSizes_[kTables];  // sorted distinct sizes, kAnySize included
  // Not a std::string: that doubles as it grows, and keeps its block when a short one is moved in.
  std::vector<char> ownNames_;
  std::string_view ownView() const { return {ownNames_.data(), ownNames_.size()}; }
  std::span<const std::uint8_t> records_[kTables];
  std::span<const std::uint32_t> sizes_[kTables];
  std::string_view names_;
  bool owned_ = true;  // the views show the own_ members (else bytes given to read())
  bool sorted_ = true;
};

}  // namespace fenru::scanner
