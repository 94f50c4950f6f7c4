#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenru {

// An ordered environment (DOS keeps SET order). No globals: main snapshots the process
// environment once and passes it down.
class Environment {
 public:
  Environment() = default;
  static Environment fromProcess();                       // environ, in order
  static Environment fromList(std::vector<std::pair<std::string, std::string>> entries);

  // Exact-case lookup (the front end's environmentValue).
  std::optional<std::string> get(std::string_view name) const;
  // Case-insensitive lookup (the interpreter's %NAME% expansion); first match wins.
  std::optional<std::string> getIgnoreCase(std::string_view name) const;
  // Replaces an entry of the same exact name, or appends a new one at the end.
  void set(std::string_view name, std::string_view value);
  // Removes entries of that name, matched case-insensitively when ignoreCase.
  void unset(std::string_view name, bool ignoreCase = false);

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::vector<std::string> toStrings() const;             // "NAME=value", for execve

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace fenru
