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
  std::vector<Section> sections;
  std::uint32_t entry = 0x1000;
  std::uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000;
  bool plus = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;  // rva, size
  std::size_t size = 0;  // 0: up to the end of the last section
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> patches;  // bytes at file offsets

  std::vector<std::uint8_t> bytes() const {
    std::size_t end = size;
    if (!end)
      for (const auto& s : sections) end = std::max<std::size_t>(end, s.rawOffset + s.rawSize);
    std::vector<std::uint8_t> b(std::max<std::size_t>(end, 0x400));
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
    const std::size_t opt = 0x58;
    put(opt, plus ? 0x20b : 0x10b, 2);
    put(opt + 16, entry, 4);
    put(opt + 32, sectionAlignment, 4);
    put(opt + 36, fileAlignment, 4);
    put(opt + 60, 0x200, 4);  // SizeOfHeaders
    const std::size_t dirs = plus ? opt + 108 : opt + 92;
    put(dirs, 16, 4);
    for (std::size_t i = 0; i < directories.size(); ++i) {
      put(dirs + 4 + 8 * i, directories[i].first, 4);
      put(dirs + 8 + 8 * i, directories[i].second, 4);
    }
    std::size_t at = opt + optSize;
    for (const auto& s : sections) {
      for (std::size_t i = 0; i < s.name.size() && i < 8; ++i) b[at + i] = std::uint8_t(s.name[i]);
      put(at + 8, s.virtualSize, 4);
      put(at + 12, s.rva, 4);
      put(at + 16, s.rawSize, 4);
      put(at + 20, s.rawOffset, 4);
      at += 40;
    }
    b.resize(end ? end : b.size());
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
  std::vector<std::uint8_t> body(0x1000);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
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
        put(table + 4 * k, 0x80000000u | std::uint32_t(std::stoul(f.substr(1))));
        continue;
      }
      put(table + 4 * k, rva + std::uint32_t(pos));
      std::copy(f.begin(), f.end(), body.begin() + std::ptrdiff_t(pos + 2));
      pos += f.size() + 3;
    }
    put(20 * d, rva + std::uint32_t(table));
    put(20 * d + 12, rva + std::uint32_t(name));
    put(20 * d + 16, rva + std::uint32_t(table));
  }
  PeFixture pe;
  pe.sections = {{".text", 0x200, 0x1000, 0x200, 0x200}, {".idata", 0x1000, rva, 0x1000, 0x400}};
  pe.directories = {{0, 0}, {rva, std::uint32_t(20 * imports.size())}};
  pe.patches = {{0x400, body}};
  return pe;
}

}  // namespace fenru::scanner::test
