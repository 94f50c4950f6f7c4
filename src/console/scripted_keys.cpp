/*
 * Plays back queued keys and child input in order, and turns what a child left unread into keys
 * again.
 */
#include "console/scripted_keys.h"

#include <utility>

#include "console/key_decoder.h"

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

void ScriptedKeys::unreadChildInput(const std::string& bytes) {
  KeyDecoder decoder;
  for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c));
  // Lets the Esc timeout pass at once, so a half sequence at the end is not left waiting in this
  // short-lived decoder.
  decoder.elapse(KeyDecoder::kEscTimeoutMs);
  std::vector<std::string> back;
  while (auto key = decoder.next()) back.push_back(std::move(*key));
  // Inserted as one block, which keeps the typed order ahead of the script.
  keys_.insert(keys_.begin(), back.begin(), back.end());
}

}  // namespace fenru
