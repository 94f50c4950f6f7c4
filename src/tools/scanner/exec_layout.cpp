/*
 * Works out where an executable's sections lie in the file and which file offset its entry point
 * is taken to be. A PE arrives already parsed and is only converted; ELF and Mach-O are read from
 * the first bytes in head, with fetch turning to the caller's reader for a table beyond them.
 * Fields checks no bounds, so the parsers test entry sizes and counts before picking numbers out
 * of a table.
 */
#include "tools/scanner/exec_layout.h"

#include <algorithm>
#include <cstring>

namespace fenru::scanner {

namespace {

// Tables larger than this are taken as damage, not read.
constexpr std::uint64_t kMaxTable = 4u << 20;

// A range is copied from head only when it lies there whole; one that merely starts in it is read
// entirely through more. Nullopt covers a table over the limit, no reader and a failed read alike.
std::optional<std::vector<std::uint8_t>> fetch(std::span<const std::uint8_t> head, const ReadAt& more,
                                               std::uint64_t at, std::uint64_t n) {
  if (n > kMaxTable) return std::nullopt;
  std::vector<std::uint8_t> out(n);
  // Comparing n with what is left, not at + n with the size, keeps a huge offset from wrapping
  // round.
  if (at <= head.size() && n <= head.size() - at) {
    std::copy_n(head.begin() + std::ptrdiff_t(at), n, out.begin());
    return out;
  }
  if (!more || !more(at, out)) return std::nullopt;
  return out;
}

// Fixed-size fields in either byte order, bounds checked by the caller.
struct Fields {
  const std::uint8_t* p;
  bool big;
  std::uint64_t get(std::size_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      // Most significant byte first in either order: little-endian bytes 34 12 are read as p[1],
      // then p[0], giving 0x1234.
      const int k = big ? i : n - 1 - i;
      v = v << 8 | p[at + std::size_t(k)];
    }
    return v;
  }
};

// The ELF identification: 64 bits (wide) and byte order; nullopt when the bytes are not ELF.
struct ElfIdent {
  bool wide, big;
};
std::optional<ElfIdent> elfIdent(std::span<const std::uint8_t> head) {
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  if (head.size() < 16 || std::memcmp(head.data(), "\x7f" "ELF", 4) != 0) return std::nullopt;
  if ((head[4] != 1 && head[4] != 2) || (head[5] != 1 && head[5] != 2)) return std::nullopt;
  return ElfIdent{head[4] == 2, head[5] == 2};
}

// The fields of an ELF header (52 or 64 bytes at p) that locate its two tables.
struct ElfHeader {
  std::uint64_t entry, phoff, shoff, phentsize, phnum, shentsize, shnum;
};
ElfHeader elfHeader(const std::uint8_t* p, ElfIdent id) {
  const Fields h{p, id.big};
  const int word = id.wide ? 8 : 4;
  const std::size_t at = id.wide ? 54 : 42;  // e_phentsize, e_phnum, e_shentsize, e_shnum
  return {h.get(24, word), h.get(id.wide ? 32 : 28, word), h.get(id.wide ? 40 : 32, word),
          h.get(at, 2), h.get(at + 2, 2), h.get(at + 4, 2), h.get(at + 6, 2)};
}

}  // namespace

ExecLayout layoutOf(const PeLayout& pe) {
  ExecLayout l;
  if (!pe.valid) return l;
  l.entryKnown = true;
  l.entryOffset = pe.entryOffset;
  for (const auto& s : pe.sections) l.sections.push_back({s.offset, s.size});
  return l;
}

std::optional<ExecLayout> parseElf(std::span<const std::uint8_t> head, const ReadAt& more) {
  const auto id = elfIdent(head);
  if (!id) return std::nullopt;
  const bool wide = id->wide, big = id->big;
  auto header = fetch(head, more, 0, wide ? 64 : 52);
  if (!header) return std::nullopt;
  const int word = wide ? 8 : 4;
  const auto [entry, phoff, shoff, phentsize, phnum, shentsize, shnum] = elfHeader(header->data(), *id);

  ExecLayout l;
  l.entryKnown = true;  // without program headers: the first byte
  if (phnum > 0) {
    if (phentsize < (wide ? 56u : 32u)) return std::nullopt;
    // Both factors are 16-bit fields, so the product cannot overflow; fetch refuses one above
    // kMaxTable.
    auto table = fetch(head, more, phoff, phnum * phentsize);
    if (!table) return std::nullopt;
    bool mapped = false;
    for (std::uint64_t i = 0; i < phnum && !mapped; ++i) {
      const Fields p{table->data() + i * phentsize, big};
      const std::uint64_t offset = p.get(wide ? 8 : 4, word), vaddr = p.get(wide ? 16 : 8, word);
      const std::uint64_t memsz = p.get(wide ? 40 : 20, word);
      // With offset 0x1000, vaddr 0x401000 and memsz 0x500, entry 0x401040 lies 0x40 in and gives
      // file offset 0x1040, while 0x401500 is already outside. The first header that fits wins.
      if (entry < vaddr || entry - vaddr >= memsz) continue;
      const std::uint64_t into = entry - vaddr;
      if (offset > UINT64_MAX - into) continue;
      l.entryOffset = offset + into;
      mapped = true;
    }
    if (!mapped) return std::nullopt;
  }
  if (shnum > 0) {
    if (shentsize < (wide ? 64u : 40u)) return std::nullopt;
    // Usually at the end of the file: when it cannot be read, the sections stay unknown.
    if (auto table = fetch(head, more, shoff, shnum * shentsize)) {
      for (std::uint64_t i = 0; i < shnum; ++i) {
        const Fields s{table->data() + i * shentsize, big};
        l.sections.push_back({s.get(wide ? 24 : 16, word), s.get(wide ? 32 : 20, word)});
      }
    }
  }
  return l;
}

std::uint64_t elfTablesEnd(std::span<const std::uint8_t> head) {
  const auto id = elfIdent(head);
  // 64 bytes cover either header size, as elfHeader reads straight from head here.
  if (head.size() < 64 || !id) return 0;
  const auto h = elfHeader(head.data(), *id);
  // Stops at the largest value instead of wrapping, so an absurd offset cannot pass for a small
  // end.
  auto end = [](std::uint64_t offset, std::uint64_t bytes) {
    return offset > UINT64_MAX - bytes ? UINT64_MAX : offset + bytes;
  };
  return std::max(end(h.phoff, h.phentsize * h.phnum), end(h.shoff, h.shentsize * h.shnum));
}

std::optional<ExecLayout> parseMachO(std::span<const std::uint8_t> head, const ReadAt& more) {
  if (head.size() < 28) return std::nullopt;
  // Read as big-endian whatever the file's order, so a little-endian file shows its magic
  // reversed: 0xcefaedfe for 0xfeedface.
  const std::uint32_t magic = std::uint32_t(Fields{head.data(), true}.get(0, 4));
  bool big = false, wide = false;
  switch (magic) {
    case 0xfeedface: big = true; break;
    case 0xfeedfacf: big = wide = true; break;
    case 0xcefaedfe: break;
    case 0xcffaedfe: wide = true; break;
    default: return std::nullopt;
  }
  const std::size_t headerSize = wide ? 32 : 28;
  auto header = fetch(head, more, 0, headerSize);
  if (!header) return std::nullopt;
  const Fields h{header->data(), big};
  const std::uint64_t ncmds = h.get(16, 4), sizeofcmds = h.get(20, 4);
  auto cmds = fetch(head, more, headerSize, sizeofcmds);
  if (!cmds) return std::nullopt;
  ExecLayout l;
  l.entryKnown = true;
  const std::uint32_t segment = wide ? 0x19 : 0x1;
  const std::size_t segmentSize = wide ? 72 : 56, sectionSize = wide ? 80 : 68;
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < ncmds; ++i) {
    // The subtraction cannot wrap, since cmdsize is checked against what is left before at moves
    // on. Each command uses at least 8 bytes, so an inflated ncmds runs out of table and ends in
    // nullopt.
    if (cmds->size() - at < 8) return std::nullopt;
    const Fields c{cmds->data() + at, big};
    const std::uint64_t cmd = c.get(0, 4), cmdsize = c.get(4, 4);
    if (cmdsize < 8 || cmdsize > cmds->size() - at) return std::nullopt;
    if (cmd == segment) {
      if (cmdsize < segmentSize) return std::nullopt;
      const std::uint64_t nsects = c.get(wide ? 64 : 48, 4);
      // Keeps the section reads below inside this command: a 64-bit one of 232 bytes has room for
      // (232 - 72) / 80 = 2 sections, and a claim of 3 rejects the file.
      if (nsects > (cmdsize - segmentSize) / sectionSize) return std::nullopt;
      for (std::uint64_t k = 0; k < nsects; ++k) {
        const Fields s{cmds->data() + at + segmentSize + k * sectionSize, big};
        const std::uint64_t size = wide ? s.get(40, 8) : s.get(36, 4);
        l.sections.push_back({s.get(wide ? 48 : 40, 4), size});
      }
    }
    at += cmdsize;
  }
  return l;
}

}  // namespace fenru::scanner
