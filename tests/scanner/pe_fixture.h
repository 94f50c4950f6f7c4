#pragma once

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
    return b;
  }
};

}  // namespace fenru::scanner::test
