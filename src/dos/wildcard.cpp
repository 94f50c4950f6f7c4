#include "dos/wildcard.h"

#include <array>

namespace fenru::dos {

namespace {

constexpr std::size_t kNameLen = 8, kExtLen = 3;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One part (name or extension) into its fixed-width field: '*' fills the rest with '?', and
// whatever follows it in the part is ignored, as the file control block parser does.
void fill(std::string& key, std::string_view part, std::size_t width) {
  std::size_t n = 0;
  for (char c : part) {
    if (n == width) break;
    if (c == '*') {
      while (n < width) key.push_back('?'), ++n;
      break;
    }
    key.push_back(upper(c));
    ++n;
  }
  while (n < width) key.push_back(' '), ++n;
}

}  // namespace

std::string to83Key(std::string_view name) {
  std::string key;
  key.reserve(kNameLen + kExtLen);
  // "." and ".." are folder names of their own, not a name with an extension.
  if (name == "." || name == "..") {
    fill(key, name, kNameLen);
    fill(key, "", kExtLen);
    return key;
  }
  std::size_t dot = name.find('.');
  fill(key, name.substr(0, dot), kNameLen);
  fill(key, dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1), kExtLen);
  return key;
}

bool hasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool matches83(std::string_view pattern, std::string_view name) {
  const std::string p = to83Key(pattern), n = to83Key(name);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

}  // namespace fenru::dos
