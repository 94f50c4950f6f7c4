/*
 * Stores digests as fixed-size records in byte arrays and finds them by binary search. Adding
 * appends to owned storage and drops the lookup views; sorting orders the records, gathers the
 * distinct sizes and points the views at the result. Lookups and writing use the views, so they
 * find nothing added since the last sort, while counting and listing an owned table read the
 * storage itself. A table read back from bytes has views but no storage of its own, and those
 * bytes must outlive it and its copies.
 */
#include "tools/scanner/hash_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "tools/scanner/side_by_side.h"

namespace fenru::scanner {

namespace {

// Section with Sha1 gives 1 * 3 + 2 = 5, and 5 % 3 = 2 leads digestSize() to 20 bytes. The
// enumerators' values thus fix the order of the tables in written bytes too.
int tableOf(HashSignature::Scope s, HashSignature::Kind k) { return int(s) * 3 + int(k); }

// Copies the bytes out, so a field can be read from a byte array without an aligned or typed
// pointer. The value is in the machine's byte order, as add() stored it.
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// A copy of an owning table must view its own vectors, not those of the source. A copy of a view
// shares the bytes underneath.
HashTable& HashTable::operator=(const HashTable& o) {
  if (this == &o) return *this;
  for (int t = 0; t < kTables; ++t) {
    ownRecords_[t] = o.ownRecords_[t];
    ownSizes_[t] = o.ownSizes_[t];
    records_[t] = o.owned_ ? std::span<const std::uint8_t>(ownRecords_[t]) : o.records_[t];
    sizes_[t] = o.owned_ ? std::span<const std::uint32_t>(ownSizes_[t]) : o.sizes_[t];
    if (o.owned_ && o.records_[t].empty()) records_[t] = {};
  }
  ownNames_ = o.ownNames_;
  names_ = o.owned_ ? ownView() : o.names_;
  owned_ = o.owned_;
  sorted_ = o.sorted_;
  // An unsorted source has no views. The copy gets none either, or find() would run a binary
  // search over unordered records.
  if (owned_ && !sorted_)
    for (int t = 0; t < kTables; ++t) records_[t] = {}, sizes_[t] = {};
  return *this;
}

// Moving a vector hands over its block, so the record and size views still point at the right
// bytes and are taken as they are.
HashTable& HashTable::operator=(HashTable&& o) noexcept {
  if (this == &o) return *this;
  for (int t = 0; t < kTables; ++t) {
    ownRecords_[t] = std::move(o.ownRecords_[t]);
    ownSizes_[t] = std::move(o.ownSizes_[t]);
    records_[t] = o.records_[t];
    sizes_[t] = o.sizes_[t];
  }
  ownNames_ = std::move(o.ownNames_);
  names_ = o.owned_ ? ownView() : o.names_;
  owned_ = o.owned_;
  sorted_ = o.sorted_;
  return *this;
}

bool HashTable::add(const HashSignature& h) {
  return add(h.scope, h.kind, h.digest, h.size, h.name);
}

bool HashTable::add(HashSignature::Scope scope, HashSignature::Kind kind,
                    std::span<const std::uint8_t> digest, std::optional<std::uint64_t> size,
                    std::string_view name) {
  // kAnySize marks a record for any size, so a real size may not equal it: 4294967294 is stored,
  // 4294967295 is refused.
  if (size && *size >= kAnySize) return false;
  if (!owned_) return false;  // a view of a cache is not added to
  const int t = tableOf(scope, kind);
  // Records of a table have one fixed length; a digest of another length would shift all that
  // follow it.
  if (digest.size() != digestSize(t)) return false;
  if (sorted_) {
    sorted_ = false;
    for (int i = 0; i < kTables; ++i) records_[i] = {}, sizes_[i] = {};  // the storage may move
  }
  auto& r = ownRecords_[t];
  // Millions of records: grow by a quarter, not twice over.
  auto grow = [](auto& v, std::size_t more) {
    // A full vector of 24000 bytes asked for 24 more reserves 24024 * 5 / 4 = 30030. The floor of
    // 4096 spares small tables repeated growth.
    if (v.size() + more > v.capacity()) v.reserve(std::max<std::size_t>(4096, (v.size() + more) * 5 / 4));
  };
  grow(r, recordSize(t));
  grow(ownNames_, name.size() + 1);
  r.insert(r.end(), digest.begin(), digest.end());
  const std::uint32_t s = size ? std::uint32_t(*size) : kAnySize;
  // Taken before the name is appended, so it is the offset of the name's first character. It also
  // rises with each add, which Record uses to break ties.
  const auto at = std::uint32_t(ownNames_.size());
  const auto* sp = reinterpret_cast<const std::uint8_t*>(&s);
  const auto* np = reinterpret_cast<const std::uint8_t*>(&at);
  r.insert(r.end(), sp, sp + 4);
  r.insert(r.end(), np, np + 4);
  ownNames_.insert(ownNames_.end(), name.begin(), name.end());
  // Readers take a name up to the next zero byte, so the terminator is what parts it from the one
  // after it.
  ownNames_.push_back('\0');
  return true;
}

void HashTable::reserve(HashSignature::Scope scope, HashSignature::Kind kind, std::size_t records,
                        std::size_t nameBytes) {
  if (!owned_) return;
  auto& r = ownRecords_[tableOf(scope, kind)];
  // vector::reserve takes a total, hence the present size is added in. For the names, nameBytes
  // should count one terminator for each.
  r.reserve(r.size() + records * recordSize(tableOf(scope, kind)));
  ownNames_.reserve(ownNames_.size() + nameBytes);
}

void HashTable::addAll(const HashTable& o) {
  // An owning table's names_ is brought up to date by sort(), so before that the storage is the
  // one to read.
  const std::string_view names = o.owned_ ? o.ownView() : o.names_;
  for (int t = 0; t < kTables; ++t) {
    const std::size_t rs = recordSize(t), ds = digestSize(t);
    const auto r = o.owned_ ? std::span<const std::uint8_t>(o.ownRecords_[t]) : o.records_[t];
    for (std::size_t i = 0; i + rs <= r.size(); i += rs) {
      const auto s = load32(r.data() + i + ds);
      const auto at = load32(r.data() + i + ds + 4);
      // An offset past the block gives an empty name. If no zero byte follows, substr stops at the
      // end of the block.
      const auto name = at < names.size() ? names.substr(at, names.find('\0', at) - at) : std::string_view();
      // Undoes tableOf(): table 7 is scope 2 (Allow), kind 1 (Sha256). The name is copied in under
      // a new offset, and sort() is due again afterwards.
      add(HashSignature::Scope(t / 3), HashSignature::Kind(t % 3), r.subspan(i, ds),
          s == kAnySize ? std::nullopt : std::optional<std::uint64_t>(s), name);
    }
  }
}

namespace {

// One record as laid out in a table, for sorting in place.
template <std::size_t N>
struct Record {
  std::uint8_t digest[N];
  std::uint32_t size, name;
  // Compares bytes with memcmp just as find() does; the two orders must agree or the binary search
  // misses records.
  bool operator<(const Record& o) const {
    int c = std::memcmp(digest, o.digest, N);
    return c < 0 || (c == 0 && name < o.name);  // equal digests keep the order of their lines
  }
};
// The structs must have no padding, since they are laid straight over records of digest plus 8
// bytes.
static_assert(sizeof(Record<16>) == 24 && sizeof(Record<20>) == 28 && sizeof(Record<32>) == 40);

// Lays the records out in place by the first byte of their digest (digests are spread evenly),
// and adds a job per run of one first byte that sorts it; the runs are then sorted apart.
template <std::size_t N>
void spread(std::vector<std::uint8_t>& r, std::vector<std::function<void()>>& jobs) {
  auto* p = reinterpret_cast<Record<N>*>(r.data());
  const std::size_t n = r.size() / sizeof(Record<N>);
  std::size_t end[256] = {}, next[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++end[p[i].digest[0]];
  // Turns the counts into bounds: with 3 records under byte 0 and 2 under byte 1, the runs are 0
  // to 3 and 3 to 5. next[b] is the first slot of run b not yet settled.
  for (std::size_t b = 0, at = 0; b < 256; ++b) {
    next[b] = at;
    at += end[b];
    end[b] = at;
  }
  for (std::size_t b = 0; b < 256; ++b) {
    const std::size_t from = b ? end[b - 1] : 0;
    // Each swap puts one record into its final run and brings another into this slot, which is
    // then looked at in turn. Runs before b are already full, so a record out of place belongs to
    // a later one.
    while (next[b] < end[b]) {
      const unsigned d = p[next[b]].digest[0];
      if (d == b)
        ++next[b];
      else
        std::swap(p[next[b]], p[next[d]++]);
    }
    if (end[b] - from > 1) jobs.push_back([p, from, to = end[b]] { std::sort(p + from, p + to); });
  }
}

}  // namespace

// The jobs hold references and pointers into the member vectors, so all must be done before this
// returns. They can run at once because each touches its own size list or its own run of records.
void HashTable::sort() {
  std::vector<std::function<void()>> jobs;
  for (int t = 0; t < kTables; ++t) {
    auto& r = ownRecords_[t];
    const std::size_t rs = recordSize(t), ds = digestSize(t), n = r.size() / rs;
    // The sizes are taken before the records move; their order does not matter.
    auto& sz = ownSizes_[t];
    sz.clear();
    sz.reserve(n);
    for (std::size_t i = 0; i < n; ++i) sz.push_back(load32(r.data() + i * rs + ds));
    jobs.push_back([&sz] {
      std::sort(sz.begin(), sz.end());
      sz.erase(std::unique(sz.begin(), sz.end()), sz.end());
      sz.shrink_to_fit();
    });
    if (ds == 16) spread<16>(r, jobs);
    else if (ds == 20) spread<20>(r, jobs);
    else spread<32>(r, jobs);
  }
  sideBySide(jobs.size(), coresUpTo(8), [&](std::size_t k) { jobs[k](); });
  // The views are set after the jobs, as shrink_to_fit may move a size list.
  for (int t = 0; t < kTables; ++t) {
    records_[t] = ownRecords_[t];
    sizes_[t] = ownSizes_[t];
  }
  names_ = ownView();
  sorted_ = true;
}

// Counts an owning table from its storage, since the views are empty between an add and the next
// sort().
std::size_t HashTable::size() const {
  std::size_t n = 0;
  for (int t = 0; t < kTables; ++t)
    n += (owned_ ? ownRecords_[t].size() : records_[t].size()) / recordSize(t);
  return n;
}

std::size_t HashTable::count(HashSignature::Scope scope) const {
  std::size_t n = 0;
  for (int k = 0; k < 3; ++k) {
    const int t = int(scope) * 3 + k;
    n += (owned_ ? ownRecords_[t].size() : records_[t].size()) / recordSize(t);
  }
  return n;
}

bool HashTable::wants(HashSignature::Scope scope, HashSignature::Kind kind,
                      std::optional<std::uint64_t> size) const {
  const auto s = sizes(tableOf(scope, kind));
  if (s.empty()) return false;
  // The sizes ascend and kAnySize is the largest 32-bit value, so if present it is last.
  if (!size || s.back() == kAnySize) return true;
  // The bound is tested before the cast: 4294967396 would otherwise be cut to 100 and could match
  // a record of that size.
  return *size < kAnySize && std::binary_search(s.begin(), s.end(), std::uint32_t(*size));
}

std::uint64_t HashTable::largestSize(HashSignature::Scope scope, HashSignature::Kind kind) const {
  const auto s = sizes(tableOf(scope, kind));
  return s.empty() ? 0 : s.back();
}

// The names returned are views into the table's name block, valid only while that block stays in
// place.
std::vector<std::string_view> HashTable::find(HashSignature::Scope scope, HashSignature::Kind kind,
                                              std::span<const std::uint8_t> digest,
                                              std::uint64_t size) const {
  std::vector<std::string_view> out;
  const int t = tableOf(scope, kind);
  const std::size_t rs = recordSize(t), ds = digestSize(t);
  if (digest.size() != ds) return out;
  const auto r = records(t);
  std::size_t lo = 0, hi = r.size() / rs;
  // Finds the first record whose digest is not below the one sought, so that the loop after it
  // meets the whole run of equal digests.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (std::memcmp(r.data() + mid * rs, digest.data(), ds) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (std::size_t i = lo; i < r.size() / rs && std::memcmp(r.data() + i * rs, digest.data(), ds) == 0; ++i) {
    const auto s = load32(r.data() + i * rs + ds);
    // The stored size is widened to 64 bits here, so data of 4 GiB or more matches only records
    // for any size.
    if (s != kAnySize && s != size) continue;
    const auto at = load32(r.data() + i * rs + ds + 4);
    // read() checks the lengths of the parts but not each record's name offset, so it is checked
    // here.
    if (at >= names_.size()) continue;
    out.push_back(names_.substr(at, names_.find('\0', at) - at));
  }
  return out;
}

// Lists records in their present order, and operator== compares these lists, so two tables with
// the same signatures in another order are unequal.
std::vector<HashSignature> HashTable::all() const {
  std::vector<HashSignature> out;
  const std::string_view names = owned_ ? ownView() : names_;
  for (int t = 0; t < kTables; ++t) {
    const std::size_t rs = recordSize(t), ds = digestSize(t);
    const auto r = owned_ ? std::span<const std::uint8_t>(ownRecords_[t]) : records(t);
    for (std::size_t i = 0; i + rs <= r.size(); i += rs) {
      HashSignature h;
      h.scope = HashSignature::Scope(t / 3);
      h.kind = HashSignature::Kind(t % 3);
      h.digest.assign(r.data() + i, r.data() + i + ds);
      const auto s = load32(r.data() + i + ds);
      if (s != kAnySize) h.size = s;
      const auto at = load32(r.data() + i + ds + 4);
      if (at < names.size()) h.name = std::string(names.substr(at, names.find('\0', at) - at));
      out.push_back(std::move(h));
    }
  }
  return out;
}

// Writes the views, so the table must be sorted first. A header of 25 numbers (12 pairs of
// lengths, then the names' length) comes before the data, in the machine's byte order.
void HashTable::write(const std::function<void(std::span<const std::uint8_t>)>& sink,
                      std::size_t& offset) const {
  static const std::uint8_t kZeros[8] = {};
  auto put = [&](const void* p, std::size_t n) {
    if (n) sink({static_cast<const std::uint8_t*>(p), n});
    offset += n;
  };
  auto pad = [&] {
    // At offset 21 this adds 3 zero bytes to reach 24; read() rounds up in the same way.
    if (offset % 8) put(kZeros, 8 - offset % 8);
  };
  auto put64 = [&](std::uint64_t v) { put(&v, 8); };
  pad();
  for (int t = 0; t < kTables; ++t) {
    put64(records_[t].size());
    // Records are measured in bytes but sizes in elements, which is why read() multiplies only the
    // latter by 4.
    put64(sizes_[t].size());
  }
  put64(names_.size());
  for (int t = 0; t < kTables; ++t) {
    put(records_[t].data(), records_[t].size());
    pad();
    put(sizes_[t].data(), sizes_[t].size() * 4);
    pad();
  }
  put(names_.data(), names_.size());
  pad();
}

// On failure `used` is left as it was. The order of the records is not checked: sorted_ keeps its
// default of true, so lookups rely on bytes written from a sorted table.
std::optional<HashTable> HashTable::read(std::span<const std::uint8_t> bytes, std::size_t& used) {
  std::size_t at = (used + 7) / 8 * 8;
  auto get64 = [&](std::uint64_t& v) {
    if (at + 8 > bytes.size()) return false;
    std::memcpy(&v, bytes.data() + at, 8);
    at += 8;
    return true;
  };
  std::uint64_t rec[kTables], siz[kTables], names = 0;
  for (int t = 0; t < kTables; ++t)
    if (!get64(rec[t]) || !get64(siz[t])) return std::nullopt;
  if (!get64(names)) return std::nullopt;
  HashTable h;
  h.owned_ = false;
  auto take = [&](std::uint64_t n) -> std::optional<std::span<const std::uint8_t>> {
    // Compared by subtraction, as at + n could wrap for a huge n; `at` never exceeds the size
    // here.
    if (n > bytes.size() - at) return std::nullopt;
    auto s = bytes.subspan(at, n);
    at = (at + n + 7) / 8 * 8;
    if (at > bytes.size()) return std::nullopt;
    return s;
  };
  for (int t = 0; t < kTables; ++t) {
    // Bounding the count first keeps siz[t] * 4 from overflowing.
    if (rec[t] % recordSize(t) || siz[t] > (bytes.size() / 4)) return std::nullopt;
    auto r = take(rec[t]);
    auto s = take(siz[t] * 4);
    if (!r || !s) return std::nullopt;
    h.records_[t] = *r;
    // Offsets are multiples of 8 from the start of `bytes`, so `bytes` itself must begin at an
    // address aligned for 32-bit values.
    h.sizes_[t] = {reinterpret_cast<const std::uint32_t*>(s->data()), std::size_t(siz[t])};
    // sort() yields at least one size for a table with records and none for an empty one, so a
    // mismatch means the parts do not belong together.
    if ((rec[t] == 0) != (siz[t] == 0)) return std::nullopt;
  }
  auto n = take(names);
  if (!n) return std::nullopt;
  h.names_ = {reinterpret_cast<const char*>(n->data()), n->size()};
  used = at;
  return h;
}

}  // namespace fenru::scanner
