/*
 * Unpacks ARJ archives held whole in memory. readArj steps from header to header, each checked by
 * header(), and puts every member it opens between sink.begin and sink.end. Stored and packed
 * bytes alike pass through Output, which asks the sink's leave before they join the member's
 * vector. Bits feeds both decoders: unpackLzh, whose Lzh rebuilds its Huffman tables at each
 * block, and unpackFastest, which needs none. Damage comes back as a text, but a refusal by the
 * sink shows in Output::over alone, so over must be tested before the text.
 */
#include "tools/scanner/formats/arj_reader.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tools/scanner/formats/zlib_library.h"

namespace fenru::scanner {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

constexpr std::size_t kDictionary = 26624;
constexpr unsigned kThreshold = 3;
constexpr unsigned kNC = 255 + 256 + 2 - kThreshold;  // literals and lengths
constexpr unsigned kNP = 17, kNT = 19;                 // positions, and the code of the code lengths
constexpr unsigned kCBits = 9, kPBits = 5, kTBits = 5;

// Bits from the top of a 16-bit window; zeros past the end of the data.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> in) : in_(in) { fill(16); }
  unsigned peek() const { return buf_; }
  // Drops the top n bits and shifts n new ones in below. count_ is how many low bits of sub_ are
  // still to come; its used upper bits need no masking, as they land on equal bits already in the
  // window. With count_ 3 and n 5, those three go in, then two of the next byte, leaving count_ 6.
  void fill(unsigned n) {
    buf_ = std::uint16_t(buf_ << n);
    while (n > count_) {
      n -= count_;
      buf_ = std::uint16_t(buf_ | sub_ << n);
      sub_ = at_ < in_.size() ? in_[at_++] : (++over_, 0);
      count_ = 8;
    }
    count_ -= n;
    buf_ = std::uint16_t(buf_ | sub_ >> count_);
  }
  unsigned get(unsigned n) {
    const unsigned v = n ? buf_ >> (16 - n) : 0;
    fill(n);
    return v;
  }
  // Read well past the end: the data is cut short or not what it says.
  bool spent() const { return over_ > 4; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  std::uint16_t buf_ = 0;
  unsigned sub_ = 0, count_ = 0, over_ = 0;
};

// Huffman tables with trees for the codes longer than the table's bits.
struct Tables {
  // Tree links shared by both tables. Nodes are numbered from the symbol count up, so those of
  // cTable start at 510 while a tree for 17 or 19 symbols stays below 37, and neither overwrites
  // the other.
  std::array<std::uint16_t, 2 * kNC - 1> left{}, right{};
  std::array<std::uint8_t, kNC> cLength{};
  std::array<std::uint8_t, kNT> ptLength{};
  std::array<std::uint16_t, 4096> cTable{};
  std::array<std::uint16_t, 256> ptTable{};

  // Codes of up to `bits` bits fill every slot they are a prefix of; longer ones hang from their
  // slot as a tree. An entry below count is a symbol, one at or above it a node in left and right.
  // False means the lengths make no usable code.
  bool make(unsigned count, const std::uint8_t* lengths, unsigned bits, std::uint16_t* table) {
    unsigned n[18] = {}, start[18] = {}, weight[17] = {};
    for (unsigned i = 0; i < count; ++i) {
      if (lengths[i] > 16) return false;
      ++n[lengths[i]];
    }
    // start[i] is the first code of length i, aligned to the top of 16 bits. The sum must be
    // exactly 65536, so gaps and overlaps are refused: lengths 1, 2, 2 give 32768 + 16384 + 16384
    // and pass, a lone 1 does not.
    for (unsigned i = 1; i <= 16; ++i) start[i + 1] = start[i] + (n[i] << (16 - i));
    if (start[17] != 1u << 16) return false;
    const unsigned jut = 16 - bits;
    for (unsigned i = 1; i <= bits; ++i) {
      start[i] >>= jut;
      weight[i] = 1u << (bits - i);
    }
    for (unsigned i = bits + 1; i <= 16; ++i) weight[i] = 1u << (16 - i);
    // Slots of longer codes may hold an earlier block's values; they must be zero, which below
    // means that no node exists yet.
    if (unsigned i = start[bits + 1] >> jut; i != 1u << 16)
      std::fill(table + i, table + (1u << bits), 0);
    unsigned avail = count;
    const unsigned mask = 1u << (15 - bits);
    for (unsigned ch = 0; ch < count; ++ch) {
      const unsigned len = lengths[ch];
      if (!len) continue;
      unsigned k = start[len];
      const unsigned next = k + weight[len];
      if (len <= bits) {
        if (next > (1u << bits)) return false;
        std::fill(table + k, table + next, std::uint16_t(ch));
      } else {
        // Goes down one level per bit beyond the table's, adding nodes where the path is new; the
        // symbol ends it. k shifts each next bit under mask.
        std::uint16_t* p = &table[k >> jut];
        for (unsigned i = len - bits; i; --i) {
          if (!*p) {
            if (avail >= left.size()) return false;
            left[avail] = right[avail] = 0;
            *p = std::uint16_t(avail++);
          }
          p = (k & mask) ? &right[*p] : &left[*p];
          k <<= 1;
        }
        *p = std::uint16_t(ch);
      }
      start[len] = next;
    }
    return true;
  }

  // Follows a code longer than the table through its tree.
  unsigned walk(unsigned j, unsigned limit, unsigned mask, unsigned bits) const {
    for (int guard = 0; j >= limit && guard < 32; ++guard, mask >>= 1) {
      if (j >= left.size()) return limit;
      j = (bits & mask) ? right[j] : left[j];
    }
    return j;
  }
};

class Lzh {
 public:
  explicit Lzh(std::span<const std::uint8_t> in) : bits_(in) {}

  // The next literal (below 256) or length code; kNC on damage.
  unsigned code() {
    // blocks_ counts the codes left under the present tables. The three reads must keep their
    // order: the first fills ptTable with the code that codeLengths reads by, and the third then
    // reuses ptTable for the positions.
    if (blocks_ == 0) {
      blocks_ = bits_.get(16);
      if (!lengths(kNT, kTBits, 3) || !codeLengths() || !lengths(kNP, kPBits, -1)) return kNC;
    }
    --blocks_;
    unsigned j = t_.cTable[bits_.peek() >> 4];
    if (j >= kNC) j = t_.walk(j, kNC, 1u << 3, bits_.peek());
    if (j >= kNC) return kNC;
    bits_.fill(t_.cLength[j]);
    return j;
  }
  unsigned position() {
    unsigned j = t_.ptTable[bits_.peek() >> 8];
    if (j >= kNP) j = t_.walk(j, kNP, 1u << 7, bits_.peek());
    if (j >= kNP) return ~0u;
    bits_.fill(t_.ptLength[j]);
    // j tells the number of extra bits: 0 is the byte just before, 5 is 16 plus four bits, so 16
    // to 31.
    return j ? (1u << (j - 1)) + bits_.get(j - 1) : 0;
  }
  bool spent() const { return bits_.spent(); }

 private:
  // A count of 0 means a single symbol, named next; its length stays 0, so using it takes no input
  // bits. After `special` lengths a 2-bit count of zero lengths follows; -1 never matches.
  bool lengths(unsigned nn, unsigned nbit, int special) {
    const unsigned n = bits_.get(nbit);
    if (n == 0) {
      const unsigned c = bits_.get(nbit);
      std::fill(t_.ptLength.begin(), t_.ptLength.begin() + nn, 0);
      std::fill(t_.ptTable.begin(), t_.ptTable.end(), std::uint16_t(c));
      return c < nn;
    }
    if (n > nn) return false;
    unsigned i = 0;
    while (i < n) {
      // Three bits hold a length up to 6; from 7 on, each further 1 adds one and a 0 ends it.
      // Length 9 is 111110, six bits, hence c - 3.
      unsigned c = bits_.peek() >> 13;
      if (c == 7)
        for (unsigned mask = 1u << 12; (mask & bits_.peek()) && c < 17; mask >>= 1) ++c;
      if (c > 16) return false;
      bits_.fill(c < 7 ? 3 : c - 3);
      t_.ptLength[i++] = std::uint8_t(c);
      if (int(i) == special)
        for (unsigned z = bits_.get(2); z-- && i < nn;) t_.ptLength[i++] = 0;
    }
    std::fill(t_.ptLength.begin() + i, t_.ptLength.begin() + nn, 0);
    return t_.make(nn, t_.ptLength.data(), 8, t_.ptTable.data());
  }
  bool codeLengths() {
    const unsigned n = bits_.get(kCBits);
    if (n == 0) {
      const unsigned c = bits_.get(kCBits);
      t_.cLength.fill(0);
      t_.cTable.fill(std::uint16_t(c));
      return c < kNC;
    }
    if (n > kNC) return false;
    unsigned i = 0;
    while (i < n) {
      unsigned c = t_.ptTable[bits_.peek() >> 8];
      if (c >= kNT) c = t_.walk(c, kNT, 1u << 7, bits_.peek());
      if (c >= kNT) return false;
      bits_.fill(t_.ptLength[c]);
      // Symbols 0 to 2 are runs of unused codes: one, 3 to 18, or 20 to 531, held at kNC. The
      // others are a length plus 2, so 5 means three bits.
      if (c <= 2) {
        unsigned zeros = c == 0 ? 1 : c == 1 ? bits_.get(4) + 3 : bits_.get(kCBits) + 20;
        while (zeros-- && i < kNC) t_.cLength[i++] = 0;
      } else {
        t_.cLength[i++] = std::uint8_t(c - 2);
      }
    }
    std::fill(t_.cLength.begin() + i, t_.cLength.end(), 0);
    return t_.make(kNC, t_.cLength.data(), 12, t_.cTable.data());
  }

  Bits bits_;
  Tables t_;
  unsigned blocks_ = 0;
};

// A member's bytes through a ring of the last 26 KB, handed on as the ring fills.
class Output {
 public:
  Output(PartSink& sink, std::vector<std::uint8_t>& out) : sink_(sink), out_(out), ring_(kDictionary) {}
  bool put(std::uint8_t b) {
    ring_[at_] = b;
    at_ = (at_ + 1) % kDictionary;
    pending_.push_back(b);
    return pending_.size() < 65536 || flush();
  }
  // distance 0 is the byte last written. Going byte by byte lets a copy read what it has just
  // written, so distance 0 with length 5 repeats one byte five times. A distance from before the
  // member's start is refused.
  bool copy(std::size_t distance, unsigned length) {
    if (distance >= kDictionary || distance >= made()) return false;
    std::size_t from = (at_ + kDictionary - distance - 1) % kDictionary;
    for (unsigned i = 0; i < length; ++i, from = (from + 1) % kDictionary)
      if (!put(ring_[from])) return false;
    return true;
  }
  bool flush() {
    if (pending_.empty()) return true;
    if (!sink_.allow(pending_.size())) return !(over = true);
    out_.insert(out_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return true;
  }
  std::size_t made() const { return out_.size() + pending_.size(); }
  bool over = false;

 private:
  PartSink& sink_;
  std::vector<std::uint8_t>& out_;
  std::vector<std::uint8_t> ring_;
  std::vector<std::uint8_t> pending_;
  std::size_t at_ = 0;
};

// Methods 1 to 3: Huffman-coded literals, lengths and positions, in blocks.
std::string unpackLzh(std::span<const std::uint8_t> in, std::uint64_t size, Output& out) {
  Lzh lzh(in);
  while (out.made() < size) {
    const unsigned c = lzh.code();
    if (c >= kNC || lzh.spent()) return "bad data";
    if (c < 256) {
      if (!out.put(std::uint8_t(c))) return "";
      continue;
    }
    // Code 256 gives length 3 and 509 gives 256; the last copy is clipped to the stated size.
    const unsigned length = c - (256 - kThreshold);
    const unsigned distance = lzh.position();
    if (distance == ~0u) return "bad data";
    if (!out.copy(distance, std::min<std::uint64_t>(length, size - out.made())))
      return out.over ? "" : "bad data";
  }
  return out.flush() ? "" : "";
}

// Method 4: lengths and positions in a code of their own, literals as they are.
std::string unpackFastest(std::span<const std::uint8_t> in, std::uint64_t size, Output& out) {
  Bits bits(in);
  // Each leading 1, at most last - first of them, adds a range and widens the number by a bit.
  // With (0, 7), 0 gives 0, 10x gives 1 or 2 and 110xx gives 3 to 6; with (9, 13) the values run
  // from 0 to 15871.
  auto variable = [&](unsigned first, unsigned last) {
    unsigned plus = 0, power = 1u << first, width = first;
    for (; width < last; ++width, power <<= 1) {
      if (!bits.get(1)) break;
      plus += power;
    }
    return plus + bits.get(width);
  };
  while (out.made() < size) {
    if (bits.spent()) return "bad data";
    const unsigned c = variable(0, 7);
    if (c == 0) {
      if (!out.put(std::uint8_t(bits.get(8)))) return "";
      continue;
    }
    const unsigned length = c - 1 + kThreshold;
    const unsigned distance = variable(9, 13);
    if (!out.copy(distance, std::min<std::uint64_t>(length, size - out.made())))
      return out.over ? "" : "bad data";
  }
  out.flush();
  return "";
}

// A header: its basic part (checked by its CRC) and the extended ones after it. Where the next
// thing starts, or 0 when this is no header.
std::size_t header(std::span<const std::uint8_t> b, std::size_t at, std::span<const std::uint8_t>& basic,
                   const ZlibLibrary& z) {
  if (at + 4 > b.size() || b[at] != 0x60 || b[at + 1] != 0xea) return 0;
  const std::size_t size = le16(b.data() + at + 2);
  if (size == 0) {
    basic = {};
    return at + 4;
  }
  if (size > 2600 || at + 4 + size + 4 > b.size()) return 0;
  basic = b.subspan(at + 4, size);
  if (z.crc32(0, basic.data(), uInt(size)) != le32(b.data() + at + 4 + size)) return 0;
  std::size_t p = at + 4 + size + 4;
  // Each extended header is a size, that many bytes and four more, and is stepped over; size 0
  // ends them. Running off the data returns 0, so any other result lies within b.
  while (p + 2 <= b.size()) {
    const std::size_t ext = le16(b.data() + p);
    p += 2;
    if (ext == 0) return p;
    p += ext + 4;
  }
  return 0;
}

}  // namespace

bool arjStarts(std::span<const std::uint8_t> bytes) {
  const ZlibLibrary* z = zlibLibrary();
  std::span<const std::uint8_t> basic;
  return z && header(bytes, 0, basic, *z) && !basic.empty();
}

void readArj(std::span<const std::uint8_t> file, PartSink& sink) {
  const ZlibLibrary* z = zlibLibrary();
  if (!z) return sink.problem(kNoZlib);
  std::span<const std::uint8_t> basic;
  std::size_t at = header(file, 0, basic, *z);
  if (!at || basic.empty()) return sink.problem("damaged (no archive header)");
  for (int members = 0; !sink.finished();) {
    const std::size_t next = header(file, at, basic, *z);
    if (!next) return sink.problem("damaged (a member header is wrong)");
    if (basic.empty()) return;  // the end of the archive
    if (basic.size() < 30 || basic[0] < 30 || basic[0] > basic.size()) return sink.problem("damaged (a member header is wrong)");
    const unsigned flags = basic[4], method = basic[5], type = basic[6];
    const std::uint32_t packed = le32(basic.data() + 12), size = le32(basic.data() + 16), crc = le32(basic.data() + 20);
    if (packed > file.size() - next) return sink.problem("damaged (cut short)");
    const auto nameEnd = std::find(basic.begin() + basic[0], basic.end(), 0);
    std::string name(basic.begin() + basic[0], nameEnd);
    if (name.empty()) name = "member " + std::to_string(members + 1);
    const auto data = file.subspan(next, packed);
    // Moved on before any continue, so a member that is skipped or fails does not keep the next
    // from being reached.
    at = next + packed;
    ++members;
    if (type == 3 || type == 4) continue;  // a folder or a volume label
    sink.begin(name);
    if (flags & 0x01) {
      sink.problem("encrypted - not scanned");
      sink.end(nullptr);
      continue;
    }
    if (method > 4) {
      sink.problem("damaged (method " + std::to_string(method) + " unknown)");
      sink.end(nullptr);
      continue;
    }
    std::vector<std::uint8_t> bytes;
    Output out(sink, bytes);
    std::string why;
    if (method == 0) {
      for (std::size_t i = 0; i < data.size() && out.put(data[i]); ++i) {}
      out.flush();
    } else {
      why = method == 4 ? unpackFastest(data, size, out) : unpackLzh(data, size, out);
    }
    // Tested before the checksum: a refused member is incomplete, and a mismatch would wrongly be
    // told as damage.
    if (out.over) {
      sink.end(nullptr);
      continue;
    }
    if (!why.empty())
      sink.problem("damaged (" + why + ")");
    else if (z->crc32(0, bytes.data(), uInt(bytes.size())) != crc)
      sink.problem("damaged (its checksum does not match)");
    const std::span<const std::uint8_t> whole(bytes);
    sink.end(&whole);
  }
}

}  // namespace fenru::scanner
