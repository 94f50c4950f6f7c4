#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace fenru::fixtures {

// One member of a ustar archive: its 512-byte header, the bytes, padding to 512. claimed: the
// size its header gives, when it lies.
inline std::string tarMember(const std::string& name, const std::string& bytes, std::uint64_t claimed = ~0ull) {
  std::string h(512, '\0');
  name.copy(h.data(), std::min<std::size_t>(name.size(), 99));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011llo",
                static_cast<unsigned long long>(claimed == ~0ull ? bytes.size() : claimed & 077777777777ull));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  std::string out = h + bytes;
  out.append((512 - bytes.size() % 512) % 512, '\0');
  return out;
}

}  // namespace fenru::fixtures
