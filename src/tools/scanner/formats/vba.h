#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fenru::scanner {

// A VBA project's compression (a compressed container: chunks of literals and copies within
// 4 KB). `allow` is asked before each piece of output is kept; false stops it. "" when the
// container was read to its end, else why not (what came before stays in `out`).
std::string vbaDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                          const std::function<bool(std::size_t)>& allow);

struct VbaModule {
  std::string name;    // as the project names it
  std::string stream;  // the stream in the VBA storage that holds it
  std::uint32_t offset = 0;  // where its compressed source starts in that stream
};
// The modules a project's (decompressed) "dir" stream lists.
std::vector<VbaModule> vbaModules(std::span<const std::uint8_t> dir);

}  // namespace fenru::scanner
