/*
 * Keeps the environment as an ordered list of name and value pairs that lookups search from the
 * front. fromProcess copies environ, so later set and unset calls change only the copy, and
 * toStrings turns it back into NAME=value form.
 */
#include "dos/environment.h"

#include <strings.h>

extern char** environ;

namespace fenru {

namespace {
bool sameIgnoreCase(std::string_view a, std::string_view b) {
  // The size test comes first so that PATH does not match PATHEXT and neither view is read past
  // its end.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

Environment Environment::fromProcess() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Only the first = splits, so A=B=C gives A the value B=C.
    if (eq == std::string_view::npos || eq == 0) continue;
    env.entries_.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

Environment Environment::fromList(std::vector<std::pair<std::string, std::string>> entries) {
  Environment env;
  env.entries_ = std::move(entries);
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::string> Environment::getIgnoreCase(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (sameIgnoreCase(k, name)) return v;
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  for (auto& [k, v] : entries_)
    if (k == name) {
      // A replaced entry keeps its place in the order.
      v = std::string(value);
      return;
    }
  entries_.emplace_back(std::string(name), std::string(value));
}

void Environment::unset(std::string_view name, bool ignoreCase) {
  std::erase_if(entries_, [&](const auto& kv) {
    return ignoreCase ? sameIgnoreCase(kv.first, name) : kv.first == name;
  });
}

std::vector<std::string> Environment::toStrings() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out.push_back(k + "=" + v);
  return out;
}

}  // namespace fenru
