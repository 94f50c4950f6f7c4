#pragma once

#include <string_view>

namespace fenru {

// Keys as readKey gives them: one character, or character 0 and a scan code.
namespace key {
inline constexpr std::string_view kEsc = "\x1B";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kUp{"\0H", 2};
inline constexpr std::string_view kDown{"\0P", 2};
inline constexpr std::string_view kPageUp{"\0I", 2};
inline constexpr std::string_view kPageDown{"\0Q", 2};
inline constexpr std::string_view kHome{"\0G", 2};
inline constexpr std::string_view kEnd{"\0O", 2};
}  // namespace key

// A key's first character code, as screens that look only at it compare (an extended key
// gives 0); -1 for no key.
namespace keycode {
inline constexpr int kEsc = 27;
inline constexpr int kEnter = 13;
}  // namespace keycode

inline int firstCode(std::string_view key) {
  return key.empty() ? -1 : static_cast<unsigned char>(key[0]);
}

// Whether a key is that letter (given in upper case) in either case; an extended key never is.
constexpr bool isLetter(std::string_view key, char upper) {
  return key.size() == 1 && (key[0] == upper || key[0] == upper - 'A' + 'a');
}

// A key's last character code: for an extended key its scan code, which screens that look
// only at it take from a plain key of that code too; -1 for no key.
inline int lastCode(std::string_view key) {
  return key.empty() ? -1 : static_cast<unsigned char>(key.back());
}

// Scan codes of the extended keys, as lastCode gives them.
namespace scancode {
inline constexpr int kUp = 72;
inline constexpr int kDown = 80;
}  // namespace scancode

}  // namespace fenru
