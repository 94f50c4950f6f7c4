/*
 * Turns a key script into key strings in one left-to-right pass, looking braced names up in a
 * fixed table. The first bad name ends the parse with an error, so the caller gets the full list
 * or none of it.
 */
#include "tools/snapshot/key_script.h"

#include <array>
#include <cctype>

#include "console/scripted_keys.h"

namespace fenru {

namespace {

struct NamedKey {
  std::string_view name;  // lower case
  std::string key;
};

// Zero byte, then scan code; a plain "\0" literal would convert to an empty string.
std::string extended(char scan) { return std::string(1, '\0') + scan; }

const std::array<NamedKey, 22>& namedKeys() {
  static const std::array<NamedKey, 22> table{{
      {"enter", keys::kEnter},      {"esc", keys::kEsc},        {"up", keys::kUp},
      {"down", keys::kDown},        {"left", keys::kLeft},      {"right", keys::kRight},
      {"pgup", keys::kPgUp},        {"pgdn", keys::kPgDn},      {"home", keys::kHome},
      {"end", keys::kEnd},          {"backspace", keys::kBackspace}, {"tab", "\t"},
      {"f1", extended(59)},         {"f2", extended(60)},       {"f3", extended(61)},
      {"f4", extended(62)},         {"f5", extended(63)},       {"f6", extended(64)},
      {"f7", extended(65)},         {"f8", extended(66)},       {"f9", extended(67)},
      {"f10", extended(68)},
  }};
  return table;
}

}  // namespace

Result<std::vector<std::string>> parseKeyScript(std::string_view script) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      out.emplace_back(1, script[i]);
      continue;
    }
    // Tested before the search for "}", or "{{" would be read as the start of a name.
    if (i + 1 < script.size() && script[i + 1] == '{') {
      out.emplace_back("{");
      ++i;
      continue;
    }
    const auto close = script.find('}', i);
    if (close == std::string_view::npos) return Error{"unclosed key name in: " + std::string(script)};
    std::string name;
    for (char c : script.substr(i + 1, close - i - 1))
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool found = false;
    for (const auto& k : namedKeys()) {
      if (k.name == name) {
        out.push_back(k.key);
        found = true;
        break;
      }
    }
    // "{}" ends here too, as no entry has an empty name.
    if (!found) return Error{"unknown key name: {" + name + "}"};
    // The loop's ++i then steps past the brace: for "{Up}" at 0, close is 3 and reading resumes at
    // 4.
    i = close;
  }
  return out;
}

}  // namespace fenru
