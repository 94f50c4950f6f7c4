/*
 * Walks the resource tree of a PE image down to its version resources and cuts out their string
 * pairs as raw bytes. keepVersionParts has to run before the resource section streams past;
 * versionInfo then reads from the kept bytes. Its path goes from the directory levels to each
 * version block, its string tables and their pairs. Lengths come from the file and are held
 * against the enclosing structure; a damaged one ends the walk there, but pairs already found
 * stay.
 */
#include "tools/scanner/pe_version.h"

#include <string>

namespace fenru::scanner {

namespace {

constexpr std::uint32_t kVersionType = 16;  // RT_VERSION
constexpr std::size_t kMaxEntries = 4096;   // per resource directory
constexpr std::size_t kMaxPairs = 4096;

// Little-endian: the bytes 34 12 give 0x1234. There is no bounds check, so the caller must have
// made sure that n bytes lie at `at`.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t(3); }

// A version structure's key, read at `at` of b (after its three 16-bit fields), as ASCII.
std::string keyAt(std::span<const std::uint8_t> b, std::size_t at, std::size_t end, std::size_t& after) {
  // Without a NUL before end, after becomes end. A character beyond ASCII turns into '?', so such
  // a key cannot equal the names it is compared with.
  std::string key;
  for (std::size_t i = at; i + 1 < end; i += 2) {
    const std::uint32_t c = le(b, i, 2);
    if (c == 0) {
      after = i + 2;
      return key;
    }
    key += c < 0x80 ? char(c) : '?';
  }
  after = end;
  return key;
}

// The String structures of one StringTable: each pair with a value, from its key on.
void strings(std::span<const std::uint8_t> b, std::size_t from, std::size_t end,
             std::vector<std::vector<std::uint8_t>>& out) {
  for (std::size_t at = from; at + 6 <= end && out.size() < kMaxPairs;) {
    const std::size_t length = le(b, at, 2);
    // Six bytes are the three 16-bit fields; a smaller length, such as 0, could keep the loop from
    // moving on.
    if (length < 6 || length > end - at) return;
    // A length of 45 at offset 100 runs to 148 with its padding, but not past the table's end.
    const std::size_t next = std::min(end, at + align4(length));
    std::size_t keyEnd = 0;
    keyAt(b, at + 6, next, keyEnd);
    const std::size_t value = align4(keyEnd);
    // An empty value leaves the pair out.
    if (value + 2 <= next && le(b, value, 2) != 0)
      out.emplace_back(b.begin() + std::ptrdiff_t(at + 6), b.begin() + std::ptrdiff_t(next));
    at = next;
  }
}

void versionBlock(std::span<const std::uint8_t> b, std::vector<std::vector<std::uint8_t>>& out) {
  if (b.size() < 6) return;
  const std::size_t total = std::min<std::size_t>(le(b, 0, 2), b.size());
  std::size_t after = 0;
  if (keyAt(b, 6, total, after) != "VS_VERSION_INFO") return;
  // With the usual 52 bytes of fixed information: the key ends at 38, the value starts at 40, and
  // the first child lies at 92.
  std::size_t at = align4(align4(after) + le(b, 2, 2));  // past the fixed file information
  for (; at + 6 <= total;) {
    const std::size_t length = le(b, at, 2);
    if (length < 6 || length > total - at) return;
    const std::size_t end = at + length;
    std::size_t keyEnd = 0;
    if (keyAt(b, at + 6, end, keyEnd) == "StringFileInfo")
      for (std::size_t t = align4(keyEnd); t + 6 <= end;) {
        const std::size_t tableLength = le(b, t, 2);
        // Ends only this block's tables; the outer loop still goes on to the next block.
        if (tableLength < 6 || tableLength > end - t) break;
        std::size_t tableKeyEnd = 0;
        keyAt(b, t + 6, t + tableLength, tableKeyEnd);
        strings(b, align4(tableKeyEnd), t + tableLength, out);
        t += align4(tableLength);
      }
    at += align4(length);
  }
}

// Every version resource's data: the directory's three levels (type, name, language).
void resources(const PeLayout& pe, const PeParts& parts, std::uint32_t base, std::uint32_t dir, int level,
               bool version, std::vector<std::vector<std::uint8_t>>& out) {
  auto head = imageBytes(pe, parts, std::uint64_t(base) + dir, 16);
  if (!head) return;
  // The header counts named entries at 12 and numbered ones at 14; both kinds follow it in one
  // array.
  const std::size_t count = std::min<std::size_t>(std::size_t(le(*head, 12, 2)) + le(*head, 14, 2), kMaxEntries);
  for (std::size_t i = 0; i < count && out.size() < kMaxPairs; ++i) {
    auto e = imageBytes(pe, parts, std::uint64_t(base) + dir + 16 + 8 * i, 8);
    if (!e) return;
    const std::uint32_t id = le(*e, 0, 4), target = le(*e, 4, 4);
    if (level == 0 && ((id & 0x80000000u) || id != kVersionType)) continue;
    // The high bit marks a subdirectory. Stopping at level 2 also ends a directory that points
    // back to itself.
    if (target & 0x80000000u) {
      if (level < 2) resources(pe, parts, base, target & 0x7fffffffu, level + 1, true, out);
      continue;
    }
    if (level != 2 || !version) continue;
    auto data = imageBytes(pe, parts, std::uint64_t(base) + target, 16);
    if (!data) continue;
    // This is an address in the image, while target counts from the start of the resource
    // directory.
    const std::uint32_t rva = le(*data, 0, 4), size = le(*data, 4, 4);
    if (auto bytes = imageBytes(pe, parts, rva, size)) versionBlock(*bytes, out);
  }
}

}  // namespace

void keepVersionParts(const PeLayout& pe, PeParts& parts) {
  const auto dir = pe.directory(PeLayout::kResources);
  if (pe.valid && dir.rva) parts.keepSectionOf(pe, dir.rva);
}

std::vector<std::vector<std::uint8_t>> versionInfo(const PeLayout& pe, const PeParts& parts) {
  std::vector<std::vector<std::uint8_t>> out;
  const auto dir = pe.directory(PeLayout::kResources);
  if (pe.valid && dir.rva) resources(pe, parts, dir.rva, 0, 0, false, out);
  return out;
}

}  // namespace fenru::scanner
