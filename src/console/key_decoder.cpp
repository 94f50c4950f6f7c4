#include "console/key_decoder.h"

#include <algorithm>

#include "console/cp437.h"

namespace fenru {

namespace {

constexpr char kEsc = 0x1b;
constexpr std::size_t kMaxSequence = 16;  // longer is garbage; it is dropped whole

// Scan codes of the extended keys.
enum Scan : int {
  kF1 = 59, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
  kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
  kPgDn = 81, kIns = 82, kDel = 83, kShiftTab = 15, kF11 = 133, kF12 = 134,
};

// ESC [ n ~, by n.
int tildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF6 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// Final letters shared by CSI and SS3 forms.
int letterKey(char c) {
  switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return 0;
  }
}

int utf8Length(std::uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

}  // namespace

void KeyDecoder::feed(std::uint8_t b) {
  idleMs_ = 0;
  if (buf_.empty()) {
    plain(b);
    return;
  }
  if (buf_[0] != kEsc) {  // inside a UTF-8 character
    if ((b & 0xC0) != 0x80) {
      buf_.clear();  // broken: drop it, and take this byte afresh
      plain(b);
      return;
    }
    buf_ += static_cast<char>(b);
    const auto lead = static_cast<std::uint8_t>(buf_[0]);
    if (static_cast<int>(buf_.size()) < utf8Length(lead)) return;
    char32_t code = lead & (0x7F >> buf_.size());
    for (std::size_t i = 1; i < buf_.size(); ++i) code = (code << 6) | (buf_[i] & 0x3F);
    buf_.clear();
    const int ch = unicodeToCp437(code);
    if (ch >= 0) emit(std::string(1, static_cast<char>(ch)));
    return;
  }
  if (buf_.size() == 1) {
    if (b == '[' || b == 'O') {
      buf_ += static_cast<char>(b);
      return;
    }
    // No key sequence starts so: the Esc was a key of its own, and so is what follows.
    buf_.clear();
    emit(std::string(1, kEsc));
    plain(b);
    return;
  }
  if (buf_[1] == 'O') {
    buf_.clear();
    finishSs3(static_cast<char>(b));
    return;
  }
  // CSI. ESC [ [ x is the linux console's F1-F5.
  if (buf_ == "\x1b[[") {
    buf_.clear();
    if (b >= 'A' && b <= 'E') emitScan(kF1 + (b - 'A'));
    return;
  }
  if (buf_.size() == 2 && b == '[') {
    buf_ += '[';
    return;
  }
  if (b >= 0x40 && b <= 0x7e) {
    finishCsi(static_cast<char>(b));
    buf_.clear();
    return;
  }
  if (b >= 0x20 && b < 0x40) {
    if (buf_.size() < kMaxSequence) buf_ += static_cast<char>(b);
    return;
  }
  buf_.clear();  // a control byte cuts the sequence short; drop it
  plain(b);
}

void KeyDecoder::plain(std::uint8_t b) {
  switch (b) {
    case kEsc: buf_.assign(1, kEsc); return;
    case '\r': case '\n': emit("\r"); return;
    case 0x7f: case '\b': emit("\b"); return;
    case 0: return;
    default: break;
  }
  if (b < 0x80) {
    emit(std::string(1, static_cast<char>(b)));
  } else if (b >= 0xC2 && b <= 0xF4) {
    buf_.assign(1, static_cast<char>(b));
  }
  // other bytes cannot start a character: dropped
}

void KeyDecoder::finishCsi(char final) {
  const std::string params = buf_.substr(2);
  if (params.size() >= kMaxSequence - 2) return;
  if (final == '~') {
    // Saturates well above every number a key uses, so no digit string can overflow it.
    constexpr int kNoKey = 1000;
    int n = 0;
    for (char c : params) {
      if (c < '0' || c > '9') return;  // modifiers or private forms: not keys we know
      n = std::min(kNoKey, n * 10 + (c - '0'));
    }
    if (const int scan = tildeKey(n)) emitScan(scan);
    return;
  }
  if (!params.empty() && params != "1") return;  // Shift, Ctrl and Alt forms
  if (final == 'Z' && params.empty()) {
    emitScan(kShiftTab);
    return;
  }
  if (const int scan = letterKey(final)) emitScan(scan);
}

void KeyDecoder::finishSs3(char final) {
  if (final == 'M') {
    emit("\r");  // keypad Enter in application mode
    return;
  }
  if (const int scan = letterKey(final)) emitScan(scan);
}

void KeyDecoder::elapse(int ms) {
  if (buf_.empty()) return;
  idleMs_ += ms;
  if (idleMs_ < kEscTimeoutMs) return;
  // Nothing more came: what an Esc began was typed by hand.
  if (buf_[0] == kEsc && buf_.size() <= 2) {
    emit(std::string(1, kEsc));
    if (buf_.size() == 2) emit(std::string(1, buf_[1]));
  }
  buf_.clear();
  idleMs_ = 0;
}

std::optional<std::string> KeyDecoder::next() {
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace fenru
