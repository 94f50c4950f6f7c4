/*
 * Builds small PE files in memory for tests. PeFixture holds the header values, sections,
 * directories and raw patches as plain fields, and bytes() lays them out as a file image.
 * withImports and withVersionInfo each encode one structure, an import table or a version
 * resource, and return a PeFixture that carries it as a patch at file offset 0x400, mapped at rva
 * 0x2000. A test can still change the returned fields before it calls bytes().
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fenru::scanner::test {

// A small PE file for tests, headers as the other scanner's section rules need them.
struct PeFixture {
  struct Section {
    std::string name;
    std::uint32_t virtualSize, rva, rawSize, rawOffset;
  };
  // Written to the section table in this order, without sorting or checks, so overlapping or
  // out-of-range sections can be made on purpose.
  std::vector<Section> sections;
  std::uint32_t entry = 0x1000;
  std::uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000;
  bool plus = false;
  // The position is the directory's index: 1 is imports, 2 is resources. At most 16 fit before the
  // section table; those not given stay zero.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;  // rva, size
  std::size_t size = 0;  // 0: up to the end of the last section
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> patches;  // bytes at file offsets

  std::vector<std::uint8_t> bytes() const {
    // A size of 0 takes the furthest end of raw data among the sections, whatever their order.
    std::size_t end = size;
    if (!end)
      for (const auto& s : sections) end = std::max<std::size_t>(end, s.rawOffset + s.rawSize);
    // At least 0x400 bytes, so the headers and up to 17 section rows can be written even when the
    // finished file is to be shorter.
    std::vector<std::uint8_t> b(std::max<std::size_t>(end, 0x400));
    // Writes the low n bytes of v, least significant first.
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'M';
    b[1] = 'Z';
    put(0x3c, 0x40, 4);
    put(0x40, 0x4550, 4);  // "PE\0\0"
    put(0x44, plus ? 0x8664 : 0x14c, 2);
    put(0x46, sections.size(), 2);
    const std::size_t optSize = plus ? 0xf0 : 0xe0;
    put(0x54, optSize, 2);
    // The PE signature at 0x40 takes 4 bytes and the file header 20, which puts the optional
    // header at 0x58.
    const std::size_t opt = 0x58;
    put(opt, plus ? 0x20b : 0x10b, 2);
    put(opt + 16, entry, 4);
    put(opt + 32, sectionAlignment, 4);
    put(opt + 36, fileAlignment, 4);
    put(opt + 60, 0x200, 4);  // SizeOfHeaders
    // PE32+ has wider fields, so its directory count sits 16 bytes further on. The entries follow
    // the count directly, 8 bytes each.
    const std::size_t dirs = plus ? opt + 108 : opt + 92;
    put(dirs, 16, 4);
    for (std::size_t i = 0; i < directories.size(); ++i) {
      put(dirs + 4 + 8 * i, directories[i].first, 4);
      put(dirs + 8 + 8 * i, directories[i].second, 4);
    }
    std::size_t row = opt + optSize;
    for (const auto& s : sections) {
      // A name of eight characters or more fills the field with no terminator; anything longer is
      // cut.
      for (std::size_t i = 0; i < s.name.size() && i < 8; ++i) b[row + i] = std::uint8_t(s.name[i]);
      put(row + 8, s.virtualSize, 4);
      put(row + 12, s.rva, 4);
      put(row + 16, s.rawSize, 4);
      put(row + 20, s.rawOffset, 4);
      row += 40;
    }
    // Cuts the image back to the wanted size, which may truncate the headers. With neither a size
    // nor section data it stays at 0x400 bytes.
    b.resize(end ? end : b.size());
    // Patches go in last, so they can overwrite headers as well as section data, and one that
    // reaches past the end makes the file longer.
    for (const auto& [at, bytes] : patches) {
      if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    }
    return b;
  }
};

}  // namespace fenru::scanner::test

namespace fenru::scanner::test {

// An import table at rva 0x2000 (file offset 0x400) of a PE32 with .text and .idata; a function
// is a name or, as a number, an ordinal.
struct Import {
  std::string dll;
  std::vector<std::string> functions;  // "#N" imports ordinal N
};
inline PeFixture withImports(const std::vector<Import>& imports) {
  constexpr std::uint32_t rva = 0x2000;
  // Zero-filled, which supplies the string terminators, the hints and the empty entries that close
  // each table. All the import data must fit in these 0x1000 bytes.
  std::vector<std::uint8_t> body(0x1000);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  // The descriptors come first, 20 bytes each with an empty one at the end. For one DLL "a.dll"
  // importing "f", the lookup table is at 40, the DLL name at 48 and the function entry at 54, so
  // the table holds 0x2036.
  std::size_t pos = 20 * (imports.size() + 1);
  for (std::size_t d = 0; d < imports.size(); ++d) {
    const auto& imp = imports[d];
    const std::size_t table = pos;
    pos += 4 * (imp.functions.size() + 1);
    const std::size_t name = pos;
    std::copy(imp.dll.begin(), imp.dll.end(), body.begin() + std::ptrdiff_t(pos));
    pos += imp.dll.size() + 1;
    for (std::size_t k = 0; k < imp.functions.size(); ++k) {
      const auto& f = imp.functions[k];
      if (f[0] == '#') {
        // The top bit marks an import by ordinal: "#5" becomes 0x80000005 and needs no name entry.
        put(table + 4 * k, 0x80000000u | std::uint32_t(std::stoul(f.substr(1))));
        continue;
      }
      put(table + 4 * k, rva + std::uint32_t(pos));
      std::copy(f.begin(), f.end(), body.begin() + std::ptrdiff_t(pos + 2));
      // Two bytes of hint, the name and its terminating zero.
      pos += f.size() + 3;
    }
    // The lookup table and the address table of a descriptor point to the same array, as they may
    // in a file that has not been loaded.
    put(20 * d, rva + std::uint32_t(table));
    put(20 * d + 12, rva + std::uint32_t(name));
    put(20 * d + 16, rva + std::uint32_t(table));
  }
  PeFixture pe;
  pe.sections = {{".text", 0x200, 0x1000, 0x200, 0x200}, {".idata", 0x1000, rva, 0x1000, 0x400}};
  pe.directories = {{0, 0}, {rva, std::uint32_t(20 * (imports.size() + 1))}};
  pe.patches = {{0x400, body}};
  return pe;
}

}  // namespace fenru::scanner::test

namespace fenru::scanner::test {

// A PE32 whose resources (rva 0x2000, file offset 0x400) hold one version information block
// with these key/value pairs in one string table.
inline PeFixture withVersionInfo(const std::vector<std::pair<std::string, std::string>>& pairs) {
  using Bytes = std::vector<std::uint8_t>;
  // ASCII to UTF-16LE with a terminating zero.
  auto wide = [](const std::string& s) {
    Bytes b;
    for (char c : s) b.insert(b.end(), {std::uint8_t(c), 0});
    b.insert(b.end(), {0, 0});
    return b;
  };
  auto pad = [](Bytes b) {
    // Rounds up to a multiple of four: 18 becomes 20.
    b.resize((b.size() + 3) & ~std::size_t(3));
    return b;
  };
  auto u16 = [](Bytes& b, std::size_t at, std::size_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
  };
  // A version structure: length, value length, type, key, padding, value, padding, children.
  auto node = [&](const std::string& key, const Bytes& value, int type, const Bytes& children, std::size_t valueLength) {
    Bytes b{0, 0, 0, 0, std::uint8_t(type), 0};
    auto k = wide(key);
    b.insert(b.end(), k.begin(), k.end());
    b = pad(b);
    b.insert(b.end(), value.begin(), value.end());
    if (!children.empty()) b = pad(b);
    b.insert(b.end(), children.begin(), children.end());
    // The length is set before the caller pads the block, so it leaves out trailing padding. Key
    // "k" with value "ab" takes 10 bytes, padded to 12, plus 6 of value: length 18.
    u16(b, 0, b.size());
    u16(b, 2, valueLength);
    return b;
  };
  Bytes strings;
  for (const auto& [k, v] : pairs) {
    // For text the value length counts characters with the terminator, not bytes.
    auto s = pad(node(k, wide(v), 1, {}, v.size() + 1));
    strings.insert(strings.end(), s.begin(), s.end());
  }
  const auto table = pad(node("040904b0", {}, 1, strings, 0));
  const auto fileInfo = pad(node("StringFileInfo", {}, 1, table, 0));
  Bytes fixed(52);
  fixed[0] = 0xbd, fixed[1] = 0x04, fixed[2] = 0xef, fixed[3] = 0xfe;
  const auto info = node("VS_VERSION_INFO", fixed, 0, fileInfo, 52);
  // Type 16 (version), name 1, language 0x409, then the data entry and the data.
  constexpr std::uint32_t rva = 0x2000;
  // Three directory levels of 24 bytes each, a 16-byte header with one entry, then the 16-byte
  // data entry: 88 bytes, with the version block right behind.
  Bytes dir(16 * 3 + 8 * 3 + 16);
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dir[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  const std::uint32_t level2 = 24, level3 = 48, entry = 72;
  for (std::uint32_t at : {0u, level2, level3}) dir[at + 14] = 1;
  // The top bit says that the offset leads to another directory; the last level leaves it clear
  // and points to the data entry.
  u32(16, 16), u32(20, 0x80000000u | level2);
  u32(level2 + 16, 1), u32(level2 + 20, 0x80000000u | level3);
  u32(level3 + 16, 0x409), u32(level3 + 20, entry);
  // Offsets within the tree count from the start of the resources, but the data entry needs an
  // rva: 0x2000 + 88 = 0x2058. It must be worked out before the block is appended, while
  // dir.size() is still 88.
  u32(entry, rva + std::uint32_t(dir.size())), u32(entry + 4, std::uint32_t(info.size()));
  dir.insert(dir.end(), info.begin(), info.end());
  PeFixture pe;
  pe.sections = {{".text", 0x200, 0x1000, 0x200, 0x200}, {".rsrc", 0x1000, rva, 0x1000, 0x400}};
  pe.directories = {{0, 0}, {0, 0}, {rva, std::uint32_t(dir.size())}};
  pe.patches = {{0x400, dir}};
  return pe;
}

}  // namespace fenru::scanner::test
