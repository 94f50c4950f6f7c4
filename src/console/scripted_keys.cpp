#include "console/scripted_keys.h"

#include <utility>

namespace fenru {

ScriptedKeys::ScriptedKeys(std::vector<std::string> keys) {
  for (auto& k : keys) keys_.push_back(std::move(k));
}

void ScriptedKeys::push(std::string key) { keys_.push_back(std::move(key)); }

void ScriptedKeys::pushChild(std::string bytes) { child_.push_back(std::move(bytes)); }

std::string ScriptedKeys::readKey(int) {
  if (keys_.empty()) throw KeysExhausted{};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::string ScriptedKeys::readChildInput(int) {
  if (child_.empty()) return "";
  std::string bytes = std::move(child_.front());
  child_.pop_front();
  return bytes;
}

}  // namespace fenru
