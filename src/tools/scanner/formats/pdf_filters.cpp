/*
 * Decodes four PDF stream encodings: hex, base 85, LZW and run length. Each decoder takes its
 * whole input at once and writes through Pieces, which gathers the bytes and calls `out` when 64
 * KiB are full or on flush. Once `out` refuses, put returns false and the decoder gives up with an
 * empty string. On bad input the decoders flush before they return the reason, so the output made
 * until then still arrives.
 */
#include "tools/scanner/formats/pdf_filters.h"

#include <vector>

namespace fenru::scanner {

namespace {

// Gathers output and hands it on a piece at a time.
class Pieces {
 public:
  explicit Pieces(const PdfOut& out) : out_(out) { buf_.reserve(kPiece); }
  bool put(std::uint8_t b) {
    buf_.push_back(b);
    return buf_.size() < kPiece || flush();
  }
  bool put(std::span<const std::uint8_t> s) {
    for (auto b : s)
      if (!put(b)) return false;
    return true;
  }
  // An empty buffer causes no call to `out`, and after a refusal `out` is not called again. The
  // buffer is cleared right after the call, so a receiver has to copy what it keeps.
  bool flush() {
    if (buf_.empty() || stopped_) return !stopped_;
    stopped_ = !out_(buf_);
    buf_.clear();
    return !stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  static constexpr std::size_t kPiece = 64u << 10;
  const PdfOut& out_;
  std::vector<std::uint8_t> buf_;
  bool stopped_ = false;
};

bool pdfSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decodeAsciiHex(std::span<const std::uint8_t> in, const PdfOut& out) {
  Pieces p(out);
  // -1 means no digit is waiting. "4A 6>" gives 0x4A, then 0x60 from the leftover digit.
  int high = -1;
  for (auto c : in) {
    if (c == '>') break;
    if (pdfSpace(c)) continue;
    const int v = hexValue(c);
    if (v < 0) {
      p.flush();
      return "not a hex digit";
    }
    if (high < 0) {
      high = v;
    } else {
      if (!p.put(std::uint8_t(high << 4 | v))) return "";
      high = -1;
    }
  }
  if (high >= 0) p.put(std::uint8_t(high << 4));  // an odd digit at the end counts as followed by 0
  p.flush();
  return "";
}

std::string decodeAscii85(std::span<const std::uint8_t> in, const PdfOut& out) {
  Pieces p(out);
  std::uint32_t group = 0;
  int count = 0;
  std::size_t i = 0;
  // The opening mark has to be skipped: '<' is itself a valid digit and '~' would end the data.
  if (in.size() >= 2 && in[0] == '<' && in[1] == '~') i = 2;
  for (; i < in.size(); ++i) {
    const auto c = in[i];
    if (c == '~') break;
    if (pdfSpace(c)) continue;
    // Stands for four zero bytes between groups; inside a group it falls through to the digit test
    // and fails there.
    if (c == 'z' && count == 0) {
      const std::uint8_t zeros[4] = {};
      if (!p.put(zeros)) return "";
      continue;
    }
    if (c < '!' || c > 'u') {
      p.flush();
      return "not a base-85 digit";
    }
    // Five digits make one 32-bit number, highest first: "87cUR" gives 1214606444, or 0x48656C6C,
    // the bytes "Hell".
    group = group * 85 + (c - '!');
    if (++count == 5) {
      const std::uint8_t b[4] = {std::uint8_t(group >> 24), std::uint8_t(group >> 16),
                                 std::uint8_t(group >> 8), std::uint8_t(group)};
      if (!p.put(b)) return "";
      group = 0;
      count = 0;
    }
  }
  if (count > 1) {  // a short last group: padded with the highest digit, then cut
    // "5l" padded to five digits gives 1090685999, whose top byte is 65, so the one byte kept is
    // 'A'. A single leftover digit yields nothing.
    for (int k = count; k < 5; ++k) group = group * 85 + 84;
    const std::uint8_t b[4] = {std::uint8_t(group >> 24), std::uint8_t(group >> 16),
                               std::uint8_t(group >> 8), std::uint8_t(group)};
    p.put(std::span(b, std::size_t(count - 1)));
  }
  p.flush();
  return "";
}

std::string decodeLzw(std::span<const std::uint8_t> in, bool earlyChange, const PdfOut& out) {
  Pieces p(out);
  // The table: each code's last byte, and the code it extends.
  constexpr unsigned kClear = 256, kEnd = 257, kMax = 4096;
  std::vector<std::uint16_t> prefix(kMax);
  std::vector<std::uint8_t> last(kMax), first(kMax);
  std::vector<std::uint8_t> word;
  for (unsigned c = 0; c < 256; ++c) last[c] = first[c] = std::uint8_t(c);
  unsigned next = 258, width = 9;
  int previous = -1;
  std::uint32_t bits = 0;
  unsigned have = 0;
  auto emit = [&](unsigned code) {
    word.clear();
    // Follows the prefixes from the last byte back to a plain byte, so the word comes out
    // reversed. Each prefix is a lower code than its entry, which ends the loop.
    for (unsigned c = code;; c = prefix[c]) {
      word.push_back(last[c]);
      if (c < 256) break;
    }
    for (auto it = word.rbegin(); it != word.rend(); ++it)
      if (!p.put(*it)) return false;
    return true;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    bits = bits << 8 | in[i];
    have += 8;
    while (have >= width) {
      // At most 19 bits are waiting, so 32 suffice; the mask removes older bits still above them.
      const unsigned code = (bits >> (have - width)) & ((1u << width) - 1);
      have -= width;
      if (code == kClear) {
        next = 258;
        width = 9;
        previous = -1;
        continue;
      }
      if (code == kEnd) {
        p.flush();
        return "";
      }
      if (previous < 0) {
        if (code >= 256) {
          p.flush();
          return "bad code";
        }
        if (!p.put(std::uint8_t(code))) return "";
        previous = int(code);
        continue;
      }
      if (code > next || (code == next && next >= kMax)) {
        p.flush();
        return "bad code";
      }
      if (next < kMax) {
        prefix[next] = std::uint16_t(previous);
        first[next] = first[unsigned(previous)];
        // A code equal to `next` names the entry being made: after 65, code 258 means the previous
        // string plus its own first byte, "AA".
        last[next] = code < next ? first[code] : first[unsigned(previous)];
        ++next;
      }
      if (!emit(code)) return "";
      previous = int(code);
      // With the early change, codes grow to 10 bits when `next` reaches 511, otherwise at 512.
      if (next + (earlyChange ? 1 : 0) >= (1u << width) && width < 12) ++width;
    }
  }
  p.flush();
  return "";
}

std::string decodeRunLength(std::span<const std::uint8_t> in, const PdfOut& out) {
  Pieces p(out);
  for (std::size_t i = 0; i < in.size();) {
    const unsigned n = in[i++];
    if (n == 128) break;
    if (n < 128) {
      // A length byte of 2 copies three bytes, and 254 repeats the next byte three times. A
      // literal run cut off by the end is handed on as far as it goes before the error.
      const std::size_t take = std::min<std::size_t>(n + 1, in.size() - i);
      if (!p.put(in.subspan(i, take))) return "";
      i += take;
      if (take < n + 1u) {
        p.flush();
        return "cut short";
      }
    } else {
      if (i >= in.size()) {
        p.flush();
        return "cut short";
      }
      for (unsigned k = 0; k < 257 - n; ++k)
        if (!p.put(in[i])) return "";
      ++i;
    }
  }
  p.flush();
  return "";
}

}  // namespace fenru::scanner
