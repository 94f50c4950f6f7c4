/*
 * Plays back keys from three queues: readKey drains kept_ before keys_, while readChildInput takes
 * one child_ entry per call and splits its keys between the child and kept_.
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

namespace {

std::vector<std::string> decoded(const std::string& bytes) {
  KeyDecoder decoder;
  for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c));
  // No more bytes will follow, so passing the full timeout turns a trailing lone Esc into a key.
  decoder.elapse(KeyDecoder::kEscTimeoutMs);
  std::vector<std::string> keys;
  while (auto key = decoder.next()) keys.push_back(std::move(*key));
  return keys;
}

}  // namespace

std::string ScriptedKeys::readKey(int) {
  if (!kept_.empty()) {
    std::string key = std::move(kept_.front());
    kept_.pop_front();
    return key;
  }
  if (keys_.empty()) throw KeysExhausted{};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::string ScriptedKeys::readChildInput(int) {
  if (child_.empty()) return "";
  std::string child;
  for (std::string& key : decoded(child_.front())) {
    // An entry "a\x03" returns "\x03" and leaves "a" for readKey.
    if (KeyDecoder::forChild(key))
      child += key;
    else
      kept_.push_back(std::move(key));
  }
  child_.pop_front();
  return child;
}

void ScriptedKeys::unreadChildInput(const std::string& bytes) {
  // No forChild test here: an Esc the child left unread becomes readKey's, behind keys kept
  // earlier.
  for (std::string& key : decoded(bytes)) kept_.push_back(std::move(key));
}

}  // namespace fenru
